#pragma once
// Conversions between UTF-8 / UTF-16 text and filesystem paths that never
// throw: invalid UTF-8 and lone surrogates become U+FFFD where the target
// form cannot hold them (a POSIX path keeps its bytes as they are).
#include <filesystem>
#include <string>
#include <string_view>

namespace HalvaneLauncher::platform {

std::filesystem::path PathFromUtf8(std::string_view text);
std::string PathToUtf8(const std::filesystem::path& path);
std::filesystem::path PathFromUtf16(std::u16string_view text);
std::u16string PathToUtf16(const std::filesystem::path& path);

// Plain transcoders with the same replacement rule.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

} // namespace HalvaneLauncher::platform
