#include "tabs/desktop.h"
#include "tabs/scripted_desktop.h"
#include "tests/support/qt_test_app.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>

namespace HalvaneLauncher {
namespace {

using ::HalvaneLauncher::testing::App;

// Clicks the button with the given text on the message box that is about to open.
void ClickOnNextBox(const QString& text, QString* seenText = nullptr)
{
    QTimer::singleShot(0, [text, seenText] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        if (seenText)
            *seenText = box->text() + "|" + box->informativeText() + "|" + box->windowTitle();
        for (QAbstractButton* button : box->buttons())
            if (button->text().remove('&') == text) {
                button->click();
                return;
            }
        box->reject();
        FAIL() << "no button " << text.toStdString();
    });
}

TEST(SystemDesktop, AskReportsTheClickedStandardOrCustomButton)
{
    App();
    SystemDesktop desktop;
    Prompt prompt;
    prompt.icon = QMessageBox::Warning;
    prompt.title = "Halvane";
    prompt.text = "The game exited with code 1.";
    prompt.informativeText = "The log of this run explains why.";
    prompt.standardButtons = QMessageBox::Close;
    prompt.customButtons = {{"Open Log", QMessageBox::ActionRole}};

    QString seen;
    ClickOnNextBox("Open Log", &seen);
    PromptAnswer answer = desktop.Ask(nullptr, prompt);
    EXPECT_EQ(answer.custom, 0);
    EXPECT_EQ(answer.standard, QMessageBox::NoButton);
    EXPECT_EQ(seen, "The game exited with code 1.|The log of this run explains why.|Halvane");

    ClickOnNextBox("Close");
    answer = desktop.Ask(nullptr, prompt);
    EXPECT_EQ(answer.custom, -1);
    EXPECT_EQ(answer.standard, QMessageBox::Close);

    ClickOnNextBox("Discard");
    EXPECT_EQ(desktop.Question(nullptr, "Halvane", "Save your changed settings before closing?",
                               QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel),
              QMessageBox::Discard);
}

TEST(ScopedDesktop, InstallsAndRestores)
{
    ScriptedDesktop outer;
    ScriptedDesktop inner;
    Desktop* system = &ActiveDesktop();
    {
        ScopedDesktop first(outer);
        EXPECT_EQ(&ActiveDesktop(), &outer);
        {
            ScopedDesktop second(inner);
            EXPECT_EQ(&ActiveDesktop(), &inner);
        }
        EXPECT_EQ(&ActiveDesktop(), &outer);
    }
    EXPECT_EQ(&ActiveDesktop(), system);
}

} // namespace
} // namespace HalvaneLauncher
