#pragma once
// The system's side of regular_file.h: one open that never follows a link at
// the name nor waits on a FIFO, checked to be a regular file, then reads from
// that handle. Only regular_file.cpp uses it.
#include "platform/regular_file.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace HalvaneLauncher::platform::detail {

// Fills `failure` and answers false, for `return Fail(...)`.
inline bool Fail(RegularFileFailure& failure, RegularFileFailure::Kind kind, std::string reason)
{
    failure.kind = kind;
    failure.reason = std::move(reason);
    return false;
}

#ifndef _WIN32
// What a file of this mode is, for a message: "a folder", "a FIFO", ...
const char* FileKindText(unsigned mode);
#else
// Opens `file` for reading, never through a link at the name, and checks
// that it is a regular file (no folder, pipe or device); then gives its
// size and last write time (in FILETIME units). The caller closes `handle`.
bool OpenRegularHandle(const std::filesystem::path& file, std::intptr_t& handle, uint64_t& size,
                       int64_t& modified, RegularFileFailure& failure);
#endif

class RegularFileHandle
{
public:
    RegularFileHandle() = default;
    ~RegularFileHandle();
    RegularFileHandle(const RegularFileHandle&) = delete;
    RegularFileHandle& operator=(const RegularFileHandle&) = delete;

    // True when `file` is open and a regular file of `size` bytes; otherwise
    // `failure` says Missing, NotRegular or Unreadable, and why.
    bool Open(const std::filesystem::path& file, uint64_t& size, RegularFileFailure& failure);
    // Up to `count` bytes at `data`: how many came, 0 at the end, -1 with the
    // system's reason in `reason`.
    int64_t Read(uint8_t* data, size_t count, std::string& reason);
    // Whether the last failed Read met a part of the file another program has locked (Windows).
    bool ReadMetALock() const { return readMetALock_; }

private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;
    bool readMetALock_ = false;
};

} // namespace HalvaneLauncher::platform::detail
