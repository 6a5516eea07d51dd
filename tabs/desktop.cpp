#include "tabs/desktop.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMenu>
#include <QPushButton>

namespace HalvaneLauncher {

namespace {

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
    QMessageBox box(prompt.icon, prompt.title, prompt.text, prompt.standardButtons, parent);
    if (!prompt.informativeText.isEmpty())
        box.setInformativeText(prompt.informativeText);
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
