#include "platform/c_locale_number.h"

#include <gtest/gtest.h>

#include <cmath>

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
    EXPECT_EQ(ParseCInteger("99999999999999999999999").integer, 9223372036854775807LL);
    EXPECT_EQ(ParseCInteger("-99999999999999999999999").integer, -9223372036854775807LL - 1);
}

} // namespace
} // namespace HalvaneLauncher::platform
