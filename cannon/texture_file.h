#pragma once
// What a texture file's own header says about it: whether it is a DDS or PNG
// file and whether all that its header announces is there. No Qt.
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace HalvaneLauncher {

// The largest file a texture the game can use takes: 8192 x 8192 pixels of
// four bytes with every smaller level below it, plus the headers.
inline constexpr std::uint64_t kMaxCannonTextureBytes = 8192ull * 8192 * 4 * 4 / 3 + 4096;

enum class TextureKind { None, Dds, Png };

// The largest side of a texture the game can use, in pixels.
inline constexpr std::uint32_t kMaxCannonTextureSide = 8192;

struct TextureCheck
{
    TextureKind kind = TextureKind::None;
    // A DDS file holding every level its header announces, or a PNG file whose
    // chunks all lie inside it up to the end chunk.
    bool whole = false;
    // A PNG file, or a DDS file whose header names a format the game reads:
    // a block-compressed one or plain pixels of whole bytes.
    bool knownFormat = false;
};

// Judges a whole file held in memory. Empty bytes and a cut-off DDS or PNG
// signature count as a texture that is not whole.
TextureCheck CheckTextureBytes(const std::uint8_t* data, std::size_t size);

// The same for a file, read without following a link at its name. A file that
// cannot be read, or is larger than any texture, gives kind None. Of a DDS file
// only the header is read: the file's size tells whether the rest is there.
TextureCheck CheckTextureFile(const std::filesystem::path& file);

// Whether a kept copy can stand in for the file it was made from: not when it
// is empty, nor when it is a DDS or PNG file shorter than its header says.
bool IsTrustworthyCopy(const std::filesystem::path& file);

} // namespace HalvaneLauncher
