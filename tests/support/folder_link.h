#pragma once
// A link to a folder, made as the system makes one. On Windows a symbolic
// link where the system lets us make one; under Wine, whose links are stubs,
// a Unix link, which Wine shows as a reparse point with no tag and opens
// through. False when neither can be made (the test then skips).
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <string>
#endif

namespace HalvaneLauncher::testing {

inline bool MakeFolderLink(const std::filesystem::path& target, const std::filesystem::path& link)
{
#ifndef _WIN32
    std::error_code ec;
    std::filesystem::create_directory_symlink(target, link, ec);
    return !ec;
#else
    ::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    if (::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    using UnixName = char*(CDECL*)(const wchar_t*);
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unixName == nullptr)
        return false;
    char* from = unixName(target.c_str());
    char* at = unixName(link.c_str());
    if (from == nullptr || at == nullptr)
        return false;
    std::wstring command = L"/bin/ln -s \"" + std::filesystem::path(from).wstring() + L"\" \"" +
                           std::filesystem::path(at).wstring() + L"\"";
    ::HeapFree(::GetProcessHeap(), 0, from);
    ::HeapFree(::GetProcessHeap(), 0, at);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    // Wine does not wait for a Unix program: the link is looked for until it shows.
    for (int i = 0; i < 3000; ++i) {
        if (::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES)
            return true;
        ::Sleep(10);
    }
    return false;
#endif
}

} // namespace HalvaneLauncher::testing
