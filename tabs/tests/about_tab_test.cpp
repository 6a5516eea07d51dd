/*
 * Checks the label helpers on their own, then the whole About page built through the shared
 * fixture. Most text is compared after its markup is rendered to plain text, and paths also lose
 * the marks that let them wrap, so the expected strings are what a reader sees. Tests that need
 * another user folder replace `env` before Build, since the page registers no reload hook that
 * could refresh its text later.
 */
#include "tabs/about_labels.h"
#include "tabs/tab_builders.h"
#include "tabs/wrappable_text.h"
#include "tabs/tests/tab_fixture.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <QRegularExpression>
#include <QTextDocument>
#include <QVBoxLayout>

namespace HalvaneLauncher::testing {
namespace {

// Rendering decodes entities and puts list items and <br> parts on lines of their own, so "a &amp;
// b" comes back as "a & b".
QString Plain(const QString& html)
{
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText();
}

TEST(AboutLabels, BulletListEscapesEveryItem)
{
    App();
    const QString html = MakeBulletList({"Game Options > Open", "a & b", "<b>not bold</b>"});
    EXPECT_TRUE(
        html.startsWith("<ul style=\"margin: 0; padding-left: 22px;\"><li style=\"margin-bottom: 6px;\">"));
    EXPECT_TRUE(html.endsWith("</li></ul>"));
    EXPECT_TRUE(html.contains("Game Options &gt; Open"));
    EXPECT_TRUE(html.contains("a &amp; b"));
    // The third item carries its own tags; a raw <b> here would mean the item was taken as markup.
    EXPECT_FALSE(html.contains("<b>"));
    EXPECT_EQ(Plain(html).split('\n'), QStringList({"Game Options > Open", "a & b", "<b>not bold</b>"}));
    // An empty list still yields the outer element, with no items in it.
    EXPECT_EQ(MakeBulletList({}), "<ul style=\"margin: 0; padding-left: 22px;\"></ul>");
}

TEST(AboutLabels, CreditEntryEscapesAndPutsOneNamePerLine)
{
    App();
    struct CreditCase
    {
        QString role;
        QString names;
        QString html;
    };
    // The last case has text that looks like placeholders. Filling a template with one arg() call
    // after another would replace the %2 of the role with the names, so both must come out as
    // given.
    const CreditCase cases[] = {
        {"Launcher", "The project's contributors", "<b>Launcher</b><br>The project's contributors"},
        {"Art & <design>", "first\nsecond", "<b>Art &amp; &lt;design&gt;</b><br>first<br>second"},
        {"%2", "%1", "<b>%2</b><br>%1"},
    };
    for (const CreditCase& c : cases) {
        // A new host for each case keeps the count of two layout items exact.
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        AddCreditEntry(layout, c.role, c.names);
        ASSERT_EQ(layout->count(), 2); // the label, then the spacing
        auto* label = qobject_cast<QLabel*>(layout->itemAt(0)->widget());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text().toStdString(), c.html.toStdString());
        EXPECT_EQ(label->textFormat(), Qt::RichText);
        EXPECT_NE(layout->itemAt(1)->spacerItem(), nullptr);
    }
}

TEST(AboutLabels, InfoLabelIsSelectableRichTextAndMutedOnRequest)
{
    App();
    // The labels are made without a parent, so the test has to own them.
    std::unique_ptr<QLabel> plain(MakeInfoLabel("x", false));
    std::unique_ptr<QLabel> muted(MakeInfoLabel("y", true));
    EXPECT_EQ(plain->textInteractionFlags(), Qt::TextSelectableByMouse);
    EXPECT_TRUE(plain->wordWrap());
    EXPECT_EQ(plain->textFormat(), Qt::RichText);
    EXPECT_TRUE(plain->objectName().isEmpty());
    EXPECT_EQ(muted->objectName(), "HalvaneMuted");
}

class AboutTab : public TabFixture
{
};

// Put into rich text unescaped, "<saves>" would be read as a tag and vanish, and the comparison
// with the native path would find no label.
TEST_F(AboutTab, UserFolderWithMarkupCharactersShowsLiterally)
{
    LauncherEnvInputs inputs = PathsIn(temp.path());
    inputs.userDir = (temp.path() + "/Tom & Jerry <saves>").toStdString();
    env = LauncherEnv(inputs);
    Build(BuildAboutTab);
    bool found = false;
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (TextWithoutBreaks(Plain(label->text())) == "User folder: " + QDir::toNativeSeparators(env.userDir))
            found = true;
    }
    EXPECT_TRUE(found);
}

// A user folder without a blank in it wraps inside the page instead of widening it past the
// window, and a copy of it is the path itself.
TEST_F(AboutTab, ALongUserFolderWrapsInsideThePageAndCopiesWhole)
{
    // The run of 300 letters is far wider than the 700 pixel page and offers no natural place to
    // break, so only added break marks let it wrap.
    const QString deep = temp.path() + "/" + QString(12, 'x') + "/" + QString(300, 'y') + "/saves";
    LauncherEnvInputs inputs = PathsIn(temp.path());
    inputs.userDir = deep.toStdString();
    env = LauncherEnv(inputs);
    Build(BuildAboutTab);
    tabs->resize(700, 600);
    window.show();
    // The widths below are settled only once the pending show and layout events have run.
    QApplication::processEvents();
    auto* scroll = tabs->widget(0)->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // Checks both the width the page was given and the least it asks for. A larger minimum would
    // make the scroll area scroll sideways.
    EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
    EXPECT_LE(scroll->widget()->minimumSizeHint().width(), scroll->viewport()->width());

    QLabel* folder = nullptr;
    for (QLabel* label : window.findChildren<QLabel*>())
        if (Plain(label->text()).startsWith("User folder: "))
            folder = label;
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(TextWithoutBreaks(Plain(folder->text())), "User folder: " + QDir::toNativeSeparators(deep));
    // What the player copies is the path, without the marks that let it wrap.
    folder->setFocus();
    // The length is counted on the rendered text, with the wrap marks and without the markup,
    // because selection positions refer to that text.
    folder->setSelection(0, int(Plain(folder->text()).size()));
    const std::string whole = ("User folder: " + QDir::toNativeSeparators(deep)).toStdString();
    // Emptied first, so that the text compared below can only come from this copy.
    QApplication::clipboard()->clear();
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(folder, &copy);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), whole);
    // The same through the label's menu: Select All, then Copy.
    QApplication::clipboard()->clear();
    // Drops the selection left from the key test, so that Select All has to make its own.
    folder->setSelection(0, 0);
    for (const QString& choice : {QString("Select All"), QString("&Copy")}) {
        // Queued before the event is sent: the timer fires while the menu is open and sendEvent
        // has not yet returned. Closing the menu then lets sendEvent finish before the next
        // choice.
        QTimer::singleShot(0, [choice] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            for (QAction* action : menu->actions())
                if (action->text() == choice)
                    action->trigger();
            menu->close();
        });
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(2, 2), folder->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(folder, &menuEvent);
    }
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), whole);
}

TEST_F(AboutTab, EveryTextIsSelectableAndTheHintsKeepTheirSigns)
{
    Build(BuildAboutTab);
    EXPECT_EQ(tabs->tabText(0), "About");
    int infoLabels = 0;
    bool hintFound = false;
    // Takes in all labels of the window, headings included, so a label added to this page without
    // mouse selection fails here.
    for (QLabel* label : window.findChildren<QLabel*>()) {
        ++infoLabels;
        EXPECT_EQ(label->textInteractionFlags(), Qt::TextSelectableByMouse) << label->text().toStdString();
        hintFound = hintFound || Plain(label->text()).contains("Game Options > Open Memory Card Folder");
    }
    EXPECT_GE(infoLabels, 15);
    EXPECT_TRUE(hintFound);
    EXPECT_EQ(notifications, 0);
    EXPECT_TRUE(context.reloadHooks.empty());
}

TEST_F(AboutTab, SectionsAndFixedLinesComeInOrder)
{
    Build(BuildAboutTab);
    QStringList sections;
    QStringList lines;
    for (const QString& row : PageRows()) {
        // PageRows marks a heading with "# ", which mid(2) cuts off.
        if (row.startsWith("# "))
            sections << row.mid(2);
        else
            lines << TextWithoutBreaks(Plain(row)); // a path's break opportunities are not read
    }
    EXPECT_EQ(sections, QStringList({"Halvane", "Useful Information", "Links", "Credits", "Native Port"}));
    const QString version = "Version: 2.0.0-beta.8";
    const QString supported = "Supported game: Metroid Prime USA 1.00/1.01/1.02 (GM8E01) or PAL (GM8P01, "
                              "experimental), PAL revision 0";
    const QString folder = "User folder: " + QDir::toNativeSeparators(env.userDir);
    // Stops the test before the indexing below could run past the end of a short list.
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines[1], version);
    // The revision differs from build to build, so only its form is checked: twelve lower-case
    // hexadecimal digits.
    EXPECT_TRUE(QRegularExpression("^Build: revision [0-9a-f]{12}$").match(lines[2]).hasMatch())
        << lines[2].toStdString();
    EXPECT_EQ(lines[3], supported);
    EXPECT_EQ(lines[4], folder);
    // Seven credits, each a role over its names.
    int credits = 0;
    // Looks at the raw markup, because a credit is known by its role in bold at the very start.
    for (QLabel* label : window.findChildren<QLabel*>())
        credits += label->text().startsWith("<b>") ? 1 : 0;
    EXPECT_EQ(credits, 7);
}

TEST_F(AboutTab, LinkButtonsOpenTheirAddresses)
{
    Build(BuildAboutTab);
    const QList<QPushButton*> buttons = window.findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 4);
    for (QPushButton* button : buttons) {
        // Cleared for each button, so that the size check proves one click opens exactly one
        // address. The scripted desktop only records it.
        desktop.openedUrls.clear();
        button->click();
        ASSERT_EQ(desktop.openedUrls.size(), 1u);
        EXPECT_TRUE(desktop.openedUrls[0].isValid());
        EXPECT_EQ(desktop.openedUrls[0].scheme(), "https");
    }
}

} // namespace
} // namespace HalvaneLauncher::testing
