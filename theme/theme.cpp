/*
 * Defines the launcher's look as style-sheet strings and a palette, with the functions that put
 * them on the application or on one widget. The sheets are built at program start, in the order
 * they stand here. ApplyAppLook sets the style, the palette and the scroll bar sheet; StyleButton
 * and SetStyleName then work on single widgets. The icon is read at the first call of LauncherIcon
 * and kept in a pointer shared by later calls, until the application's end releases it.
 */
#include "theme/theme.h"

#include <QApplication>
#include <QColor>
#include <QImageReader>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>

namespace HalvaneLauncher {

namespace {

// The focus rule stands last because, of rules equally specific, Qt takes the later: a button both
// hovered and focused gets the focus border but keeps the hover background, which the focus rule
// does not set. Its padding shrinks as the border grows, 1 + 4 = 2 + 3 down and 1 + 12 = 2 + 11
// across, so the text stays in place.
QString BuildButtonStyleSheet()
{
    return QStringLiteral("QPushButton {\n"
                          "    background-color: #242a33;\n"
                          "    border: 1px solid #343c49;\n"
                          "    border-radius: 4px;\n"
                          "    color: #edf0f4;\n"
                          "    min-height: 24px;\n"
                          "    padding: 4px 12px;\n"
                          "}\n"
                          "QPushButton:hover {\n"
                          "    background-color: #2d3440;\n"
                          "    border-color: #c2802e;\n"
                          "    color: #ffffff;\n"
                          "}\n"
                          "QPushButton:pressed {\n"
                          "    background-color: #303844;\n"
                          "    border-color: #c2802e;\n"
                          "    color: #c2802e;\n"
                          "}\n"
                          "QPushButton:disabled {\n"
                          "    background-color: #1f2126;\n"
                          "    border-color: #1f2126;\n"
                          "    color: #666d76;\n"
                          "}\n"
                          // The keyboard's mark, apart from the hover border by its width.
                          "QPushButton:focus {\n"
                          "    border: 2px solid #f0a12a;\n"
                          "    padding: 3px 11px;\n"
                          "}\n");
}

} // namespace

// The "#Halvane..." selectors match object names, which SetStyleName can switch. The rules near
// the end add to earlier ones for the same widgets. The transparent groove border comes after the
// groove's focus rule yet does not cancel it, since the extra ":focus" makes that rule more
// specific. The groove with its border takes 22 + 1 + 1 = 24 px, within the slider's 26. A focused
// button keeps its size: 1 + 5 = 2 + 4 and 1 + 10 = 2 + 9.
const QString AppStyleSheet = QStringLiteral(
    "QWidget { background: #101215; color: #edf0f4; font-family: Consolas, monospace; font-size: 12px; }\n"
    "QFrame#HalvanePanel, QTabWidget::pane { background: #121519; border: 1px solid #353a43; border-radius: "
    "5px; "
    "}\n"
    "QLabel#HalvaneTitle, QLabel#HalvaneSection { color: #f0a12a; }\n"
    "QLabel#HalvaneNotice { color: #f0a12a; font-size: 14px; font-weight: bold; }\n"
    "QLabel#HalvaneMuted { color: #858b94; }\n"
    "QLabel#HalvaneTag { color: #6d737c; font-style: italic; }\n"
    "QLabel#HalvaneBad { color: #ff5b45; }\n"
    "QLabel#HalvaneGood { color: #38d86f; }\n"
    "QPushButton { background: #242a33; border: 1px solid #242a33; border-radius: 4px; color: #edf0f4; "
    "padding: 5px "
    "10px; }\n"
    "QPushButton:hover { background: #2d3440; border-color: #3b4553; }\n"
    "QPushButton:pressed { background: #303844; border-color: #c2802e; color: #f0a12a; }\n"
    "QPushButton:disabled { color: #666d76; }\n"
    "QTabBar::tab { background: #20262d; color: #edf0f4; padding: 5px 12px; border-top-left-radius: 4px; "
    "border-top-right-radius: 4px; margin-right: 2px; }\n"
    "QTabBar::tab:selected { background: #34404b; }\n"
    "QTabBar::tab:hover { background: #2b333d; }\n"
    "QCheckBox::indicator { width: 18px; height: 18px; border-radius: 4px; background: #242a33; }\n"
    "QCheckBox::indicator:checked { background: #d38a2d; }\n"
    "QRadioButton::indicator { width: 18px; height: 18px; border-radius: 9px; background: #20242b; }\n"
    "QRadioButton::indicator:checked { background: #f0a12a; }\n"
    "QSlider::groove:horizontal { height: 22px; border-radius: 4px; background: #202329; }\n"
    "QSlider::handle:horizontal { width: 12px; margin: 2px 0; border-radius: 5px; background: #d38a2d; }\n"
    "QDoubleSpinBox { background: #202329; border: 1px solid #202329; color: #edf0f4; border-radius: 4px; "
    "padding: 4px; }\n"
    "QScrollArea { border: 1px solid #353a43; border-radius: 5px; background: #121519; }\n"
    // The keyboard's place on the tab bar, a scrolling page and a slider, which show no mark of their own.
    "QTabBar::tab:focus { color: #f0a12a; text-decoration: underline; }\n"
    "QScrollArea:focus { border-color: #c2802e; }\n"
    "QSlider::groove:horizontal:focus { border: 1px solid #c2802e; }\n"
    // Marks that stand out 3 : 1 from what lies around them. A mark takes the place of a border
    // as wide as itself, so that nothing moves when the keyboard arrives.
    "QPushButton:focus { border: 2px solid #f0a12a; padding: 4px 9px; }\n"
    "QCheckBox, QRadioButton { border: 1px solid transparent; border-radius: 4px; }\n"
    "QCheckBox:focus, QRadioButton:focus { border-color: #f0a12a; }\n"
    // Tall enough for the whole groove, so that the groove's mark is not cut away.
    "QSlider { min-height: 26px; }\n"
    "QSlider::groove:horizontal { border: 1px solid transparent; }\n"
    "QTabBar::tab { border-bottom: 2px solid transparent; }\n"
    "QTabBar::tab:focus { border-bottom-color: #f0a12a; }\n"
    "QTextEdit, QPlainTextEdit { border: 1px solid #353a43; }\n"
    "QTextEdit:focus, QPlainTextEdit:focus { border-color: #f0a12a; }\n");

// Must stay above PrimaryButtonStyleSheet, which reads it during start-up: constants in one file
// are initialised in the order of their definitions.
const QString ButtonStyleSheet = BuildButtonStyleSheet();

// The added rule names no state, so it changes only the resting colours; the hover, pressed,
// disabled and focus rules are more specific and still win, though they stand earlier. It sets the
// border's colour alone and so keeps the 1 px solid line.
const QString PrimaryButtonStyleSheet = ButtonStyleSheet + QStringLiteral("QPushButton {\n"
                                                                          "    background-color: #263342;\n"
                                                                          "    border-color: #3e4c5f;\n"
                                                                          "}\n");

// A 12 px bar less the handle's two 2 px margins leaves a handle 8 px thick, and a radius of 4 px,
// half of that, rounds its ends fully. The minimum length keeps the handle easy to grab on a very
// long page. The line buttons are given no size, which removes the arrows.
const QString ScrollBarStyleSheet = QStringLiteral(
    "QScrollBar:vertical { width: 12px; margin: 0; }\n"
    "QScrollBar:horizontal { height: 12px; margin: 0; }\n"
    "QScrollBar::handle:vertical { background: #353a43; border-radius: 4px; min-height: 24px; margin: 2px; "
    "}\n"
    "QScrollBar::handle:horizontal { background: #353a43; border-radius: 4px; min-width: 24px; margin: 2px; "
    "}\n"
    "QScrollBar::handle:hover { background: #4a525e; }\n"
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }\n"
    "QScrollBar::add-page, QScrollBar::sub-page { background: none; }\n");

QString LauncherVersion()
{
    return QStringLiteral("2.0.0-beta.8");
}

// Works on its own copy of the palette. Roles that are not in the table keep the colours the
// caller passed in.
QPalette MakeDarkPalette(QPalette palette)
{
    const struct
    {
        QPalette::ColorRole role;
        QColor color;
    } roles[] = {
        {QPalette::Window, QColor(19, 21, 24)},
        {QPalette::WindowText, QColor(218, 222, 226)},
        {QPalette::Base, QColor(19, 21, 24)},
        {QPalette::AlternateBase, QColor(31, 33, 38)},
        {QPalette::PlaceholderText, QColor(125, 132, 139)},
        {QPalette::Text, QColor(218, 222, 226)},
        {QPalette::Button, QColor(31, 33, 38)},
        {QPalette::ButtonText, QColor(238, 241, 244)},
        {QPalette::BrightText, QColor(194, 128, 46)},
        {QPalette::Highlight, QColor(194, 128, 46)},
        {QPalette::HighlightedText, QColor(19, 21, 24)},
        {QPalette::Link, QColor(194, 128, 46)},
        {QPalette::LinkVisited, QColor(194, 128, 46)},
    };
    // QPalette::All covers the active, inactive and disabled groups alike, so by the palette alone
    // disabled text looks the same as enabled text; a dimmed look has to come from a sheet's
    // ":disabled" rule.
    for (const auto& entry : roles)
        palette.setBrush(QPalette::All, entry.role, QBrush(entry.color, Qt::SolidPattern));
    return palette;
}

void ApplyAppLook()
{
    // The application takes ownership of the style object, so it is not deleted here.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Read after the style is set, so that the roles MakeDarkPalette leaves alone come from the
    // palette in force under Fusion.
    QApplication::setPalette(MakeDarkPalette(QApplication::palette()));
    qApp->setStyleSheet(ScrollBarStyleSheet);
}

namespace {
// The ":/" prefix names a resource built into the program, not a file on the disk.
const char* const kIconFile = ":/Halvane.png";
// Null until the first read and again after the release. A pointer rather than a static object,
// because pixmaps must not outlive the GUI application, and a static would be destroyed only after
// main returns.
QIcon* sharedIcon = nullptr;

// Called by Qt while the application object is being destroyed. With the pointer back at null, a
// later LauncherIcon call would read the icon anew instead of copying a deleted one.
void ReleaseIcon()
{
    delete sharedIcon;
    sharedIcon = nullptr;
}
} // namespace

// Read on the GUI thread only. Decoding loads Qt's image-format plugins, which leaves per-thread
// state of Qt's on the thread that does it; with the mingw runtime, its clean-up reads memory
// already freed when a worker thread ends, and the process then hung in its own end.
QIcon LauncherIcon()
{
    if (!sharedIcon) {
        // Read as the PNG it is: a format left to be guessed loads every image plugin first.
        QImageReader reader(QString::fromLatin1(kIconFile), QByteArrayLiteral("png"));
        // Naming the format is not enough by itself: with detection left on, the reader may still
        // go on to try others.
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        // If the decoding fails, the icon is made from the path instead, which leaves the loading
        // to Qt. Either way the pointer is set, so a failed read is not repeated at each call.
        sharedIcon = image.isNull() ? new QIcon(QString::fromLatin1(kIconFile)) : new QIcon(QPixmap::fromImage(image));
        // Inside the branch, so the release is registered once for each icon made, not once for
        // each call.
        qAddPostRoutine(&ReleaseIcon);
    }
    // The copy shares its data with the stored icon, so handing it out costs little.
    return *sharedIcon;
}

// A sheet set on the button itself takes precedence over those of its parents and the application.
// It also replaces the button's previous sheet, so a second call can switch between primary and
// plain.
void StyleButton(QPushButton* button, bool primary)
{
    button->setFlat(true);
    button->setStyleSheet(primary ? PrimaryButtonStyleSheet : ButtonStyleSheet);
}

void SetStyleName(QWidget* widget, const QString& objectName)
{
    widget->setObjectName(objectName);
    // Name selectors are matched when a widget is polished, so the new name must be set first.
    // Under AppStyleSheet, going from "HalvaneMuted" to "HalvaneBad" then turns the text from
    // #858b94 to #ff5b45.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

} // namespace HalvaneLauncher
