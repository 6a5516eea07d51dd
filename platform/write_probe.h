#pragma once
// Why writing to a file failed, when the writer (a child process) could not say: one more
// write at its end, taken back at once, gets the system's own reason.
#include <cstdint>
#include <filesystem>
#include <string>

namespace HalvaneLauncher::platform {

struct WriteProbe
{
    bool written = false; // the write went through: whatever stopped the writer has passed
    bool noRoom = false;  // the disk (or the user's quota on it) is full
    std::string reason;   // the system's words when it did not
};

// Adds `bytes` zero bytes at the end of `file`, never through a link, then cuts it back.
WriteProbe ProbeWriteAtEnd(const std::filesystem::path& file, std::uint64_t bytes);

} // namespace HalvaneLauncher::platform
