/*
 * Reads files through RegularFileHandle under a size limit, either whole, as a start cut at the
 * limit, or piece by piece. The one-shot functions share Read, where a null `cut` means refuse and
 * a given one means shorten. RegularFileReader keeps its handle between calls and never reads past
 * the size seen at opening. Failures are reported in a RegularFileFailure that is cleared at the
 * start.
 */
#include "platform/regular_file.h"
#include "platform/regular_file_handle.h"

#include <algorithm>

namespace HalvaneLauncher::platform {

using detail::Fail;

namespace {

std::string LargerThan(uint64_t maxBytes)
{
    return "larger than " + std::to_string(maxBytes) + " bytes";
}

// `cut` null: a file over maxBytes is refused; else its start is kept and *cut set.
// `sizeSeen`, when given, receives the size the handle showed.
bool Read(const std::filesystem::path& file, uint64_t maxBytes, std::vector<uint8_t>& bytes, bool* cut,
          RegularFileFailure& failure, uint64_t* sizeSeen = nullptr)
{
    using Kind = RegularFileFailure::Kind;
    failure = {};
    detail::RegularFileHandle handle;
    uint64_t size = 0;
    if (!handle.Open(file, size, failure))
        return false;
    if (sizeSeen)
        *sizeSeen = size;
    if (!cut && size > maxBytes) {
        failure.size = size;
        return Fail(failure, Kind::TooLarge, LargerThan(maxBytes));
    }

    // One byte past the limit is asked for, so a file that grows meanwhile is refused too.
    std::vector<uint8_t> read(size_t(std::min(size, maxBytes)) + 1);
    size_t have = 0;
    for (;;) {
        // With a limit of 100 and a size of 40 the buffer starts at 41 bytes. An unchanged file
        // ends with one spare; a growing one takes it to 82 and then 101, where a full buffer
        // proves the limit is passed.
        if (have == read.size()) {
            if (read.size() > maxBytes)
                break;
            read.resize(size_t(std::min<uint64_t>(maxBytes + 1, uint64_t(read.size()) * 2)));
        }
        std::string reason;
        const int64_t n = handle.Read(read.data() + have, read.size() - have, reason);
        if (n < 0) {
            failure.inUse = handle.ReadMetALock();
            return Fail(failure, Kind::Unreadable, reason);
        }
        if (n == 0)
            break;
        have += size_t(n);
    }
    if (have > maxBytes && cut) {
        have = size_t(maxBytes);
        *cut = true;
    } else if (have > maxBytes) {
        // This is what was read, at most maxBytes + 1, and not the file's full size.
        failure.size = have;
        return Fail(failure, Kind::TooLarge, LargerThan(maxBytes));
    }
    read.resize(have);
    // The caller's vector is replaced only on success; after a failure it holds what it held
    // before.
    bytes = std::move(read);
    return true;
}

} // namespace

bool ReadRegularFile(const std::filesystem::path& file, uint64_t maxBytes, std::vector<uint8_t>& bytes,
                     RegularFileFailure& failure)
{
    return Read(file, maxBytes, bytes, nullptr, failure);
}

bool ReadRegularFileStart(const std::filesystem::path& file, uint64_t maxBytes, std::vector<uint8_t>& bytes,
                          bool& cut, RegularFileFailure& failure)
{
    cut = false;
    return Read(file, maxBytes, bytes, &cut, failure);
}

bool ReadRegularFileHead(const std::filesystem::path& file, size_t count, std::vector<uint8_t>& head,
                         uint64_t& size, RegularFileFailure& failure)
{
    // Needed to have Read shorten instead of refuse; its value is dropped, since `size` tells the
    // caller whether more follows.
    bool cut = false;
    uint64_t seen = 0;
    if (!Read(file, count, head, &cut, failure, &seen))
        return false;
    size = seen;
    return true;
}

RegularFileReader::RegularFileReader() = default;
RegularFileReader::~RegularFileReader() = default;

bool RegularFileReader::Open(const std::filesystem::path& file, RegularFileFailure& failure)
{
    failure = {};
    handle_ = std::make_unique<detail::RegularFileHandle>();
    size_ = 0;
    offset_ = 0;
    if (handle_->Open(file, size_, failure))
        return true;
    // After a failed opening ReadMore answers "not open".
    handle_.reset();
    return false;
}

bool RegularFileReader::ReadMore(size_t count, std::vector<uint8_t>& bytes, RegularFileFailure& failure)
{
    using Kind = RegularFileFailure::Kind;
    failure = {};
    if (!handle_)
        return Fail(failure, Kind::Unreadable, "not open");
    const uint64_t left = size_ > offset_ ? size_ - offset_ : 0;
    // With size 10 and offset 8, a count of 4 asks for 2. At the end it asks for 0 and returns
    // true with nothing appended.
    const size_t want = size_t(std::min<uint64_t>(count, left));
    const size_t start = bytes.size();
    bytes.resize(start + want);
    size_t have = 0;
    while (have < want) {
        std::string reason;
        const int64_t n = handle_->Read(bytes.data() + start + have, want - have, reason);
        if (n < 0) {
            // Drops what this call added and leaves the caller's earlier bytes.
            bytes.resize(start);
            return Fail(failure, Kind::Unreadable, reason);
        }
        if (n == 0)
            break;
        have += size_t(n);
    }
    // A file that has shrunk since opening ends early, so the unfilled tail is trimmed and the
    // call still succeeds.
    bytes.resize(start + have);
    offset_ += have;
    return true;
}

} // namespace HalvaneLauncher::platform
