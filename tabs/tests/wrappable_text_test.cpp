// Break opportunities in texts from outside: where they go, and that taking them out gives the
// text back as it was.
#include "tabs/wrappable_text.h"

#include <gtest/gtest.h>

namespace HalvaneLauncher {
namespace {

TEST(WrappableText, PathsWrapAfterTheirSeparatorsAndInsideLongRuns)
{
    const QString b(kBreakOpportunity);
    const struct
    {
        const char* name;
        QString path;
        QString marked;
    } cases[] = {
        {"Windows folder", "C:\\Users\\Ann", "C:\\" + b + "Users\\" + b + "Ann"},
        {"POSIX folder", "/home/ann/", "/" + b + "home/" + b + "ann/"},
        {"network share", "\\\\server\\share", "\\\\" + b + "server\\" + b + "share"},
        {"one long name", "C:\\" + QString(100, u'y'),
         "C:\\" + b + QString(40, u'y') + b + QString(40, u'y') + b + QString(20, u'y')},
        {"blanks break already", "a b " + QString(45, u'c'), "a b " + QString(40, u'c') + b + QString(5, u'c')},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WrappablePath(c.path).toStdString(), c.marked.toStdString());
        EXPECT_EQ(TextWithoutBreaks(WrappablePath(c.path)), c.path);
    }
    // A character of two code units is never split.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString text = QString(39, u'x') + emoji + "z";
    EXPECT_EQ(WrappableText(text), QString(39, u'x') + emoji + b + "z");
}

} // namespace
} // namespace HalvaneLauncher
