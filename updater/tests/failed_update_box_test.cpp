// The box a failed update leaves for the player, in the real window offscreen: whatever the
// update's log holds (junk, zeros, a flood of short lines, markup), the box shows it as plain
// text in a scrollable, read-only area, in the launcher's font, and stays on the screen.
#include "tabs/desktop.h"
#include "updater/failed_update.h"
#include "updater/failed_update_box.h"
#include "window/tests/window_fixture.h"

#include "tests/support/temp_dir.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <random>

namespace HalvaneLauncher::testing {
namespace {

namespace fs = std::filesystem;

class FailedUpdateBoxTest : public WindowTest
{
};

std::string Junk(size_t size)
{
    std::mt19937 random(26);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

std::string ShortLines(size_t size)
{
    std::string text;
    for (int i = 0; text.size() < size; ++i)
        text += "step " + std::to_string(i) + "\n";
    text.resize(size);
    return text;
}

// The report as a plain text view gives it back: every kind of line end as a line feed, and
// no-break spaces as spaces.
QString AsShown(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (const QChar lineEnd : {QChar(u'\r'), QChar(QChar::LineSeparator), QChar(QChar::ParagraphSeparator)})
        text.replace(lineEnd, u'\n');
    text.replace(QChar(QChar::Nbsp), u' ');
    return text;
}

TEST_F(FailedUpdateBoxTest, ShowsAnyLogAsPlainTextWithinTheScreen)
{
    struct Case
    {
        const char* name;
        std::string log;
        std::optional<bool> scrolls; // none: as the fonts lay it out
        QString shown; // empty: the report with its line ends as a plain text view gives them
    };
    const std::string markup = "<h1>Heading</h1><img src=\"x.png\"><a href=\"https://example.com\">link</a>";
    const std::vector<Case> cases = {
        {"junk", Junk(64 * 1024), true, {}},
        // Whatever the fonts make of NUL, it shows, and so a log of them scrolls.
        {"zeros", std::string(64 * 1024, '\0'), true, QString(64 * 1024, QChar(0x2400))},
        {"control characters", "a\x01" "b\x7f\tc\r\nd\x1b[0m", false,
         QString::fromUtf8("a\u2401b\u2421\tc\nd\u241b[0m")},
        {"65,000 bytes of short lines", ShortLines(65000), true, {}},
        {"more than 64 KiB of short lines", ShortLines(200000), true, {}},
        {"markup", markup, false, {}},
        {"a few lines", "Update checksum mismatch.\n\nUpdate log and backup: /tmp/work\n", false, {}},
        {"a folder name of 300 letters",
         "Update checksum mismatch.\n\nUpdate log and backup: /tmp/work/" + std::string(300, 'w') + "\n", std::nullopt,
         {}},
    };
    Open();
    ASSERT_NE(window->screen(), nullptr);
    const QRect screen = window->screen()->availableGeometry();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        std::ofstream(work.path() / "update.log", std::ios::binary) << c.log;
        const QString report = FailedUpdateReport(Q(work.path()));
        desktop.dialogTitles.clear();
        bool inspected = false;
        desktop.onDialog = [&](QDialog& box) {
            inspected = true;
            auto* area = box.findChild<QPlainTextEdit*>();
            EXPECT_NE(area, nullptr);
            if (!area)
                return static_cast<int>(QDialog::Rejected);
            EXPECT_TRUE(area->isReadOnly());
            const QString shown = area->toPlainText();
            if (!c.shown.isEmpty()) {
                EXPECT_EQ(shown, c.shown);
            } else if (c.log.find_first_of(std::string("\x00\x01\x1b\x7f", 4)) == std::string::npos) {
                EXPECT_EQ(shown, AsShown(report));
            }
            EXPECT_EQ(shown.size(), AsShown(report).size()); // one character shown for each
            // No character that a font may draw as nothing: only tab and line feed of the controls.
            const auto invisible = std::count_if(shown.begin(), shown.end(), [](QChar ch) {
                return (ch.unicode() < 0x20 || ch.unicode() == 0x7F) && ch != u'\t' && ch != u'\n';
            });
            EXPECT_EQ(invisible, 0);
            // Above the log, in the box's own words, what happened and where the folder is;
            // no label holds anything of the log that could be taken for rich text.
            auto* summary = box.findChild<QLabel*>("failedUpdateSummary");
            EXPECT_NE(summary, nullptr);
            if (summary) {
                EXPECT_TRUE(summary->text().startsWith("The last update could not finish."));
                EXPECT_EQ(summary->text().contains("/tmp/work"), c.log.find("/tmp/work") != std::string::npos);
            }
            for (const QLabel* label : box.findChildren<QLabel*>())
                EXPECT_TRUE(label->text().isEmpty() || label->textFormat() == Qt::PlainText)
                    << label->text().toStdString();
            // The launcher's font, as in the main window.
            area->ensurePolished();
            window->runLabel->ensurePolished();
            EXPECT_EQ(area->font().toString(), window->runLabel->font().toString());

            box.show();
            QApplication::processEvents();
            EXPECT_TRUE(screen.contains(box.frameGeometry()))
                << box.frameGeometry().width() << "x" << box.frameGeometry().height();
            auto* buttons = box.findChild<QDialogButtonBox*>();
            EXPECT_NE(buttons, nullptr);
            if (buttons) {
                const QRect ok(buttons->mapToGlobal(QPoint(0, 0)), buttons->size());
                EXPECT_TRUE(screen.contains(ok));
            }
            // The summary wraps within the box however long the folder's name: no line runs past its edge.
            if (summary) {
                QTextLayout lines(summary->text(), summary->font());
                QTextOption wrapping;
                wrapping.setWrapMode(QTextOption::WordWrap); // as a word-wrapped label lays out
                lines.setTextOption(wrapping);
                lines.beginLayout();
                for (QTextLine line = lines.createLine(); line.isValid(); line = lines.createLine()) {
                    line.setLineWidth(summary->contentsRect().width());
                    EXPECT_LE(line.naturalTextWidth(), summary->contentsRect().width());
                }
                lines.endLayout();
            }
            if (c.scrolls) {
                EXPECT_EQ(area->verticalScrollBar()->maximum() > 0, *c.scrolls);
            }
            // Opened at its end, where the outcome stands.
            EXPECT_EQ(area->verticalScrollBar()->value(), area->verticalScrollBar()->maximum());
            box.hide();
            return static_cast<int>(QDialog::Accepted);
        };
        window->ShowFailedUpdate(report);
        EXPECT_TRUE(inspected);
        EXPECT_EQ(desktop.dialogTitles, std::vector<QString>{"Halvane update could not finish"});
        EXPECT_TRUE(desktop.prompts.empty());
    }
    desktop.onDialog = nullptr;
}

// As the player gets it: the real modal box, run by the system desktop, fits the screen with a
// log of 64 KiB of short lines.
TEST_F(FailedUpdateBoxTest, TheRealBoxFitsTheScreen)
{
    Open();
    TempDir work;
    std::ofstream(work.path() / "update.log", std::ios::binary) << ShortLines(64 * 1024);
    QRect shown;
    QRect screen;
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        shown = box->frameGeometry();
        screen = box->screen()->availableGeometry();
        box->close();
    });
    SystemDesktop system;
    ShowFailedUpdateBox(window.get(), system, FailedUpdateReport(Q(work.path())));
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_TRUE(screen.contains(shown)) << shown.width() << "x" << shown.height();
}

// The box counts as seen only when the player ended it: by its button or Escape. A quit of the launcher (the
// end of the session) closes it as well, and the report is then still to be told.
TEST_F(FailedUpdateBoxTest, CountsAsSeenOnlyWhenThePlayerEndedIt)
{
    Open();
    TempDir work;
    std::ofstream(work.path() / "update.log") << "Update checksum mismatch.\n";
    struct Case
    {
        const char* how;
        std::function<void(QWidget*)> end;
        bool seen;
    };
    const std::vector<Case> cases = {
        {"OK",
         [](QWidget* box) { box->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click(); },
         true},
        {"Escape",
         [](QWidget* box) {
             QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(box, &press);
         },
         true},
        {"quit", [](QWidget*) { QCoreApplication::quit(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        bool ran = false;
        // Within the launcher's event loop, as a quit ends every loop.
        std::optional<bool> seen;
        QTimer::singleShot(0, [&] {
            QTimer::singleShot(0, [&] {
                QWidget* box = QApplication::activeModalWidget();
                ASSERT_NE(box, nullptr);
                ran = true;
                c.end(box);
            });
            SystemDesktop system;
            seen = ShowFailedUpdateBox(window.get(), system, FailedUpdateReport(Q(work.path())));
            QCoreApplication::quit();
        });
        QApplication::exec();
        EXPECT_TRUE(ran);
        EXPECT_EQ(seen, c.seen);
    }
}

} // namespace
} // namespace HalvaneLauncher::testing
