#include "tabs/desktop.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMenu>
#include <QPushButton>

#include <algorithm>

namespace HalvaneLauncher {

namespace {

// What a box shows before it would outgrow a small screen (1366 x 768 at 125 % above a
// taskbar), in lines as the box wraps them: a line of text takes one more for every
// kWrappedLineLength characters it holds.
constexpr int kMostShownLines = 20;
constexpr qsizetype kWrappedLineLength = 80;

// The start of `text` that a box can show within `linesLeft` (which it uses up), with "…"
// where it was cut; `cut` says whether it was.
QString ShownPart(const QString& text, int& linesLeft, bool& cut)
{
    qsizetype end = 0;
    qsizetype lineLength = 0;
    int used = 1;
    for (; end < text.size(); ++end) {
        if (text.at(end) == u'\n') {
            lineLength = 0;
            ++used;
        } else if (++lineLength > kWrappedLineLength) {
            lineLength = 1;
            ++used;
        }
        if (used > linesLeft)
            break;
    }
    linesLeft -= std::min(used, linesLeft);
    cut = end < text.size();
    if (!cut)
        return text;
    // Never half a character.
    if (end > 0 && text.at(end - 1).isHighSurrogate())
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
    Ask(parent, Prompt{QMessageBox::Information, title, text, {}, QMessageBox::Ok, QMessageBox::Ok, {}});
}

void Desktop::Warn(QWidget* parent, const QString& title, const QString& text)
{
    Ask(parent, Prompt{QMessageBox::Warning, title, text, {}, QMessageBox::Ok, QMessageBox::Ok, {}});
}

void Desktop::Critical(QWidget* parent, const QString& title, const QString& text)
{
    Ask(parent, Prompt{QMessageBox::Critical, title, text, {}, QMessageBox::Ok, QMessageBox::Ok, {}});
}

QMessageBox::StandardButton Desktop::Question(QWidget* parent, const QString& title, const QString& text,
                                              QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton defaultButton)
{
    return Ask(parent, Prompt{QMessageBox::Question, title, text, {}, buttons, defaultButton, {}}).standard;
}

PromptAnswer SystemDesktop::Ask(QWidget* parent, const Prompt& prompt)
{
    int linesLeft = kMostShownLines;
    bool textCut = false;
    bool informativeCut = false;
    QMessageBox box(prompt.icon, prompt.title, ShownPart(prompt.text, linesLeft, textCut), prompt.standardButtons,
                    parent);
    if (!prompt.informativeText.isEmpty())
        box.setInformativeText(ShownPart(prompt.informativeText, linesLeft, informativeCut));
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
