/*
 * Decides from a file's first bytes whether it is a supported disc image, and words the outcome
 * for the window. The extension is checked first, then the start of the file is read into memory,
 * the disc header is found behind whatever container the bytes show, and its game id and revision
 * are judged. Finding and judging work on plain bytes without touching the disk, so they can be
 * run on made-up data. Nothing is kept between calls: a changed file gives a new answer.
 */
#include "window/disc_image.h"

#include "platform/file_target.h"
#include "platform/regular_file.h"
#include "settings/path_convert.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace HalvaneLauncher {

namespace {

constexpr std::size_t kWiaHeaderOffset = 88;
constexpr std::size_t kCisoHeaderOffset = 0x8000;

bool StartsWith(const std::uint8_t* bytes, std::size_t count, const char* magic, std::size_t length)
{
    // The length test comes first so that a short file is never compared past its end.
    return count >= length && std::memcmp(bytes, magic, length) == 0;
}

QString Tr(const char* text)
{
    return QCoreApplication::translate("HalvaneLauncher::LauncherWindow", text);
}

DiscImageInfo Status(int status)
{
    // The id stays empty and the revision -1, which shows that no header was judged.
    DiscImageInfo info;
    info.status = status;
    return info;
}

} // namespace

std::string LowerExtensionUtf8(const std::filesystem::path& path)
{
    const std::u8string ext = path.extension().u8string();
    std::string lower(ext.begin(), ext.end());
    // Only ASCII letters change, whatever the locale; the bytes of other UTF-8 characters pass
    // through.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

bool HasDiscImageExtension(const std::filesystem::path& path)
{
    static const char* const kExtensions[] = {".iso", ".gcm", ".rvz", ".wbfs", ".ciso", ".nkit"};
    const std::string ext = LowerExtensionUtf8(path);
    return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                       [&](const char* known) { return ext == known; });
}

// Needs 8 readable bytes, which callers check. The id and revision are filled in even for a
// refused disc. "GM8E01", 0, 2 is Ok; "GM8P01", 0, 1 is WrongRevision.
DiscImageInfo JudgeDiscHeader(const std::uint8_t* header)
{
    DiscImageInfo info;
    info.gameId.assign(reinterpret_cast<const char*>(header), 6);
    info.revision = header[7];
    const bool usa = std::memcmp(header, "GM8E01", 6) == 0;
    const bool pal = std::memcmp(header, "GM8P01", 6) == 0;
    if ((!usa && !pal) || header[6] != 0)
        info.status = WrongGame;
    else if ((usa && info.revision > 2) || (pal && info.revision != 0))
        info.status = WrongRevision;
    else
        info.status = Ok;
    return info;
}

DiscImageInfo LocateDiscHeader(const std::string& lowerExtension, const std::uint8_t* bytes,
                               std::size_t count)
{
    // Content goes before the name: an RVZ renamed to .iso is still read as RVZ.
    if (StartsWith(bytes, count, "RVZ\x01", 4) || StartsWith(bytes, count, "WIA\x01", 4)) {
        if (count < kWiaHeaderOffset + 8)
            return Status(Unreadable);
        return JudgeDiscHeader(bytes + kWiaHeaderOffset);
    }
    if (StartsWith(bytes, count, "CISO", 4)) {
        // 0x8000 + 8 is exactly kDiscProbeBytes, so a CISO passes only when the whole probe was
        // read.
        if (count >= kCisoHeaderOffset + 8 && bytes[8] != 0)
            return JudgeDiscHeader(bytes + kCisoHeaderOffset);
        return Status(Unreadable);
    }
    const bool wbfsMagic = StartsWith(bytes, count, "WBFS", 4);
    if (wbfsMagic || lowerExtension == ".wbfs") {
        if (count >= 13 && wbfsMagic && bytes[8] >= 9 && bytes[8] <= 14 && bytes[12] != 0) {
            // A byte of 9 gives offset 512 and needs 520 bytes; 14 gives 16384 and needs 16392,
            // still inside the probe.
            const std::size_t offset = std::size_t{1} << bytes[8];
            if (count >= offset + 8)
                return JudgeDiscHeader(bytes + offset);
        }
        return Status(BadContainer);
    }
    if (count < 8)
        return Status(Unreadable);
    return JudgeDiscHeader(bytes);
}

bool ReadDiscImageStart(const std::filesystem::path& path, std::vector<std::uint8_t>& buffer,
                        std::size_t& count)
{
    buffer.assign(kDiscProbeBytes, 0);
    count = 0;
    // The player's own link (a disc kept on another drive) is followed to the file at its end,
    // by reading the links rather than opening anything. That file is opened without waiting
    // on a FIFO or a device: the path is saved and checked at every start, so a name that
    // blocks would hang every start after.
    std::filesystem::path disc;
    std::string linkError;
    if (!platform::ResolveLinkTarget(path, disc, linkError))
        return false;
    platform::RegularFileReader file;
    platform::RegularFileFailure failure;
    std::vector<std::uint8_t> start;
    if (!file.Open(disc, failure) || !file.ReadMore(kDiscProbeBytes, start, failure))
        return false;
    // Relies on ReadMore keeping to the limit it was given, as the buffer has no room beyond it.
    std::copy(start.begin(), start.end(), buffer.begin());
    count = start.size();
    return true;
}

DiscImageInfo IdentifyDiscImage(const std::filesystem::path& path)
{
    if (!HasDiscImageExtension(path))
        return Status(FormatNotSupported);
    std::vector<std::uint8_t> buffer;
    std::size_t count = 0;
    if (!ReadDiscImageStart(path, buffer, count))
        return Status(Unreadable);
    // The extension is that of the path as given, not of a link's target.
    return LocateDiscHeader(LowerExtensionUtf8(path), buffer.data(), count);
}

QString DiscProblemText(const QString& discPath, int status)
{
    // With no disc selected the status is still the default Unreadable, which would otherwise show
    // as "File not found".
    if (discPath.isEmpty())
        return {};
    switch (status) {
    case WrongGame:
        return Tr("Wrong game");
    case WrongRevision:
        return Tr("Wrong revision");
    case FormatNotSupported:
        return Tr("Format not supported");
    case Unreadable:
        return QFileInfo::exists(discPath) ? Tr("Cannot read file") : Tr("File not found");
    default:
        return {};
    }
}

bool IsPalDisc(const QString& discPath)
{
    // Goes by the id alone, so a PAL disc of a refused revision counts too. Reads the file on each
    // call.
    return !discPath.isEmpty() && IdentifyDiscImage(ToPath(discPath)).gameId == "GM8P01";
}

} // namespace HalvaneLauncher
