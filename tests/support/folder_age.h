#pragma once
// Sets a folder's last change back by some hours, for tests of what is old enough to
// sweep. The library cannot set a folder's time on Windows, so the handle does it there.
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace HalvaneLauncher::testing {

inline void AgeFolder(const std::filesystem::path& folder, std::chrono::hours age)
{
#ifdef _WIN32
    HANDLE h = ::CreateFileW(folder.c_str(), FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const auto when = std::chrono::system_clock::now() - age;
    const long long steps =
        std::chrono::duration_cast<std::chrono::duration<long long, std::ratio<1, 10000000>>>(when.time_since_epoch())
            .count() +
        116444736000000000LL; // 100-ns steps since 1601
    FILETIME time;
    time.dwLowDateTime = DWORD(steps);
    time.dwHighDateTime = DWORD(steps >> 32);
    EXPECT_TRUE(::SetFileTime(h, nullptr, nullptr, &time));
    ::CloseHandle(h);
#else
    std::error_code ec;
    std::filesystem::last_write_time(folder, std::filesystem::file_time_type::clock::now() - age, ec);
    ASSERT_FALSE(ec) << ec.message();
#endif
}

} // namespace HalvaneLauncher::testing
