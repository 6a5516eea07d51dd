#pragma once

// Everything that needs a person at the screen or the desktop around the launcher goes through
// one small interface: modal message boxes and questions, file dialogs, modal dialogs and menus,
// and opening URLs, files and folders. The launcher uses the system implementation; tests install
// a scripted one, so no box ever waits for a click and nothing is handed to the desktop.

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <vector>

class QAction;
class QDialog;
class QMenu;
class QPoint;
class QWidget;

namespace HalvaneLauncher {

// A button of our own text on a message box.
struct PromptButton
{
    QString text;
    QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
};

// One modal message box.
struct Prompt
{
    QMessageBox::Icon icon = QMessageBox::Information;
    QString title;
    QString text;
    QString informativeText;
    QMessageBox::StandardButtons standardButtons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    std::vector<PromptButton> customButtons;
    // Shown on request in a scrolling area under the box: the long part of a report.
    QString detailedText;
};

// What closed a message box: a standard button, or the index of a custom button (else -1).
struct PromptAnswer
{
    QMessageBox::StandardButton standard = QMessageBox::NoButton;
    int custom = -1;
};

class Desktop
{
public:
    virtual ~Desktop();

    virtual PromptAnswer Ask(QWidget* parent, const Prompt& prompt) = 0;
    // Empty when cancelled.
    virtual QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                                    const QString& filter) = 0;
    virtual QStringList GetOpenFileNames(QWidget* parent, const QString& caption, const QString& dir,
                                         const QString& filter) = 0;
    virtual QString GetExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) = 0;
    // Runs a modal dialog and returns its result code (QDialog::Accepted / Rejected).
    virtual int RunDialog(QDialog& dialog) = 0;
    // Shows a popup menu modally at a global position; the triggered action or null.
    virtual QAction* RunMenu(QMenu& menu, const QPoint& globalPos) = 0;
    // Hands a URL (web link, local file or folder) to the desktop.
    virtual bool OpenUrl(const QUrl& url) = 0;

    // Shorthands over Ask.
    void Inform(QWidget* parent, const QString& title, const QString& text);
    void Warn(QWidget* parent, const QString& title, const QString& text);
    void Critical(QWidget* parent, const QString& title, const QString& text);
    QMessageBox::StandardButton Question(QWidget* parent, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
};

// The real desktop: QMessageBox, QFileDialog, exec() and QDesktopServices. A box never outgrows
// the screen: a text of more lines than a box can show shows its start, and the whole of it
// goes to the box's details.
class SystemDesktop final : public Desktop
{
public:
    PromptAnswer Ask(QWidget* parent, const Prompt& prompt) override;
    QString GetOpenFileName(QWidget* parent, const QString& caption, const QString& dir,
                            const QString& filter) override;
    QStringList GetOpenFileNames(QWidget* parent, const QString& caption, const QString& dir,
                                 const QString& filter) override;
    QString GetExistingDirectory(QWidget* parent, const QString& caption, const QString& dir) override;
    int RunDialog(QDialog& dialog) override;
    QAction* RunMenu(QMenu& menu, const QPoint& globalPos) override;
    bool OpenUrl(const QUrl& url) override;
};

// The desktop that code without an injected one uses (the free folder functions, dialogs built
// by tabs). The system desktop unless a test has installed another.
Desktop& ActiveDesktop();

// Installs a desktop for the life of the object and puts the previous one back afterwards.
class ScopedDesktop
{
public:
    explicit ScopedDesktop(Desktop& desktop);
    ~ScopedDesktop();
    ScopedDesktop(const ScopedDesktop&) = delete;
    ScopedDesktop& operator=(const ScopedDesktop&) = delete;

private:
    Desktop* previous;
};

} // namespace HalvaneLauncher
