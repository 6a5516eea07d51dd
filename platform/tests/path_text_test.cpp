/*
 * Checks the conversions between UTF-8, UTF-16 and file system paths in both directions. Valid
 * text has to survive each round trip unchanged, while malformed text becomes U+FFFD and must not
 * throw. What a path itself keeps depends on the platform: bytes on POSIX, 16-bit units on
 * Windows, so the last checks differ between the two.
 */
#include "platform/path_text.h"

#include <gtest/gtest.h>

namespace HalvaneLauncher::platform {
namespace {

TEST(PathText, ValidTextRoundTrips)
{
    const std::u16string samples[] = {
        u"",
        u"plain/ascii file.ini",
        u"C:\\Users\\J\u00f6rg\\Spiele",
        u"/home/\u5f20\u4e09/\u30e1\u30c8\u30ed\u30a4\u30c9",
        u"emoji \U0001F3AE and \U0010FFFF",
        u"\uFFFD literal replacement",
    };
    for (const std::u16string& s : samples) {
        EXPECT_EQ(PathToUtf16(PathFromUtf16(s)), s);
        const std::string utf8 = Utf16ToUtf8(s);
        EXPECT_EQ(Utf8ToUtf16(utf8), s);
        EXPECT_EQ(PathToUtf8(PathFromUtf8(utf8)), utf8);
        EXPECT_EQ(PathToUtf8(PathFromUtf16(s)), utf8);
    }
    // Round trips alone would pass if both directions shared a mistake, so exact bytes are pinned
    // here: two for U+00E4, three for U+20AC, and four for U+1F3AE, a surrogate pair in UTF-16.
    EXPECT_EQ(Utf16ToUtf8(u"\u00e4\u20ac\U0001F3AE"), "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x8E\xAE");
}

TEST(PathText, MalformedInputBecomesReplacementWithoutThrowing)
{
    struct Utf8Case
    {
        std::string in;
        std::u16string out;
    };
    // A cut-off but valid beginning gives one U+FFFD in all, so E2 82 gives one. Bytes that cannot
    // begin a valid sequence together give one each, so ED A0 80 gives three.
    const Utf8Case utf8Cases[] = {
        {"a\xFF"
         "b",
         u"a\uFFFDb"},
        {"\xC3", u"\uFFFD"},                               // truncated sequence
        {"\xC3(", u"\uFFFD("},                             // bad continuation
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                     // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},           // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // beyond U+10FFFF
        {"\xE2\x82", u"\uFFFD"},
        {"\x80z", u"\uFFFDz"},
    };
    for (const Utf8Case& c : utf8Cases)
        EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;

    const std::u16string loneHigh = u"x" + std::u16string(1, char16_t(0xD800)) + u"y";
    const std::u16string loneLow = std::u16string(1, char16_t(0xDC00));
    const std::u16string swapped = {char16_t(0xDC00), char16_t(0xD800)};
    EXPECT_EQ(Utf16ToUtf8(loneHigh), "x\xEF\xBF\xBDy");
    EXPECT_EQ(Utf16ToUtf8(loneLow), "\xEF\xBF\xBD");
    EXPECT_EQ(Utf16ToUtf8(swapped), "\xEF\xBF\xBD\xEF\xBF\xBD");

    EXPECT_NO_THROW({
        const std::filesystem::path p = PathFromUtf16(loneHigh);
        (void)PathToUtf16(p);
        (void)PathToUtf8(p);
        const std::filesystem::path q = PathFromUtf8("bad\xFF\xFE");
        (void)PathToUtf16(q);
        (void)PathToUtf8(q);
    });
#ifndef _WIN32
    // A POSIX path keeps whatever bytes the file system gave it.
    EXPECT_EQ(PathToUtf8(PathFromUtf8("bad\xFF")), "bad\xFF");
    // The path still holds the byte FF, but UTF-16 has no form for it, so this direction loses it.
    EXPECT_EQ(PathToUtf16(PathFromUtf8("bad\xFF")), u"bad\uFFFD");
#else
    EXPECT_EQ(PathToUtf16(PathFromUtf16(loneHigh)), loneHigh); // lossless on Windows
#endif
}

} // namespace
} // namespace HalvaneLauncher::platform
