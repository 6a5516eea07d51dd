#pragma once
// Reads a file that may sit in someone else's folder. The name is opened once,
// without following a link at it and without blocking on a FIFO or a device;
// the open handle must be a regular file no larger than allowed, and the bytes
// come from that handle. A file swapped after a listing therefore cannot bring
// in another file's bytes, nor hang the reader.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace HalvaneLauncher::platform {

struct RegularFileFailure
{
    enum class Kind {
        Missing,    // nothing at that name
        NotRegular, // a link, a folder, a FIFO, a device...
        TooLarge,   // larger than allowed, also when it grew while being read
        Unreadable, // the system refused to open or read it
    };
    Kind kind = Kind::Unreadable;
    // What the name held ("a link", "a folder", ...) or the system's reason.
    std::string reason;
    uint64_t size = 0; // the size the handle showed, for TooLarge
    // Unreadable because another program holds the file open without sharing
    // it, or has locked a part of it (Windows): worth trying again shortly.
    bool inUse = false;
};

// True when the whole file, at most maxBytes long, was read into `bytes`.
bool ReadRegularFile(const std::filesystem::path& file, uint64_t maxBytes, std::vector<uint8_t>& bytes,
                     RegularFileFailure& failure);

// The same, for a file of which the start is enough (a log): a larger file is not
// refused, its first maxBytes bytes are read and `cut` is set.
bool ReadRegularFileStart(const std::filesystem::path& file, uint64_t maxBytes, std::vector<uint8_t>& bytes,
                          bool& cut, RegularFileFailure& failure);

// The start, for a look at a header: at most `count` bytes in `head` (fewer
// when the file is shorter) and the file's size as the open handle shows it.
bool ReadRegularFileHead(const std::filesystem::path& file, size_t count, std::vector<uint8_t>& head,
                         uint64_t& size, RegularFileFailure& failure);

namespace detail {
class RegularFileHandle;
}

// The same open, kept for reads in steps: for a reader that learns from the
// first bytes how many more it needs, and reads no further.
class RegularFileReader
{
public:
    RegularFileReader();
    ~RegularFileReader();
    RegularFileReader(const RegularFileReader&) = delete;
    RegularFileReader& operator=(const RegularFileReader&) = delete;

    // True when `file` is open and a regular file; otherwise `failure` says why.
    bool Open(const std::filesystem::path& file, RegularFileFailure& failure);
    // The size the open handle showed.
    uint64_t Size() const { return size_; }
    // Appends up to `count` further bytes to `bytes`: fewer only at the end of
    // the file (never past the size the handle showed), so no more is held
    // than the file has.
    bool ReadMore(size_t count, std::vector<uint8_t>& bytes, RegularFileFailure& failure);

private:
    std::unique_ptr<detail::RegularFileHandle> handle_;
    uint64_t size_ = 0;
    uint64_t offset_ = 0;
};

} // namespace HalvaneLauncher::platform
