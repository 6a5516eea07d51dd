#pragma once
// Reads a short text file of /proc (a process's name or state) without its
// trailing newlines and NULs.
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace HalvaneLauncher::update_step {

// A process that ends between the opening and the reading fails the read,
// which the stream buffer throws from: such a file reads as empty, as if the
// process had not been there.
inline std::string ReadSmallFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text;
    try {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return {};
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
        text.pop_back();
    return text;
}

} // namespace HalvaneLauncher::update_step
