/*
 * Tells whether bytes or a file look like a DDS or PNG texture and whether all the announced data
 * is present, without decoding pixels. The leading signature picks the check: DDS compares the
 * file size with a size worked out from the header, while PNG walks the chunks up to the end
 * chunk. That is why a DDS file on disk needs only its first 148 bytes read and a PNG needs all of
 * them. The check for kept copies reads the whole file and applies the same judgement.
 */
#include "cannon/texture_file.h"

#include "platform/regular_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace HalvaneLauncher {
namespace {

constexpr std::size_t kDdsHeader = 128;
constexpr std::size_t kDx10Header = 20;
constexpr std::uint32_t kMaxSide = kMaxCannonTextureSide;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

std::uint32_t U32Le(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

std::uint32_t U32Be(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

// True when `size` bytes at `data` are the start of `magic` (or all of it).
bool StartsAs(const std::uint8_t* data, std::size_t size, const std::uint8_t* magic, std::size_t length)
{
    // Data shorter than the signature is compared only as far as it goes, so a file holding just
    // "DD" still counts as a cut-off DDS. Zero bytes would match any signature, so callers must
    // rule out size 0 first.
    return std::memcmp(data, magic, std::min(size, length)) == 0;
}

// Bytes per 4 x 4 block of a block-compressed format, 0 when not one we know.
std::uint32_t FourCcBlockBytes(const std::uint8_t* fourCc)
{
    static const char* const kEight[] = {"DXT1", "ATI1", "BC4U", "BC4S"};
    static const char* const kSixteen[] = {"DXT2", "DXT3", "DXT4", "DXT5", "ATI2", "BC5U", "BC5S"};
    for (const char* name : kEight)
        if (std::memcmp(fourCc, name, 4) == 0)
            return 8;
    for (const char* name : kSixteen)
        if (std::memcmp(fourCc, name, 4) == 0)
            return 16;
    return 0;
}

// For the extended header: block bytes (block formats) or pixel bytes (others), 0 when unknown.
void DxgiSizes(std::uint32_t format, std::uint32_t& blockBytes, std::uint32_t& pixelBytes)
{
    // Both stay 0 for a format not listed below, which the caller takes as unknown.
    blockBytes = 0;
    pixelBytes = 0;
    if ((format >= 70 && format <= 72) || (format >= 79 && format <= 81))
        blockBytes = 8; // BC1, BC4
    else if ((format >= 73 && format <= 78) || (format >= 82 && format <= 84) || (format >= 94 && format <= 99))
        blockBytes = 16; // BC2, BC3, BC5, BC6H, BC7
    else if ((format >= 27 && format <= 32) || (format >= 87 && format <= 93))
        pixelBytes = 4; // 8-bit RGBA and BGRA kinds
}

// `data` holds the first `size` bytes of a file of `fileSize` bytes: enough for the headers
// when the file has them.
TextureCheck CheckDds(const std::uint8_t* data, std::size_t size, std::uint64_t fileSize)
{
    // The early returns below hand this back as it stands: a DDS that is neither whole nor of a
    // known format.
    TextureCheck check{TextureKind::Dds, false, false};
    if (size < kDdsHeader)
        return check;
    // Offsets count from the start of the file, so they include the four signature bytes.
    const std::uint32_t flags = U32Le(data + 8);
    const std::uint32_t height = U32Le(data + 12);
    const std::uint32_t width = U32Le(data + 16);
    const std::uint32_t mipCount = U32Le(data + 28);
    const std::uint32_t formatFlags = U32Le(data + 80);
    const std::uint8_t* fourCc = data + 84;
    const std::uint32_t bitCount = U32Le(data + 88);
    // Besides refusing unusable textures, this limit keeps the 64-bit size sum below far from
    // overflowing.
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        return check;

    std::size_t header = kDdsHeader;
    std::uint32_t blockBytes = 0;
    std::uint32_t pixelBytes = 0;
    if (std::memcmp(fourCc, "DX10", 4) == 0) {
        header += kDx10Header;
        // The format field lies in the extra 20 bytes, so they must be present before it is read.
        if (size < header)
            return check;
        DxgiSizes(U32Le(data + kDdsHeader), blockBytes, pixelBytes);
    } else if ((blockBytes = FourCcBlockBytes(fourCc)) != 0) {
        // A known FourCC names the format, whether or not the flag that announces one is set.
    } else if (!(formatFlags & 0x4) && bitCount >= 8 && bitCount <= 32 && bitCount % 8 == 0) {
        // Plain pixels, for example 32 bits giving 4 bytes each.
        pixelBytes = bitCount / 8;
    }
    if (blockBytes == 0 && pixelBytes == 0) {
        // A format the game cannot read: whole as far as can be told, and not a texture.
        check.whole = fileSize > header;
        return check;
    }
    check.knownFormat = true;

    // The level count is believed only when its flag is set; a count of 0 still means the one
    // full-size level.
    std::uint32_t levels = (flags & 0x20000) && mipCount > 0 ? mipCount : 1;
    // Counts the levels down to a side of 1, such as 8 for 128 (128, 64, 32, 16, 8, 4, 2, 1).
    // Capping with it keeps an absurd header count from driving the loop.
    std::uint32_t most = 1;
    for (std::uint32_t side = std::max(width, height); side > 1; side /= 2)
        ++most;
    levels = std::min(levels, most);
    std::uint64_t need = header;
    std::uint64_t w = width;
    std::uint64_t h = height;
    for (std::uint32_t level = 0; level < levels; ++level) {
        // Block formats round each side up to whole blocks, so a 1 x 1 level still takes one. A
        // 128 x 128 DXT1 file with one level needs 32 * 32 * 8 + 128 = 8320 bytes.
        need += blockBytes ? ((w + 3) / 4) * ((h + 3) / 4) * blockBytes : w * h * pixelBytes;
        w = std::max<std::uint64_t>(1, w / 2);
        h = std::max<std::uint64_t>(1, h / 2);
    }
    // Extra bytes after the last level are accepted.
    check.whole = fileSize >= need;
    return check;
}

TextureCheck CheckPng(const std::uint8_t* data, std::size_t size)
{
    TextureCheck check{TextureKind::Png, false, true};
    // A file cut off inside the signature is smaller than this, so the loop never runs and the
    // result stays not whole.
    std::size_t at = sizeof kPngSignature;
    bool first = true;
    // A chunk takes 12 bytes besides its data: length, type and checksum, four each.
    while (at + 12 <= size) {
        const std::uint32_t length = U32Be(data + at);
        const std::uint8_t* type = data + at + 4;
        // The loop condition keeps the subtraction from wrapping, and comparing the remainder
        // avoids an overflow that adding length to the position could cause.
        if (length > 0x7FFFFFFFu || size - at - 12 < length)
            return check;
        if (first) {
            // The length test comes before the width and height reads, so those eight bytes are
            // known to lie inside the chunk.
            if (std::memcmp(type, "IHDR", 4) != 0 || length != 13 || U32Be(data + at + 8) == 0 ||
                U32Be(data + at + 12) == 0)
                return check;
            first = false;
        }
        if (std::memcmp(type, "IEND", 4) == 0) {
            check.whole = true;
            return check;
        }
        at += 12 + std::size_t(length);
    }
    return check;
}

} // namespace

TextureCheck CheckTextureBytes(const std::uint8_t* data, std::size_t size)
{
    static const std::uint8_t kDds[4] = {'D', 'D', 'S', ' '};
    // This must come before the signature tests, since an empty input would match the first one.
    if (size == 0)
        return {TextureKind::None, false};
    if (StartsAs(data, size, kDds, sizeof kDds))
        return CheckDds(data, size, size);
    if (StartsAs(data, size, kPngSignature, sizeof kPngSignature))
        return CheckPng(data, size);
    return {};
}

TextureCheck CheckTextureFile(const std::filesystem::path& file)
{
    std::vector<std::uint8_t> bytes;
    std::uint64_t size = 0;
    platform::RegularFileFailure failure;
    // Only the head is loaded, but size receives the length of the whole file, which CheckDds
    // needs.
    if (!platform::ReadRegularFileHead(file, kDdsHeader + kDx10Header, bytes, size, failure) ||
        size > kMaxCannonTextureBytes)
        return {};
    static const std::uint8_t kDds[4] = {'D', 'D', 'S', ' '};
    // A file shorter than four bytes falls through to the full read, where CheckTextureBytes
    // recognises a cut-off signature.
    if (bytes.size() >= sizeof kDds && std::memcmp(bytes.data(), kDds, sizeof kDds) == 0)
        return CheckDds(bytes.data(), bytes.size(), size);
    bytes.clear();
    if (!platform::ReadRegularFile(file, kMaxCannonTextureBytes, bytes, failure))
        return {};
    return CheckTextureBytes(bytes.data(), bytes.size());
}

bool IsTrustworthyCopy(const std::filesystem::path& file)
{
    std::vector<std::uint8_t> bytes;
    platform::RegularFileFailure failure;
    // A file over the limit is too big to be judged as a texture and is accepted; any other read
    // failure rejects the copy.
    if (!platform::ReadRegularFile(file, kMaxCannonTextureBytes, bytes, failure))
        return failure.kind == platform::RegularFileFailure::Kind::TooLarge;
    if (bytes.empty())
        return false;
    const TextureCheck check = CheckTextureBytes(bytes.data(), bytes.size());
    // Bytes that are neither DDS nor PNG announce no length to check against, so they pass.
    return check.kind == TextureKind::None || check.whole;
}

} // namespace HalvaneLauncher
