#pragma once

// Tells whether a disc image is one the game supports, from the first bytes of the file alone.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace HalvaneLauncher {

enum DiscStatus : int {
    Ok = 0,
    WrongGame = 1,
    WrongRevision = 2,
    FormatNotSupported = 3,
    BadContainer = 4,
    Unreadable = 5,
};

struct DiscImageInfo
{
    int status = Unreadable;
    std::string gameId; // "GM8E01" and the like, empty when no header was found
    int revision = -1;
};

// The most the check ever reads: a CISO block map header plus the disc header behind it.
inline constexpr std::size_t kDiscProbeBytes = 0x8008;

DiscImageInfo IdentifyDiscImage(const std::filesystem::path& path);
bool HasDiscImageExtension(const std::filesystem::path& path);
std::string LowerExtensionUtf8(const std::filesystem::path& path);
DiscImageInfo LocateDiscHeader(const std::string& lowerExtension, const std::uint8_t* bytes,
                               std::size_t count);
DiscImageInfo JudgeDiscHeader(const std::uint8_t* header);
QString DiscProblemText(const QString& discPath, int status);
bool IsPalDisc(const QString& discPath);

// Reads the start of a file (at most kDiscProbeBytes) into a zero-filled buffer of
// kDiscProbeBytes; count is the number of bytes actually read. A link at the path is followed.
// False when the file cannot be read, and for anything but a regular file at the end (a folder,
// a FIFO, a device).
bool ReadDiscImageStart(const std::filesystem::path& path, std::vector<std::uint8_t>& buffer,
                        std::size_t& count);

} // namespace HalvaneLauncher
