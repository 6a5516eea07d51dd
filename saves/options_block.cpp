/*
 * Reads and writes the options block: a prefix kept as raw bytes, then packed option bits, then
 * one flag per cinematic. Reading stores the prefix along with the layout it came from, so that
 * writing can refit it to the target's prefix length, while the bits are packed anew from the
 * fields.
 */
#include "saves/options_block.h"

#include "saves/bit_stream.h"
#include "saves/world_tables.h"

#include <algorithm>
#include <cstring>

namespace HalvaneLauncher {
namespace {

constexpr size_t kPrefixSecondPart = 64;

// Writes 19 bits, in the order and widths ReadOptionsBlock reads them; change both together. Masks
// keep the low bits, so 130 in optD is stored as 2.
void WriteOptionBits(BitWriter& writer, const SaveOptions& o)
{
    writer.Write(uint32_t(o.optA) & 3u, 2);
    writer.Write(uint32_t(o.optB) & 3u, 2);
    writer.Write(uint32_t(o.optC) & 1u, 1);
    writer.Write(uint32_t(o.optD) & 0x7Fu, 7);
    writer.Write(o.optE ? 1 : 0, 1);
    writer.Write(o.optF ? 1 : 0, 1);
    writer.Write(o.optG ? 1 : 0, 1);
    writer.Write(o.optH ? 1 : 0, 1);
    writer.Write(o.optI ? 1 : 0, 1);
    writer.Write(uint32_t(o.optJ) & 3u, 2);
}

} // namespace

void ReadOptionsBlock(const uint8_t* data, size_t size, size_t prefixLength, int32_t sourceLayout,
                      bool palBits, bool withCinematics, SaveLayout layout, SaveOptions& options)
{
    options.present = true;
    options.sourceLayout = sourceLayout;
    // Short input gives a short prefix, which ConvertOptionsPrefix later replaces with zeros.
    options.rawPrefix.assign(data, data + std::min(size, prefixLength));

    BitReader reader(data, size, uint64_t(prefixLength) * 8);
    options.optA = int32_t(reader.Read(2));
    options.optB = int32_t(reader.Read(2));
    options.optC = int32_t(reader.Read(1));
    options.optD = int32_t(reader.Read(7));
    options.optE = reader.Read(1) != 0;
    options.optF = reader.Read(1) != 0;
    options.optG = reader.Read(1) != 0;
    options.optH = reader.Read(1) != 0;
    options.optI = reader.Read(1) != 0;
    options.optJ = int32_t(reader.Read(2));
    // These three bits sit before the cinematic flags, so a wrong palBits shifts every flag.
    // Without them optP keeps its earlier value.
    if (palBits)
        options.optP = int32_t(reader.Read(3));
    if (!withCinematics || reader.CutShort())
        return;
    // A flag's meaning is its position in the layout's list. Flags beyond the end of the data
    // count as unset, and entries already in the set stay.
    for (const auto& key : CinematicListFor(layout)) {
        if (reader.Position() >= reader.Total())
            break;
        if (reader.Read(1))
            options.cinematics.insert(key);
    }
}

std::vector<uint8_t> WriteOptionsBlock(const SaveOptions& options, SaveLayout layout)
{
    // Relies on the numbering of SaveLayout: odd values get the PAL sizes and the extra optP bits.
    const bool pal = (int32_t(layout) & 1) != 0;
    const size_t size = pal ? kPalOptionsSize : kUsaOptionsSize;
    const size_t prefixLength = pal ? kPalOptionsPrefix : kUsaOptionsPrefix;
    BitWriter writer(size, uint64_t(prefixLength) * 8);
    WriteOptionBits(writer, options);
    if (pal)
        writer.Write(uint32_t(options.optP) & 7u, 3);
    for (const auto& key : CinematicListFor(layout))
        writer.Write(options.cinematics.count(key) ? 1 : 0, 1);
    std::vector<uint8_t> block = std::move(writer.Buffer());
    // The writer started behind the prefix, so this fills bytes it left alone.
    const std::vector<uint8_t> prefix = ConvertOptionsPrefix(options, pal);
    std::memcpy(block.data(), prefix.data(), prefix.size());
    return block;
}

std::vector<uint8_t> ConvertOptionsPrefix(const SaveOptions& options, bool pal)
{
    const size_t targetSize = pal ? kPalOptionsPrefix : kUsaOptionsPrefix;
    std::vector<uint8_t> result(targetSize, 0);
    if (options.sourceLayout == 0)
        return result;
    const size_t sourceSize = options.sourceLayout == 1 ? kUsaOptionsPrefix : kPalOptionsPrefix;
    if (options.rawPrefix.size() != sourceSize)
        return result;
    // Both prefixes end in the same 64-byte part, aligned from the end. If the first part grew
    // from 4 to 6 bytes, 2 zero bytes would follow it; shrinking drops its tail instead.
    const size_t sourceFirst = sourceSize - kPrefixSecondPart;
    const size_t targetFirst = targetSize - kPrefixSecondPart;
    std::memcpy(result.data(), options.rawPrefix.data(), std::min(sourceFirst, targetFirst));
    std::memcpy(result.data() + targetFirst, options.rawPrefix.data() + sourceFirst, kPrefixSecondPart);
    return result;
}

// The 19 shared bits leave 5 bits of the third byte unwritten; optP and the cinematics are not
// included.
std::array<uint8_t, 3> PackOptionBits(const SaveOptions& options)
{
    BitWriter writer(3);
    WriteOptionBits(writer, options);
    const auto& bytes = writer.Buffer();
    return {bytes[0], bytes[1], bytes[2]};
}

} // namespace HalvaneLauncher
