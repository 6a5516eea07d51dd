/*
 * Compares the launcher's palette, style sheets, version text and button styling with values
 * written out here, so a change of look has to be made in both places. The first two tests need no
 * application object and work on plain values and strings. The last one creates a QApplication,
 * since widgets cannot exist without it, and compares what StyleButton sets with the same sheets
 * whose text the second test checks.
 */
#include "app/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QRegularExpression>

namespace HalvaneLauncher {
namespace {

TEST(Theme, DarkPaletteReplacesThirteenRolesInEveryGroup)
{
    QPalette base;
    // A colour no theme would pick, in a role outside the table, shows at the end that the given
    // palette is changed and not replaced.
    base.setColor(QPalette::Mid, QColor(1, 2, 3));
    const QPalette dark = MakeDarkPalette(base);
    const struct
    {
        QPalette::ColorRole role;
        const char* hex;
    } roles[] = {{QPalette::Window, "#131518"},
                 {QPalette::WindowText, "#dadee2"},
                 {QPalette::Base, "#131518"},
                 {QPalette::AlternateBase, "#1f2126"},
                 {QPalette::PlaceholderText, "#7d848b"},
                 {QPalette::Text, "#dadee2"},
                 {QPalette::Button, "#1f2126"},
                 {QPalette::ButtonText, "#eef1f4"},
                 {QPalette::BrightText, "#c2802e"},
                 {QPalette::Highlight, "#c2802e"},
                 {QPalette::HighlightedText, "#131518"},
                 {QPalette::Link, "#c2802e"},
                 {QPalette::LinkVisited, "#c2802e"}};
    // Thirteen roles in three groups make 39 brushes.
    for (const auto& r : roles)
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            const QBrush brush = dark.brush(group, r.role);
            // name() gives "#rrggbb" without the alpha, so the opacity is checked apart.
            EXPECT_EQ(brush.color().name(), r.hex) << r.role << " group " << group;
            EXPECT_EQ(brush.color().alpha(), 255);
            EXPECT_EQ(brush.style(), Qt::SolidPattern);
        }
    EXPECT_EQ(dark.color(QPalette::Active, QPalette::Mid), QColor(1, 2, 3)); // other roles untouched
}

TEST(Theme, StyleSheetsHoldTheirRules)
{
    // Each rule opens one brace, so this counts the rules. The backslashes are needed because a
    // brace has a meaning of its own in a regular expression.
    EXPECT_EQ(AppStyleSheet.count(QRegularExpression("\\{")), 23);
    EXPECT_TRUE(
        AppStyleSheet.startsWith("QWidget { background: #101215; color: #edf0f4; font-family: Consolas, "
                                 "monospace; font-size: 12px; }"));
    EXPECT_TRUE(AppStyleSheet.contains("QLabel#HalvaneBad { color: #ff5b45; }"));
    EXPECT_TRUE(AppStyleSheet.contains("QLabel#HalvaneGood { color: #38d86f; }"));
    EXPECT_EQ(ButtonStyleSheet.count(QRegularExpression("\\{")), 4);
    EXPECT_TRUE(PrimaryButtonStyleSheet.startsWith(ButtonStyleSheet));
    // Only what the primary sheet adds, so that a match in the shared part cannot decide the
    // checks below.
    const QString extra = PrimaryButtonStyleSheet.mid(ButtonStyleSheet.size());
    EXPECT_TRUE(extra.contains("background-color: #263342;"));
    EXPECT_TRUE(extra.contains("border-color: #3e4c5f;"));
    EXPECT_FALSE(extra.contains(":hover"));
    EXPECT_EQ(LauncherVersion(), "2.0.0-beta.8");
}

TEST(Theme, StyleButtonMakesFlatButtonsWithTheirSheet)
{
    // QApplication keeps a reference to argc and uses argv as long as it lives, so both are
    // declared before it. The buttons come after it and are destroyed first.
    int argc = 1;
    char name[] = "theme_test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QPushButton normal("Stop");
    QPushButton primary("Play");
    StyleButton(&normal, false);
    StyleButton(&primary, true);
    EXPECT_TRUE(normal.isFlat());
    EXPECT_EQ(normal.styleSheet(), ButtonStyleSheet);
    EXPECT_EQ(primary.styleSheet(), PrimaryButtonStyleSheet);
}

} // namespace
} // namespace HalvaneLauncher
