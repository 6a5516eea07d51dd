#pragma once
// A fresh folder under the system temp folder, removed with its content.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace HalvaneLauncher::testing {

// Creates a new folder under the system temp folder, named `prefix` and a
// random part. create_directory fails on a name that exists, so a name that
// another test process took at the same moment is simply tried again.
inline std::filesystem::path CreateScratchFolder(const std::string& prefix = "halvane-test-")
{
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec)
        throw std::runtime_error("no temp folder: " + ec.message());
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::uint64_t id = (std::uint64_t(random()) << 32) ^ random();
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%012llx",
                      static_cast<unsigned long long>(id & 0xffffffffffffULL));
        const std::filesystem::path candidate = base / (prefix + suffix);
        if (std::filesystem::create_directory(candidate, ec))
            return candidate;
        if (ec)
            throw std::runtime_error("cannot create a scratch folder: " + ec.message());
    }
    throw std::runtime_error("cannot create a scratch folder");
}

class TempDir
{
public:
    TempDir() : path_(CreateScratchFolder()) {}
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void WriteBytes(const std::filesystem::path& file, const std::string& bytes)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string ReadBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace HalvaneLauncher::testing
