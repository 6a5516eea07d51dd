#include "tabs/desktop.h"
#include "tabs/scripted_desktop.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/screen_fit_check.h"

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

// Runs `inspect` on the message box that is about to open, then closes it with its OK button.
void InspectNextBox(std::function<void(QMessageBox&)> inspect)
{
    QTimer::singleShot(0, [inspect] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        inspect(*box);
        box->button(QMessageBox::Ok)->click();
    });
}

// A report of hundreds of lines, or of one endless line, shows what fits and keeps the whole of it
// one click away, in a box that stays on the screen with OK in reach.
TEST(SystemDesktop, ABoxNeverOutgrowsTheScreen)
{
    App();
    SystemDesktop desktop;
    QString manyLines = "Imported 300 save files.";
    for (int i = 1; i <= 300; ++i)
        manyLines += QStringLiteral("\nsave %1 went to the card").arg(i);
    const struct
    {
        const char* name;
        QString text;
        QString informative;
        QString details;
        QString shown;
        QString shownInformative;
        QString wholeDetails;
    } cases[] = {
        {"short", "Done.", "", "", "Done.", "", ""},
        {"short with details", "Done.", "", "save 1\nsave 2", "Done.", "", "save 1\nsave 2"},
        {"three hundred lines", manyLines, "", "", manyLines.section('\n', 0, 19) + "\n…", "", manyLines},
        // Cut where the box's font runs out of lines, so at no fixed length.
        {"one endless line", QString(10000, u'x'), "", "", QString(), "", QString(10000, u'x')},
        {"long informative text", "Done.", manyLines, "more",
         "Done.", manyLines.section('\n', 0, 18) + "\n…", "Done.\n\n" + manyLines + "\n\nmore"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Prompt prompt;
        prompt.title = "Halvane";
        prompt.text = c.text;
        prompt.informativeText = c.informative;
        prompt.detailedText = c.details;
        bool seen = false;
        InspectNextBox([&](QMessageBox& box) {
            seen = true;
            if (c.shown.isNull()) {
                EXPECT_TRUE(box.text().endsWith("\n…"));
                EXPECT_GT(box.text().size(), 100);
                EXPECT_TRUE(c.text.startsWith(box.text().chopped(2)));
            } else {
                EXPECT_EQ(box.text(), c.shown);
            }
            EXPECT_EQ(box.informativeText(), c.shownInformative);
            EXPECT_EQ(box.detailedText(), c.wholeDetails);
            // A box takes at most the whole width of a screen up to 1024 pixels wide (Qt's own
            // rule); wider ones leave room for its frame.
            if (box.screen()->availableGeometry().width() > 1024)
                testing::ExpectFitsTheScreen(box, {box.button(QMessageBox::Ok)});
            else
                EXPECT_LE(box.height(), box.screen()->availableGeometry().height() - testing::kFrameHeight);
        });
        EXPECT_EQ(desktop.Ask(nullptr, prompt).standard, QMessageBox::Ok);
        EXPECT_TRUE(seen);
    }
}

// What a box shows is measured in the box's own font at its own width: wide letters, long words
// that wrap early, and paths that only break at their separators take more lines than their
// count of characters suggests.
TEST(SystemDesktop, ABoxOfWideOrHardToWrapTextStaysOnTheScreen)
{
    App();
    SystemDesktop desktop;
    QString words;
    for (int i = 0; i < 200; ++i)
        words += QStringLiteral("C:\\Users\\Player\\Saved%1\\memory-card-folder-of-the-game ").arg(i);
    QString windowsPath = QStringLiteral("C:");
    while (windowsPath.size() < 2000)
        windowsPath += QStringLiteral("\\Folder");
    QString wideLetters;
    for (int i = 0; i < 2000; ++i)
        wideLetters += QChar(0x30D5); // a full-width katakana letter
    QString wideWords;
    for (int i = 0; i < 400; ++i)
        wideWords += QStringLiteral("WWWWWWWWWMMMMMMMMM ");
    const struct
    {
        const char* name;
        QString text;
        QString informative;
    } cases[] = {
        {"paths between blanks", words, ""},
        {"a Windows path of 2,000 characters", "Cannot read file " + windowsPath, "Choose another file."},
        {"full-width letters", wideLetters, ""},
        {"wide letters", wideWords, wideWords},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Prompt prompt;
        prompt.title = "Halvane";
        prompt.text = c.text;
        prompt.informativeText = c.informative;
        bool seen = false;
        InspectNextBox([&](QMessageBox& box) {
            seen = true;
            EXPECT_FALSE(box.detailedText().isEmpty());
            if (box.screen()->availableGeometry().width() > 1024)
                testing::ExpectFitsTheScreen(box, {box.button(QMessageBox::Ok)});
            else
                EXPECT_LE(box.height(), box.screen()->availableGeometry().height() - testing::kFrameHeight);
        });
        EXPECT_EQ(desktop.Ask(nullptr, prompt).standard, QMessageBox::Ok);
        EXPECT_TRUE(seen);
    }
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
