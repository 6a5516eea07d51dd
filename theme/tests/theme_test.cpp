/*
 * Checks the launcher's theme in two ways: by reading the style sheets and palette as data, and by
 * making real widgets and looking at their properties or drawn pixels. RuleColour pulls single
 * colours out of the sheet text, and the shared Contrast measure compares them, so the focus mark
 * test needs no window. LightPixels does the same job for a grabbed picture of a scroll bar. Tests
 * that make widgets or pixmaps call App() first, and they share that one QApplication, so a look
 * set on it stays for whatever test runs later in the process.
 */
#include "tests/support/focus_mark_check.h"
#include "tests/support/qt_test_app.h"
#include "theme/theme.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

#include <QApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

namespace HalvaneLauncher {
namespace {

using ::HalvaneLauncher::testing::App;

// Pixels of a picture that are nearly white.
int LightPixels(const QImage& image)
{
    // Lightness runs from 0 to 255 and is the mean of the largest and smallest channel, so a grey
    // of 200 is not counted and one of 201 is. Alpha plays no part, since a QColor built from a
    // plain pixel value drops it.
    int light = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (QColor(image.pixel(x, y)).lightness() > 200)
                ++light;
    return light;
}

// The colour that `property` takes in the rules for exactly `selector` (the last such rule that
// sets it wins, as in the sheet): the first #rrggbb of its value; invalid when none sets it.
QColor RuleColour(const QString& sheet, const QString& selector, const QString& property)
{
    // The selector must follow the start of the text, a line break or a closing brace, and only
    // white space may stand between it and the opening brace. So "QPushButton" finds neither
    // "QPushButton:hover" nor a list that merely ends in it, and a comma-joined list is found only
    // by its whole text. Escaping keeps the characters of a selector from acting as pattern signs.
    const QRegularExpression rule("(?:^|\\n|\\})\\s*" + QRegularExpression::escape(selector) + "\\s*\\{([^}]*)\\}");
    // The character before the name keeps "color" from matching inside "border-color", and the
    // colon after it keeps "border" from matching "border-radius". The value may have other words
    // first: "border: 2px solid #f0a12a" gives #f0a12a. The search stops at the semicolon, so "1px
    // solid transparent" gives nothing instead of a colour from the next declaration. Only
    // lower-case hex digits match.
    const QRegularExpression declaration("(?:^|[;\\s])" + QRegularExpression::escape(property) +
                                         "\\s*:[^;#]*(#[0-9a-f]{6})");
    QColor found;
    // A later rule replaces the colour only if it sets this property. "QTabBar::tab" has two rules
    // in the application sheet: the first gives the background #20262d, the second only a bottom
    // border, so a lookup of the background still ends with #20262d.
    for (auto rules = rule.globalMatch(sheet); rules.hasNext();) {
        const QRegularExpressionMatch match = declaration.match(rules.next().captured(1));
        if (match.hasMatch())
            found = QColor(match.captured(1));
    }
    return found;
}

// Each focus mark against every colour it is drawn on or beside: its own widget's background
// (in each state it can have with the keyboard) and the page around it.
TEST(Theme, FocusMarksStandOutThreeToOneFromWhatIsAroundThem)
{
    // One colour to look up, as the three arguments of RuleColour. The selector and property must
    // be spelled just as the sheet has them, or the lookup comes back invalid.
    struct Place
    {
        const QString* sheet;
        const char* selector;
        const char* property;
    };
    const Place page{&AppStyleSheet, "QWidget", "background"};
    const Place panel{&AppStyleSheet, "QScrollArea", "background"};
    // The property differs from row to row because RuleColour doesn't expand shorthands: a mark
    // written as "border" isn't found under "border-color", nor the other way round.
    const struct
    {
        const char* name;
        Place mark;
        std::vector<Place> around;
    } marks[] = {
        {"button", {&AppStyleSheet, "QPushButton:focus", "border"},
         {{&AppStyleSheet, "QPushButton", "background"}, {&AppStyleSheet, "QPushButton:hover", "background"}, page, panel}},
        {"Setup button", {&ButtonStyleSheet, "QPushButton:focus", "border"},
         {{&ButtonStyleSheet, "QPushButton", "background-color"},
          {&ButtonStyleSheet, "QPushButton:hover", "background-color"}, page, panel}},
        {"Play", {&PrimaryButtonStyleSheet, "QPushButton:focus", "border"},
         {{&PrimaryButtonStyleSheet, "QPushButton", "background-color"}, page, panel}},
        {"check box and radio button", {&AppStyleSheet, "QCheckBox:focus, QRadioButton:focus", "border-color"},
         {page, panel}},
        {"slider", {&AppStyleSheet, "QSlider::groove:horizontal:focus", "border"},
         {{&AppStyleSheet, "QSlider::groove:horizontal", "background"}, page, panel}},
        {"tab", {&AppStyleSheet, "QTabBar::tab:focus", "border-bottom-color"},
         {{&AppStyleSheet, "QTabBar::tab", "background"}, {&AppStyleSheet, "QTabBar::tab:selected", "background"},
          page}},
        {"scrolling page", {&AppStyleSheet, "QScrollArea:focus", "border-color"}, {page, panel}},
        {"text view (the release notes)", {&AppStyleSheet, "QTextEdit:focus, QPlainTextEdit:focus", "border-color"},
         {page, panel}},
    };
    for (const auto& m : marks) {
        SCOPED_TRACE(m.name);
        const QColor mark = RuleColour(*m.mark.sheet, m.mark.selector, m.mark.property);
        ASSERT_TRUE(mark.isValid()) << m.mark.selector;
        for (const Place& place : m.around) {
            const QColor around = RuleColour(*place.sheet, place.selector, place.property);
            // An invalid QColor reads as black, against which a bright mark has a high contrast.
            // Without this check a renamed or removed rule would pass unnoticed.
            ASSERT_TRUE(around.isValid()) << place.selector;
            // For example, the button's mark #f0a12a has a luminance of about 0.442 and its
            // background #242a33 about 0.023, so the ratio is 0.492 / 0.073, or about 6.8.
            EXPECT_GE(testing::Contrast(mark, around), 3.0)
                << mark.name().toStdString() << " on " << around.name().toStdString() << " (" << place.selector << ")";
        }
    }
    // The measure itself: black on white is 21 : 1, a colour on itself 1 : 1.
    EXPECT_NEAR(testing::Contrast(Qt::black, Qt::white), 21.0, 1e-9);
    // The 0.05 added to both luminances bounds the ratio: 1.05 / 0.05 = 21 at most, and 1 for
    // equal colours however dark they are.
    EXPECT_NEAR(testing::Contrast(QColor("#242a33"), QColor("#242a33")), 1.0, 1e-9);
}

TEST(Theme, DarkPaletteReplacesThirteenRolesInEveryGroup)
{
    QPalette base;
    // A marker colour in a role outside the table: if it comes back unchanged, the dark palette
    // was built on the given one and not from scratch.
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
    for (const auto& r : roles)
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            // The brush is read, not just the colour, because the name leaves out the alpha and a
            // brush without a solid pattern could carry the right colour and still paint
            // differently.
            const QBrush brush = dark.brush(group, r.role);
            EXPECT_EQ(brush.color().name(), r.hex) << r.role << " group " << group;
            EXPECT_EQ(brush.color().alpha(), 255);
            EXPECT_EQ(brush.style(), Qt::SolidPattern);
        }
    EXPECT_EQ(dark.color(QPalette::Active, QPalette::Mid), QColor(1, 2, 3)); // other roles untouched
}

TEST(Theme, AppStyleSheetHoldsEveryRuleInOrder)
{
    // One entry for each line of the sheet; neighbouring literals without a comma join into one
    // rule. Order matters, as a later rule wins over an equally specific one: the focus rule of
    // the push button follows its hover rule, so its border stays while hovered. That rule also
    // trades padding for border, 2 + 4 and 2 + 9 px against 1 + 5 and 1 + 10, so the button keeps
    // its size when it gains focus.
    const QStringList expected = {
        "QWidget { background: #101215; color: #edf0f4; font-family: Consolas, monospace; font-size: 12px; }",
        "QFrame#HalvanePanel, QTabWidget::pane { background: #121519; border: 1px solid #353a43; "
        "border-radius: "
        "5px; }",
        "QLabel#HalvaneTitle, QLabel#HalvaneSection { color: #f0a12a; }",
        "QLabel#HalvaneNotice { color: #f0a12a; font-size: 14px; font-weight: bold; }",
        "QLabel#HalvaneMuted { color: #858b94; }",
        "QLabel#HalvaneTag { color: #6d737c; font-style: italic; }",
        "QLabel#HalvaneBad { color: #ff5b45; }",
        "QLabel#HalvaneGood { color: #38d86f; }",
        "QPushButton { background: #242a33; border: 1px solid #242a33; border-radius: 4px; color: #edf0f4; "
        "padding: 5px 10px; }",
        "QPushButton:hover { background: #2d3440; border-color: #3b4553; }",
        "QPushButton:pressed { background: #303844; border-color: #c2802e; color: #f0a12a; }",
        "QPushButton:disabled { color: #666d76; }",
        "QTabBar::tab { background: #20262d; color: #edf0f4; padding: 5px 12px; border-top-left-radius: 4px; "
        "border-top-right-radius: 4px; margin-right: 2px; }",
        "QTabBar::tab:selected { background: #34404b; }",
        "QTabBar::tab:hover { background: #2b333d; }",
        "QCheckBox::indicator { width: 18px; height: 18px; border-radius: 4px; background: #242a33; }",
        "QCheckBox::indicator:checked { background: #d38a2d; }",
        "QRadioButton::indicator { width: 18px; height: 18px; border-radius: 9px; background: #20242b; }",
        "QRadioButton::indicator:checked { background: #f0a12a; }",
        "QSlider::groove:horizontal { height: 22px; border-radius: 4px; background: #202329; }",
        "QSlider::handle:horizontal { width: 12px; margin: 2px 0; border-radius: 5px; background: #d38a2d; }",
        "QDoubleSpinBox { background: #202329; border: 1px solid #202329; color: #edf0f4; border-radius: "
        "4px; "
        "padding: 4px; }",
        "QScrollArea { border: 1px solid #353a43; border-radius: 5px; background: #121519; }",
        "QTabBar::tab:focus { color: #f0a12a; text-decoration: underline; }",
        "QScrollArea:focus { border-color: #c2802e; }",
        "QSlider::groove:horizontal:focus { border: 1px solid #c2802e; }",
        "QPushButton:focus { border: 2px solid #f0a12a; padding: 4px 9px; }",
        "QCheckBox, QRadioButton { border: 1px solid transparent; border-radius: 4px; }",
        "QCheckBox:focus, QRadioButton:focus { border-color: #f0a12a; }",
        "QSlider { min-height: 26px; }",
        "QSlider::groove:horizontal { border: 1px solid transparent; }",
        "QTabBar::tab { border-bottom: 2px solid transparent; }",
        "QTabBar::tab:focus { border-bottom-color: #f0a12a; }",
        "QTextEdit, QPlainTextEdit { border: 1px solid #353a43; }",
        "QTextEdit:focus, QPlainTextEdit:focus { border-color: #f0a12a; }",
    };
    // Blank lines are dropped, but each remaining line must match to the character, spaces
    // included.
    EXPECT_EQ(AppStyleSheet.split('\n', Qt::SkipEmptyParts), expected);
    // The additions stay out of the sheets the rest of the launcher relies on.
    EXPECT_FALSE(AppStyleSheet.contains("QScrollBar"));
    EXPECT_EQ(AppStyleSheet.count(":disabled"), 1); // the push buttons' own
}

TEST(Theme, StyleSheetsHoldTheirRules)
{
    // One opening brace per rule, so this equals the length of the list in the test above; adding
    // a rule means changing both.
    EXPECT_EQ(AppStyleSheet.count(QRegularExpression("\\{")), 35);
    EXPECT_TRUE(
        AppStyleSheet.startsWith("QWidget { background: #101215; color: #edf0f4; font-family: Consolas, "
                                 "monospace; font-size: 12px; }"));
    EXPECT_TRUE(AppStyleSheet.contains("QLabel#HalvaneBad { color: #ff5b45; }"));
    EXPECT_TRUE(AppStyleSheet.contains("QLabel#HalvaneGood { color: #38d86f; }"));
    EXPECT_EQ(ButtonStyleSheet.count(QRegularExpression("\\{")), 5);
    EXPECT_TRUE(PrimaryButtonStyleSheet.startsWith(ButtonStyleSheet));
    // What is left after the shared part is the primary button's own addition. With no hover rule
    // in it, any hover look comes from the shared sheet.
    const QString extra = PrimaryButtonStyleSheet.mid(ButtonStyleSheet.size());
    EXPECT_TRUE(extra.contains("background-color: #263342;"));
    EXPECT_TRUE(extra.contains("border-color: #3e4c5f;"));
    EXPECT_FALSE(extra.contains(":hover"));
    EXPECT_EQ(LauncherVersion(), "2.0.0-beta.8");
}

TEST(Theme, StyleButtonMakesFlatButtonsWithTheirSheet)
{
    // Qt aborts when a widget is made before the application object exists.
    App();
    QPushButton normal("Stop");
    QPushButton primary("Play");
    StyleButton(&normal, false);
    StyleButton(&primary, true);
    EXPECT_TRUE(normal.isFlat());
    EXPECT_EQ(normal.styleSheet(), ButtonStyleSheet);
    EXPECT_EQ(primary.styleSheet(), PrimaryButtonStyleSheet);
}

// The icon is the file's picture, read once for every caller.
TEST(Theme, LauncherIconIsReadOnceAndShared)
{
    App();
    const QIcon icon = LauncherIcon();
    ASSERT_FALSE(icon.isNull());
    // With this as the only size, the pixmap asked for below is the stored picture and not a
    // scaled one.
    EXPECT_EQ(icon.availableSizes(), QList<QSize>{QSize(256, 256)});
    // Images of different formats never compare equal, and going through a pixmap may change the
    // format, so both sides are brought to the same one.
    EXPECT_EQ(icon.pixmap(256).toImage().convertToFormat(QImage::Format_ARGB32),
              QImage(QStringLiteral(":/Halvane.png")).convertToFormat(QImage::Format_ARGB32));
    // Copies of one icon share a cache key, while an icon built anew gets its own, even from the
    // same file.
    EXPECT_EQ(LauncherIcon().cacheKey(), icon.cacheKey()) << "a second caller reads the file again";
}

TEST(Theme, AppLookIsFusionWithTheDarkPaletteAndDarkScrollBars)
{
    App();
    ApplyAppLook();
    EXPECT_EQ(QApplication::palette().color(QPalette::Disabled, QPalette::Window).name(), "#131518");
    // The application-wide sheet holds the scroll bar rules alone; the main sheet goes on the
    // central widget below.
    EXPECT_EQ(qApp->styleSheet(), ScrollBarStyleSheet);

    // A page as the window builds it: the application sheet on the central widget, a scroll area
    // whose content is taller than the view.
    QWidget central;
    central.setStyleSheet(AppStyleSheet);
    // The layout hands the area to the central widget, and the area owns its content, so all of
    // them go when the central widget leaves scope.
    auto* column = new QVBoxLayout(&central);
    auto* area = new QScrollArea;
    auto* content = new QWidget;
    content->setMinimumHeight(2000);
    area->setWidget(content);
    column->addWidget(area);
    central.resize(300, 200);
    central.show();
    // Lets the layout run, so that the 2000 px content in a window 200 px high brings up the
    // vertical bar before it is looked at.
    QApplication::processEvents();
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(LightPixels(bar->grab().toImage()), 0);

    // Without the scroll bar sheet the light bevel colours of the palette show.
    qApp->setStyleSheet(QString());
    QApplication::processEvents();
    // The counterpart to the zero above: the same bar and threshold do find light pixels once the
    // sheet is gone, so that zero comes from the sheet and not from a blind measure.
    EXPECT_GT(LightPixels(bar->grab().toImage()), 0);
    // Puts the sheet back as ApplyAppLook left it, since the application outlives this test.
    qApp->setStyleSheet(ScrollBarStyleSheet);
}

} // namespace
} // namespace HalvaneLauncher
