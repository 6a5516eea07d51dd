#pragma once
// Which reparse points lead somewhere else.
#include <cstdint>

namespace HalvaneLauncher::platform {

// Only name surrogates (symbolic links, junctions, mount points) lead elsewhere; cloud files,
// compressed and deduplicated files carry other tags and are ordinary files and folders.
constexpr bool IsLinkReparseTag(std::uint32_t tag) { return (tag & 0x20000000u) != 0; }

} // namespace HalvaneLauncher::platform
