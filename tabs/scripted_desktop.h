#pragma once

// A desktop for tests: records every box, dialog, menu and URL, and answers from scripts.
// Unscripted boxes are closed as if with Escape (no button), unscripted file dialogs are
// cancelled, dialogs are rejected and menus dismissed.

#include "tabs/desktop.h"

#include <QAction>
#include <QDialog>
#include <QMenu>

#include <deque>
#include <functional>

namespace HalvaneLauncher {

class ScriptedDesktop : public Desktop
{
public:
    struct FileDialogCall
    {
        QString caption;
        QString dir;
        QString filter;
    };

    // Recorded.
    std::vector<Prompt> prompts;
    std::vector<QWidget*> promptParents; // the widget each box opened over
    std::vector<FileDialogCall> fileDialogs;
    std::vector<QString> dialogTitles;
    std::vector<QStringList> menus; // the texts of each menu's actions ("" for separators)
    std::vector<QUrl> openedUrls;

    // Scripts, used front first.
    std::deque<PromptAnswer> answers;
    std::deque<QString> fileNames;             // GetOpenFileName and GetExistingDirectory
    std::deque<QStringList> fileNameLists;     // GetOpenFileNames
    std::function<int(QDialog&)> onDialog;     // inspect or drive a modal dialog
    std::deque<QString> menuChoices;           // text of the action to trigger
    std::function<void(QMenu&)> whileMenuOpen; // runs while a menu is shown, before the choice
    bool openUrlResult = true;

    void AnswerStandard(QMessageBox::StandardButton button) { answers.push_back({button, -1}); }
    void AnswerCustom(int index) { answers.push_back({QMessageBox::NoButton, index}); }

    PromptAnswer Ask(QWidget* parent, const Prompt& prompt) override
    {
        prompts.push_back(prompt);
        promptParents.push_back(parent);
        if (answers.empty())
            return {};
        PromptAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }

    QString GetOpenFileName(QWidget*, const QString& caption, const QString& dir,
                            const QString& filter) override
    {
        fileDialogs.push_back({caption, dir, filter});
        return Next(fileNames);
    }

    QStringList GetOpenFileNames(QWidget*, const QString& caption, const QString& dir,
                                 const QString& filter) override
    {
        fileDialogs.push_back({caption, dir, filter});
        if (fileNameLists.empty())
            return {};
        QStringList names = fileNameLists.front();
        fileNameLists.pop_front();
        return names;
    }

    QString GetExistingDirectory(QWidget*, const QString& caption, const QString& dir) override
    {
        fileDialogs.push_back({caption, dir, {}});
        return Next(fileNames);
    }

    int RunDialog(QDialog& dialog) override
    {
        dialogTitles.push_back(dialog.windowTitle());
        return onDialog ? onDialog(dialog) : static_cast<int>(QDialog::Rejected);
    }

    QAction* RunMenu(QMenu& menu, const QPoint&) override
    {
        QStringList texts;
        for (QAction* action : menu.actions())
            texts << (action->isSeparator() ? QString() : action->text());
        menus.push_back(texts);
        if (whileMenuOpen)
            whileMenuOpen(menu);
        const QString choice = Next(menuChoices);
        for (QAction* action : menu.actions())
            if (!choice.isEmpty() && !action->isSeparator() && action->text() == choice) {
                action->trigger();
                return action;
            }
        return nullptr;
    }

    bool OpenUrl(const QUrl& url) override
    {
        openedUrls.push_back(url);
        return openUrlResult;
    }

private:
    static QString Next(std::deque<QString>& queue)
    {
        if (queue.empty())
            return {};
        QString value = queue.front();
        queue.pop_front();
        return value;
    }
};

} // namespace HalvaneLauncher
