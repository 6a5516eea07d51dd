#pragma once
// The encodings a settings file is found in besides UTF-8: Notepad's
// "Unicode" (UTF-16 little endian) and "Unicode big endian", each with its
// byte order mark. Lines are handled as UTF-8; the file is written back as
// it was found.
#include <string>
#include <string_view>

namespace HalvaneLauncher {

enum class TextEncoding {
    Utf8,
    Utf16Le,
    Utf16Be,
};

inline constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
inline constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

// UTF-16 when the bytes begin with one of its marks, else UTF-8.
TextEncoding EncodingOf(std::string_view bytes);

// UTF-16 code units (after the mark) as UTF-8. A lone surrogate becomes the
// three bytes UTF-8 would give it as a character, so that EncodeUtf16 gives
// back the very same units; an odd last byte is left out.
std::string DecodeUtf16(std::string_view units, bool bigEndian);

// UTF-8 (as DecodeUtf16 gives it) as UTF-16 code units, without a mark.
// A byte that begins no sequence becomes U+FFFD.
std::string EncodeUtf16(std::string_view text, bool bigEndian);

} // namespace HalvaneLauncher
