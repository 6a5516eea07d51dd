/*
 * Converts settings text between UTF-16 of either byte order and UTF-8. DecodeUtf16 joins
 * surrogate pairs and writes through AppendUtf8, while EncodeUtf16 reads with NextCode and writes
 * through AppendUnit. Both let unpaired surrogates pass, which is what makes decoding and encoding
 * again give back the same whole units.
 */
#include "settings/text_encoding.h"

#include <cstdint>

namespace HalvaneLauncher {

namespace {

// Picks the shortest form by range: U+20AC takes the three-byte branch and gives E2 82 AC.
// Surrogates are not refused, and the caller must keep the code at or below 0x10FFFF.
void AppendUtf8(std::string& out, uint32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

void AppendUnit(std::string& out, uint32_t unit, bool bigEndian)
{
    const char high = char(unit >> 8);
    const char low = char(unit & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
}

bool IsHighSurrogate(uint32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(uint32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The code point of the sequence at text[at], and its length; surrogates are
// taken as DecodeUtf16 writes them. 0 for a byte that begins no sequence.
std::size_t NextCode(std::string_view text, std::size_t at, uint32_t& code)
{
    // The step through uint8_t matters where char is signed: 0xE2 would otherwise become a huge
    // value and match no range below.
    const auto byte = [&](std::size_t i) { return uint32_t(uint8_t(text[i])); };
    const uint32_t lead = byte(at);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    std::size_t length = 0;
    uint32_t min = 0;
    // C0 and C1 could only begin overlong forms, and F5 upwards would pass 0x10FFFF, so these
    // ranges leave them out.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const uint32_t next = byte(at + i);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    // Refuses overlong forms, such as E0 80 80, which gives 0 where at least 0x800 is needed, and
    // codes that are too large, such as F4 90 80 80, which gives 0x110000.
    if (code < min || code > 0x10FFFF)
        return 0;
    return length;
}

} // namespace

TextEncoding EncodingOf(std::string_view bytes)
{
    // substr shortens itself to what is there, so empty or one-byte input compares unequal and
    // ends up as UTF-8.
    if (bytes.substr(0, kUtf16LeMark.size()) == kUtf16LeMark)
        return TextEncoding::Utf16Le;
    if (bytes.substr(0, kUtf16BeMark.size()) == kUtf16BeMark)
        return TextEncoding::Utf16Be;
    return TextEncoding::Utf8;
}

std::string DecodeUtf16(std::string_view units, bool bigEndian)
{
    const std::size_t count = units.size() / 2;
    const auto unitAt = [&](std::size_t i) {
        const uint32_t first = uint8_t(units[2 * i]);
        const uint32_t second = uint8_t(units[2 * i + 1]);
        return bigEndian ? (first << 8) | second : (second << 8) | first;
    };
    std::string text;
    text.reserve(units.size());
    for (std::size_t i = 0; i < count; ++i) {
        const uint32_t unit = unitAt(i);
        if (IsHighSurrogate(unit) && i + 1 < count && IsLowSurrogate(unitAt(i + 1))) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (unitAt(i + 1) - 0xDC00));
            ++i;
        } else {
            AppendUtf8(text, unit);
        }
    }
    return text;
}

std::string EncodeUtf16(std::string_view text, bool bigEndian)
{
    std::string units;
    units.reserve(text.size() * 2);
    for (std::size_t at = 0; at < text.size();) {
        uint32_t code = 0;
        const std::size_t length = NextCode(text, at, code);
        if (length == 0) {
            AppendUnit(units, 0xFFFD, bigEndian);
            // Skips one byte only, so reading resumes at the next possible start. A cut-off E2 82
            // at the end therefore becomes two U+FFFD.
            ++at;
            continue;
        }
        at += length;
        if (code >= 0x10000) {
            // Undoes the joining in DecodeUtf16: 0x1F600 less 0x10000 is 0xF600, which splits into
            // D83D and DE00.
            AppendUnit(units, 0xD800 + ((code - 0x10000) >> 10), bigEndian);
            AppendUnit(units, 0xDC00 + ((code - 0x10000) & 0x3FF), bigEndian);
        } else {
            AppendUnit(units, code, bigEndian);
        }
    }
    return units;
}

} // namespace HalvaneLauncher
