#include "tabs/desktop.h"

#include "tabs/screen_fit.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>

namespace HalvaneLauncher {

namespace {

// What a box shows before it would outgrow a small screen (1366 x 768 at 125 % above a
// taskbar), in lines as the box wraps them, and never more than two thirds of the screen's height.
constexpr int kMostShownLines = 20;
// A line never holds more characters than this, whatever the font: what lies past that many
// lines of it is cut unmeasured, so that a megabyte of text costs no more than a page.
constexpr qsizetype kMostCharactersPerLine = 250;

// How the box's labels wrap: at the narrowest width a box takes for a long text (Qt's own rule:
// half the screen, at most 500 pixels) less its icon, in the label's own font.
struct BoxLines
{
    QFont font;
    qreal width = 0;
    int most = kMostShownLines;
};

BoxLines LinesOf(const QMessageBox& box)
{
    BoxLines lines;
    const QLabel* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    lines.font = label ? label->font() : box.font();
    const QSize room = ScreenRoom(box);
    const int icon = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
    lines.width = std::max(std::min(room.width() / 2, 500) - 2 * icon - 24, 80);
    const int lineHeight = std::max(QFontMetrics(lines.font).lineSpacing(), 1);
    lines.most = std::clamp(room.height() * 2 / 3 / lineHeight, 3, kMostShownLines);
    return lines;
}

// The start of `text` that a box can show within `linesLeft` (which it uses up), with "…"
// where it was cut; `cut` says whether it was.
QString ShownPart(const QString& text, const BoxLines& box, int& linesLeft, bool& cut)
{
    const qsizetype measured = std::min(text.size(), qsizetype(linesLeft) * kMostCharactersPerLine);
    QTextOption wrapping;
    wrapping.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    qsizetype end = 0;
    int used = 0;
    while (end < measured && used < linesLeft) {
        qsizetype paragraphEnd = text.indexOf(u'\n', end);
        if (paragraphEnd < 0 || paragraphEnd > measured)
            paragraphEnd = measured;
        QTextLayout layout(text.mid(end, paragraphEnd - end), box.font);
        layout.setTextOption(wrapping);
        layout.beginLayout();
        qsizetype shown = 0;
        for (QTextLine line = layout.createLine(); line.isValid() && used < linesLeft; line = layout.createLine()) {
            line.setLineWidth(box.width);
            shown = line.textStart() + line.textLength();
            ++used;
        }
        layout.endLayout();
        if (end + shown < paragraphEnd) {
            end += shown;
            break;
        }
        end = paragraphEnd;
        if (end < text.size() && text.at(end) == u'\n') {
            if (used >= linesLeft)
                break;
            ++end;
            if (end == text.size())
                ++used;
        }
    }
    linesLeft -= std::min(used, linesLeft);
    cut = end < text.size();
    if (!cut)
        return text;
    // Never half a character, nor a line end before the mark.
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    if (end > 0 && text.at(end - 1) == u'\n')
        --end;
    return text.left(end) + QStringLiteral("\n") + QChar(0x2026);
}

Desktop*& InstalledDesktop()
{
    static Desktop* installed = nullptr;
    return installed;
}

} // namespace

Desktop::~Desktop() = default;

void Desktop::Inform(QWidget* parent, const QString& title, const QString& text)
{
    Ask(parent, Prompt{QMessageBox::Information, title, text, {}, QMessageBox::Ok, QMessageBox::Ok, {}, {}});
}

void Desktop::Warn(QWidget* parent, const QString& title, const QString& text)
{
    Ask(parent, Prompt{QMessageBox::Warning, title, text, {}, QMessageBox::Ok, QMessageBox::Ok, {}, {}});
}

void Desktop::Critical(QWidget* parent, const QString& title, const QString& text)
{
    Ask(parent, Prompt{QMessageBox::Critical, title, text, {}, QMessageBox::Ok, QMessageBox::Ok, {}, {}});
}

QMessageBox::StandardButton Desktop::Question(QWidget* parent, const QString& title, const QString& text,
                                              QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton defaultButton)
{
    return Ask(parent, Prompt{QMessageBox::Question, title, text, {}, buttons, defaultButton, {}, {}}).standard;
}

PromptAnswer SystemDesktop::Ask(QWidget* parent, const Prompt& prompt)
{
    bool textCut = false;
    bool informativeCut = false;
    QMessageBox box(prompt.icon, prompt.title, QString(), prompt.standardButtons, parent);
    const BoxLines lines = LinesOf(box);
    int linesLeft = lines.most;
    box.setText(ShownPart(prompt.text, lines, linesLeft, textCut));
    if (!prompt.informativeText.isEmpty())
        box.setInformativeText(ShownPart(prompt.informativeText, lines, linesLeft, informativeCut));
    QStringList details;
    if (textCut || informativeCut) {
        details << prompt.text;
        if (!prompt.informativeText.isEmpty())
            details << prompt.informativeText;
    }
    if (!prompt.detailedText.isEmpty())
        details << prompt.detailedText;
    if (!details.isEmpty())
        box.setDetailedText(details.join(QStringLiteral("\n\n")));
    std::vector<QPushButton*> custom;
    for (const PromptButton& button : prompt.customButtons)
        custom.push_back(box.addButton(button.text, button.role));
    if (prompt.defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(prompt.defaultButton);
    box.exec();

    PromptAnswer answer;
    QAbstractButton* clicked = box.clickedButton();
    for (size_t i = 0; i < custom.size(); ++i)
        if (clicked == custom[i])
            answer.custom = static_cast<int>(i);
    if (answer.custom < 0 && clicked)
        answer.standard = box.standardButton(clicked);
    return answer;
}

QString SystemDesktop::GetOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                       const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QStringList SystemDesktop::GetOpenFileNames(QWidget* parent, const QString& caption, const QString& dir,
                                            const QString& filter)
{
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}

QString SystemDesktop::GetExistingDirectory(QWidget* parent, const QString& caption, const QString& dir)
{
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

int SystemDesktop::RunDialog(QDialog& dialog)
{
    return dialog.exec();
}

QAction* SystemDesktop::RunMenu(QMenu& menu, const QPoint& globalPos)
{
    return menu.exec(globalPos);
}

bool SystemDesktop::OpenUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

Desktop& ActiveDesktop()
{
    static SystemDesktop system;
    Desktop* installed = InstalledDesktop();
    return installed ? *installed : system;
}

ScopedDesktop::ScopedDesktop(Desktop& desktop) : previous(InstalledDesktop())
{
    InstalledDesktop() = &desktop;
}

ScopedDesktop::~ScopedDesktop()
{
    InstalledDesktop() = previous;
}

} // namespace HalvaneLauncher
