#pragma once
// Writes small ZIP archives entry by entry (stored, no compression), with full
// control over names, Unix modes and declared sizes, for update packages in tests.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace HalvaneLauncher::testing {

struct ZipEntry
{
    std::string name;
    std::string data;
    std::uint32_t unixMode = 0100644;      // a symbolic link is 0120777, a folder 040755
    std::optional<std::uint32_t> declared; // the uncompressed size the headers claim
};

inline std::uint32_t Crc32(const std::string& data)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// `flags` go to every entry: 0x800 marks the names as UTF-8.
inline std::string BuildZip(const std::vector<ZipEntry>& entries, std::uint32_t flags = 0)
{
    auto put16 = [](std::string& out, std::uint32_t v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
    };
    auto put32 = [&](std::string& out, std::uint32_t v) {
        put16(out, v & 0xFFFF);
        put16(out, v >> 16);
    };
    std::string body, directory;
    for (const ZipEntry& e : entries) {
        const auto offset = static_cast<std::uint32_t>(body.size());
        const std::uint32_t crc = Crc32(e.data);
        const auto size = static_cast<std::uint32_t>(e.data.size());
        const std::uint32_t declared = e.declared.value_or(size);
        auto common = [&](std::string& out) {
            put16(out, 20);   // version needed
            put16(out, flags);
            put16(out, 0);    // stored
            put16(out, 0);    // time
            put16(out, 0x21); // date
            put32(out, crc);
            put32(out, size);
            put32(out, declared);
            put16(out, static_cast<std::uint32_t>(e.name.size()));
            put16(out, 0); // extra
        };
        put32(body, 0x04034b50);
        common(body);
        body += e.name;
        body += e.data;

        put32(directory, 0x02014b50);
        put16(directory, (3u << 8) | 20u); // made by Unix
        common(directory);
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        put32(directory, e.unixMode << 16);
        put32(directory, offset);
        directory += e.name;
    }
    std::string out = body + directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, static_cast<std::uint32_t>(body.size()));
    put16(out, 0);
    return out;
}

} // namespace HalvaneLauncher::testing
