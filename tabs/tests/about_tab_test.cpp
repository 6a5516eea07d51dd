#include "tabs/about_labels.h"
#include "tabs/tab_builders.h"
#include "tabs/tests/tab_fixture.h"

#include <QRegularExpression>
#include <QTextDocument>
#include <QVBoxLayout>

namespace HalvaneLauncher::testing {
namespace {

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
    EXPECT_FALSE(html.contains("<b>"));
    EXPECT_EQ(Plain(html).split('\n'), QStringList({"Game Options > Open", "a & b", "<b>not bold</b>"}));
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
    const CreditCase cases[] = {
        {"Launcher", "The project's contributors", "<b>Launcher</b><br>The project's contributors"},
        {"Art & <design>", "first\nsecond", "<b>Art &amp; &lt;design&gt;</b><br>first<br>second"},
        {"%2", "%1", "<b>%2</b><br>%1"},
    };
    for (const CreditCase& c : cases) {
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

TEST_F(AboutTab, UserFolderWithMarkupCharactersShowsLiterally)
{
    LauncherEnvInputs inputs = PathsIn(temp.path());
    inputs.userDir = (temp.path() + "/Tom & Jerry <saves>").toStdString();
    env = LauncherEnv(inputs);
    Build(BuildAboutTab);
    bool found = false;
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (Plain(label->text()) == "User folder: " + QDir::toNativeSeparators(env.userDir))
            found = true;
    }
    EXPECT_TRUE(found);
}

TEST_F(AboutTab, EveryTextIsSelectableAndTheHintsKeepTheirSigns)
{
    Build(BuildAboutTab);
    EXPECT_EQ(tabs->tabText(0), "About");
    int infoLabels = 0;
    bool hintFound = false;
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
        if (row.startsWith("# "))
            sections << row.mid(2);
        else
            lines << Plain(row);
    }
    EXPECT_EQ(sections, QStringList({"Halvane", "Useful Information", "Links", "Credits", "Native Port"}));
    const QString version = "Version: 2.0.0-beta.8";
    const QString supported = "Supported game: Metroid Prime USA 1.00/1.01/1.02 (GM8E01) or PAL (GM8P01, "
                              "experimental), PAL revision 0";
    const QString folder = "User folder: " + QDir::toNativeSeparators(env.userDir);
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines[1], version);
    EXPECT_TRUE(QRegularExpression("^Build: revision [0-9a-f]{12}$").match(lines[2]).hasMatch())
        << lines[2].toStdString();
    EXPECT_EQ(lines[3], supported);
    EXPECT_EQ(lines[4], folder);
    // Seven credits, each a role over its names.
    int credits = 0;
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
        desktop.openedUrls.clear();
        button->click();
        ASSERT_EQ(desktop.openedUrls.size(), 1u);
        EXPECT_TRUE(desktop.openedUrls[0].isValid());
        EXPECT_EQ(desktop.openedUrls[0].scheme(), "https");
    }
}

} // namespace
} // namespace HalvaneLauncher::testing
