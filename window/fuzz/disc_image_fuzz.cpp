// Arbitrary starts of a disc image through the check, with every supported
// extension: from memory and from a real file the answer must be the same,
// a valid status, and a game id only when a header was judged.
#include "window/disc_image.h"

#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace HalvaneLauncher;
    static const char* const kExtensions[] = {".iso", ".gcm", ".rvz", ".wbfs", ".ciso", ".nkit", ".ISO"};
    static QTemporaryDir dir;
    if (size == 0 || !dir.isValid())
        return 0;
    const std::string extension = kExtensions[data[0] % std::size(kExtensions)];
    ++data;
    --size;

    // As the check reads a file: a zero-filled buffer of the probe size.
    std::vector<std::uint8_t> buffer(kDiscProbeBytes, 0);
    const std::size_t count = std::min(size, kDiscProbeBytes);
    std::copy(data, data + count, buffer.begin());
    const std::string lower = LowerExtensionUtf8(std::filesystem::path("x" + extension));
    const DiscImageInfo fromMemory = LocateDiscHeader(lower, buffer.data(), count);
    if (fromMemory.status < Ok || fromMemory.status > Unreadable)
        std::abort();
    if (!fromMemory.gameId.empty() && fromMemory.gameId.size() != 6)
        std::abort();
    if (fromMemory.status == Ok && fromMemory.gameId.empty())
        std::abort();

    const std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / ("disc" + extension);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const DiscImageInfo fromFile = IdentifyDiscImage(file);
    if (fromFile.status != fromMemory.status || fromFile.gameId != fromMemory.gameId ||
        fromFile.revision != fromMemory.revision)
        std::abort();
    return 0;
}
