/*
 * Holds ParseCDouble and ParseCInteger to the rules of the C parsers: leading blanks are skipped,
 * the longest valid start is read, the rest is ignored, and `consumed` tells a real zero from no
 * number at all. Tables of fixed results run on every system; outside Windows the doubles are also
 * compared with strtod_l, bit for bit.
 */
#include "platform/c_locale_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#ifndef _WIN32
#include <locale.h>
#include <stdlib.h>
#endif

namespace HalvaneLauncher::platform {
namespace {

TEST(CLocaleNumber, ParsesLikeTheCLocale)
{
    struct Case
    {
        const char* text;
        bool consumed;
        double value;
    };
    // "1,5" stops at the comma, which is no decimal point in the C locale, and gives 1. "1e-400"
    // is too small for a double but still a number: zero, yet consumed.
    const Case cases[] = {
        {"1.5", true, 1.5},    {" \t-2.5e1x", true, -25.0}, {"1,5", true, 1.0},
        {"0x1p4", true, 16.0}, {"abc", false, 0.0},         {"", false, 0.0},
        {"+", false, 0.0},     {".", false, 0.0},           {"1e-400", true, 0.0},
    };
    for (const Case& c : cases) {
        const ParsedNumber n = ParseCDouble(c.text);
        EXPECT_EQ(n.consumed, c.consumed) << c.text;
        EXPECT_EQ(n.real, c.value) << c.text;
    }
    EXPECT_TRUE(std::isinf(ParseCDouble("1e400").real));
    EXPECT_TRUE(std::isnan(ParseCDouble("nan").real));
    // Text with an embedded NUL ends there, like the C parser sees it.
    EXPECT_EQ(ParseCDouble(std::string_view("2\0"
                                            "5",
                                            3))
                  .real,
              2.0);
}

TEST(CLocaleNumber, IntegersSaturate)
{
    EXPECT_EQ(ParseCInteger("42").integer, 42);
    EXPECT_EQ(ParseCInteger("  -7z").integer, -7);
    EXPECT_FALSE(ParseCInteger("x1").consumed);
    EXPECT_FALSE(ParseCInteger("-").consumed);
    // Digits beyond the range of long long give its nearest end instead of wrapping round.
    EXPECT_EQ(ParseCInteger("99999999999999999999999").integer, 9223372036854775807LL);
    // The minimum is written as a subtraction because its digits without the sign do not fit a
    // long long.
    EXPECT_EQ(ParseCInteger("-99999999999999999999999").integer, -9223372036854775807LL - 1);
}

// Forms the Windows C runtime's own parser got wrong; every system must read
// them as glibc's strtod does.
TEST(CLocaleNumber, HexInfinityAndNanReadTheSameEverywhere)
{
    struct Case
    {
        const char* text;
        double value;
    };
    const double inf = HUGE_VAL;
    // A broken tail falls back to the longest valid start: "0x" and "0xg" read just the "0",
    // "0x1p" and "1e+" drop the exponent, "infin" reads "inf". "-0X1.8p1" is -(1 + 8/16) * 2 = -3.
    const Case cases[] = {
        {"0x10", 16.0},
        {"-0X1.8p1", -3.0},
        {"0x.8", 0.5},
        {"0x1p", 1.0},
        {"0x", 0.0},
        {"0xg", 0.0},
        {"inf", inf},
        {"-Infinity", -inf},
        {"infin", inf},
        {"0x1p1024", inf},
        {"0x1p-1080", 0.0},
        {" +.5", 0.5},
        {"1e", 1.0},
        {"1e+", 1.0},
        {"1e-99999999999999999999", 0.0},
        // Exponents that fit a long long but overflow it with the digit count.
        {"99e9223372036854775807", inf},
        {"0.0001e-9223372036854775807", 0.0},
        {"0x1Fp9223372036854775807", inf},
        {"4e-320", 4e-320},
        {"0x1p-1074", 0x1p-1074},
    };
    for (const Case& c : cases) {
        const ParsedNumber n = ParseCDouble(c.text);
        EXPECT_TRUE(n.consumed) << c.text;
        EXPECT_EQ(n.real, c.value) << c.text;
    }
    // NaN equals nothing, itself included, so these cannot stand in the table. "nan(x" lacks its
    // closing bracket and is read as plain "nan".
    for (const char* text : {"nan", "-NaN", "nan(12)", "nan(x"})
        EXPECT_TRUE(std::isnan(ParseCDouble(text).real)) << text;
    // Only the "-0" is read, and the zero must keep its sign; EXPECT_EQ would take -0 and 0 as
    // equal.
    EXPECT_TRUE(std::signbit(ParseCDouble("-0x").real));
    for (const char* text : {"+-1", "--1", ".e1", "x10", "- 1"})
        EXPECT_FALSE(ParseCDouble(text).consumed) << text;
}

#ifndef _WIN32
// glibc's strtod in the C locale is the reference the parser follows.
TEST(CLocaleNumber, MatchesGlibcBitForBit)
{
    // Handing the locale to strtod_l leaves the locale of the process alone.
    const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // Many of these sit at a rounding border. 2.4703282292062328e-324 is just above half the
    // smallest double and rounds up to it, while 2.47e-324 is below and becomes zero.
    // 0x1.fffffffffffff8p1023 lies halfway between the largest double and 2^1024 and rounds to
    // infinity.
    const char* texts[] = {
        "0",
        "-0",
        "1.5e308",
        "1.8e308",
        "2.4703282292062328e-324",
        "2.47e-324",
        "1e-320",
        "0x1.fffffffffffffp1023",
        "0x1.fffffffffffff8p1023",
        "0x0.0000000000001p-1022",
        "123456789012345678901234567890",
        "0.1",
        "  \n\v1e5z",
        "1e2147483648",
        "0x1p-2147483649",
        "00000.0000000000000000000000000000000001e-300",
        "1000000000000000000000000e300",
    };
    for (const char* text : texts) {
        char* end = nullptr;
        const double expected = strtod_l(text, &end, c);
        const ParsedNumber n = ParseCDouble(text);
        EXPECT_EQ(n.consumed, end != text) << text;
        // Comparing bytes also catches a lost sign on zero, which == would let through.
        EXPECT_EQ(std::memcmp(&n.real, &expected, sizeof expected), 0)
            << text << ": " << n.real << " vs " << expected;
    }
    freelocale(c);
}
#endif

} // namespace
} // namespace HalvaneLauncher::platform
