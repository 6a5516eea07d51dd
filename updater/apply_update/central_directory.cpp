/*
 * Reads a ZIP archive's directory straight from its bytes. ReadCentralDirectory searches the
 * file's tail backwards for the end record, takes the entry count, size and offset from it or from
 * its ZIP64 counterpart, then loads the whole directory into memory and walks its records. Sizes
 * and positions taken from the archive are checked against the file or the loaded bytes before
 * they are used to read. On a failure part way, the records parsed so far stay in the output, so
 * it is complete only when the result is Read.
 */
#include "updater/apply_update/central_directory.h"

#include <algorithm>
#include <fstream>

namespace HalvaneLauncher::update {

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// Little-endian, built byte by byte so neither alignment nor the host's byte order matters: 50 4b
// gives 0x4b50. The 32-bit result lets Get32 shift it by 16 without reaching a sign bit.
std::uint32_t Get16(const unsigned char* p)
{
    return p[0] | (std::uint32_t(p[1]) << 8);
}

std::uint32_t Get32(const unsigned char* p)
{
    return Get16(p) | (Get16(p + 2) << 16);
}

std::uint64_t Get64(const unsigned char* p)
{
    // The upper half is widened first, as shifting a 32-bit value by 32 is undefined.
    return Get32(p) | (std::uint64_t(Get32(p + 4)) << 32);
}

bool ReadAt(std::ifstream& in, std::uint64_t offset, std::uint64_t size, Bytes& out)
{
    // Allocates the full size before reading, so callers must bound `size` first.
    out.resize(static_cast<std::size_t>(size));
    // A failed earlier read would otherwise make the seek and the read do nothing.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
    return in && static_cast<std::uint64_t>(in.gcount()) == size;
}

} // namespace

DirectoryResult ReadCentralDirectory(const fs::path& path, std::size_t maxEntries,
                                     std::vector<DirectoryRecord>& records, std::string& error)
{
    records.clear();
    const std::string unreadable = "Cannot read the update archive: its directory is damaged.";
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    // One test covers both a failed open and a failed seek.
    if (!in) {
        error = "Cannot open the update archive: " + path.string();
        return DirectoryResult::Unreadable;
    }
    const auto fileSize = static_cast<std::uint64_t>(in.tellg());

    // The end record is the last 22 bytes, or ends in a comment of up to 65,535 bytes.
    constexpr std::uint64_t kEnd = 22;
    const std::uint64_t tailSize = std::min<std::uint64_t>(fileSize, kEnd + 65535);
    Bytes tail;
    if (tailSize < kEnd || !ReadAt(in, fileSize - tailSize, tailSize, tail)) {
        error = unreadable;
        return DirectoryResult::Unreadable;
    }
    // One past the last place a record fits, because the loop steps back before it tests: a
    // 22-byte tail starts at 1 and tests only 0.
    std::uint64_t at = tailSize - kEnd + 1;
    do {
        --at;
    } while (at > 0 && Get32(&tail[at]) != 0x06054b50);
    // The loop also ends at 0 without a match, so the signature is tested again.
    if (Get32(&tail[at]) != 0x06054b50) {
        error = unreadable;
        return DirectoryResult::Unreadable;
    }
    const std::uint64_t endAt = fileSize - tailSize + at;
    const unsigned char* end = &tail[at];
    std::uint64_t count = Get16(end + 10);
    std::uint64_t size = Get32(end + 12);
    std::uint64_t offset = Get32(end + 16);
    // One full field is enough to switch; all three values then come from the 64-bit record.
    if (count == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) {
        // ZIP64: a locator just before the end record points at the larger end record.
        Bytes locator, end64;
        if (endAt < 20 || !ReadAt(in, endAt - 20, 20, locator) || Get32(locator.data()) != 0x07064b50 ||
            Get64(&locator[8]) > fileSize || !ReadAt(in, Get64(&locator[8]), 56, end64) ||
            Get32(end64.data()) != 0x06064b50) {
            error = unreadable;
            return DirectoryResult::Unreadable;
        }
        count = Get64(&end64[32]);
        size = Get64(&end64[40]);
        offset = Get64(&end64[48]);
    }
    // Tested before the directory is loaded. `error` is not set here, so the caller words this
    // case itself.
    if (count > maxEntries)
        return DirectoryResult::TooMany;
    Bytes directory;
    // Subtracting from the file size avoids the overflow that `offset + size` could have.
    if (offset > fileSize || size > fileSize - offset || !ReadAt(in, offset, size, directory)) {
        error = unreadable;
        return DirectoryResult::Unreadable;
    }

    std::size_t pos = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        // `pos` never passes the end, since each record's full length is checked before the step,
        // so the subtraction cannot wrap.
        if (directory.size() - pos < 46 || Get32(&directory[pos]) != 0x02014b50) {
            error = unreadable;
            return DirectoryResult::Unreadable;
        }
        const unsigned char* r = &directory[pos];
        const std::size_t nameLength = Get16(r + 28), extraLength = Get16(r + 30), commentLength = Get16(r + 32);
        if (directory.size() - pos - 46 < nameLength + extraLength + commentLength) {
            error = unreadable;
            return DirectoryResult::Unreadable;
        }
        DirectoryRecord record;
        record.name.assign(reinterpret_cast<const char*>(r + 46), nameLength);
        record.utf8Flag = (Get16(r + 8) & 0x0800) != 0;
        record.unixMode = Get32(r + 38) >> 16;
        record.offset = Get32(r + 42);
        if (record.offset == 0xFFFFFFFF) {
            // The ZIP64 extra field holds, in order, only the values marked full above.
            const unsigned char* extra = r + 46 + nameLength;
            // With both sizes marked full, `skip` is 16: the field must hold at least 24 bytes and
            // the offset is its third value.
            std::size_t skip = (Get32(r + 24) == 0xFFFFFFFF ? 8 : 0) + (Get32(r + 20) == 0xFFFFFFFF ? 8 : 0);
            bool found = false;
            for (std::size_t e = 0; e + 4 <= extraLength;) {
                const std::size_t length = Get16(extra + e + 2);
                if (e + 4 + length > extraLength)
                    break;
                if (Get16(extra + e) == 0x0001 && length >= skip + 8) {
                    record.offset = Get64(extra + e + 4 + skip);
                    found = true;
                    break;
                }
                e += 4 + length;
            }
            if (!found) {
                error = unreadable;
                return DirectoryResult::Unreadable;
            }
        }
        records.push_back(std::move(record));
        pos += 46 + nameLength + extraLength + commentLength;
    }
    return DirectoryResult::Read;
}

} // namespace HalvaneLauncher::update
