#pragma once
// The global options block: raw prefix bytes carried as they are, option bits and
// (in the card layouts) one bit per cinematic.
#include "saves/save_model.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace HalvaneLauncher {

inline constexpr size_t kUsaOptionsSize = 174;
inline constexpr size_t kPalOptionsSize = 114;
inline constexpr size_t kUsaOptionsPrefix = 162;
inline constexpr size_t kPalOptionsPrefix = 82;

void ReadOptionsBlock(const uint8_t* data, size_t size, size_t prefixLength, int32_t sourceLayout,
                      bool palBits, bool withCinematics, SaveLayout layout, SaveOptions& options);

// 114 bytes for the odd layouts (PAL, Trilogy card), else 174.
std::vector<uint8_t> WriteOptionsBlock(const SaveOptions& options, SaveLayout layout);

// The raw prefix carried into a layout whose raw parts have other sizes: 82 (pal) or 162 bytes.
std::vector<uint8_t> ConvertOptionsPrefix(const SaveOptions& options, bool pal);

// The 19 option bits optA to optJ, most significant first, packed into three bytes.
std::array<uint8_t, 3> PackOptionBits(const SaveOptions& options);

} // namespace HalvaneLauncher
