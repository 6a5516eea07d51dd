/*
 * Decodes text one code point at a time from UTF-8 or UTF-16 and encodes it again in the other
 * form, putting U+FFFD in place of what cannot be decoded. The path functions use these
 * transcoders only where the platform's native path form differs from the text's; otherwise they
 * copy the units unchanged. Each decoder moves the index by at least one unit, which is what ends
 * the loops.
 */
#include "platform/path_text.h"

#include <cstdint>

namespace HalvaneLauncher::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC comes out as E2 82 AC: the top 4 bits, then 6, then 6.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t cp)
{
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // U+1F600 leaves 0xF600 here; its upper ten bits (0x3D) give D83D and its lower ten
        // (0x200) give DE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

// Decodes one code point at `i`, advancing it; malformed input yields U+FFFD
// and consumes the bytes of the maximal invalid prefix (at least one).
char32_t NextUtf8(std::string_view s, std::size_t& i)
{
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int need = 0;
    char32_t cp = 0;
    // The narrowed ranges below refuse overlong forms after E0 and F0, surrogates after ED and
    // values above U+10FFFF after F4. Later bytes take the full range.
    std::uint8_t lo = 0x80, hi = 0xBF; // allowed range of the second byte
    // C0 and C1 could only begin overlong forms, so they fall through to the last branch with
    // stray continuation bytes and F5 to FF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F; // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        ++i;
        return kReplacement;
    }
    std::size_t k = i + 1;
    for (int n = 0; n < need; ++n, ++k) {
        if (k >= s.size()) {
            i = k;
            return kReplacement;
        }
        const std::uint8_t b = byte(k);
        const std::uint8_t min = n == 0 ? lo : 0x80;
        const std::uint8_t max = n == 0 ? hi : 0xBF;
        // The offending byte is not consumed, as it may begin a character: E2 82 41 gives one
        // U+FFFD and then "A".
        if (b < min || b > max) {
            i = k;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i = k;
    return cp;
}

char32_t NextUtf16(std::u16string_view s, std::size_t& i)
{
    const char16_t u = s[i++];
    if (u < 0xD800 || u > 0xDFFF)
        return u;
    if (u <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
        const char16_t low = s[i++];
        return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00);
    }
    // A lone surrogate uses up one unit only, so whatever follows it is decoded on its own.
    return kReplacement;
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    // Enough for any input: no UTF-8 sequence, valid or not, yields more UTF-16 units than it has
    // bytes.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
        AppendUtf16(out, NextUtf8(text, i));
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    // Only a first guess, since one unit can need three bytes; the string grows as required.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
        AppendUtf8(out, NextUtf16(text, i));
    return out;
}

#ifdef _WIN32

// The native form is UTF-16: it holds any QString as it is.
std::filesystem::path PathFromUtf8(std::string_view text)
{
    const std::u16string wide = Utf8ToUtf16(text);
    return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
}

std::string PathToUtf8(const std::filesystem::path& path)
{
    const std::wstring& native = path.native();
    return Utf16ToUtf8(std::u16string(native.begin(), native.end()));
}

std::filesystem::path PathFromUtf16(std::u16string_view text)
{
    // Lone surrogates go through unchanged here, whereas the POSIX version turns them into U+FFFD.
    return std::filesystem::path(std::wstring(text.begin(), text.end()));
}

std::u16string PathToUtf16(const std::filesystem::path& path)
{
    const std::wstring& native = path.native();
    return std::u16string(native.begin(), native.end());
}

#else

// The native form is bytes: UTF-8 text goes in unchanged.
std::filesystem::path PathFromUtf8(std::string_view text)
{
    return std::filesystem::path(std::string(text));
}

std::string PathToUtf8(const std::filesystem::path& path)
{
    return path.native();
}

std::filesystem::path PathFromUtf16(std::u16string_view text)
{
    return std::filesystem::path(Utf16ToUtf8(text));
}

std::u16string PathToUtf16(const std::filesystem::path& path)
{
    return Utf8ToUtf16(path.native());
}

#endif

} // namespace HalvaneLauncher::platform
