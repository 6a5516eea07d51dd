/*
 * Drives a LauncherWindow against a small install built in a temporary folder, then checks its
 * widgets, its settings files and what it asks of the desktop. Most tests write settings or disc
 * images first and then call Open(), since the window loads its settings and stored disc while it
 * is constructed. Menus, file pickers, dialogs and prompts go to a ScriptedDesktop, which takes
 * its answers from lists or callbacks set beforehand and records the requests. Tests that need
 * real geometry, focus or drawing also show the window and let Qt process its events before
 * measuring.
 */
#include "tests/support/focus_mark_check.h"
#include "tests/support/launcher_look.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/screen_fit_check.h"
#include "window/launcher_window.h"

#include "cannon/cannon_slot_store.h"
#include "tabs/scripted_desktop.h"
#include "theme/theme.h"
#include "window/disc_image.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QImage>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <fstream>
#include <memory>

namespace HalvaneLauncher {
namespace {

using ::HalvaneLauncher::testing::App;

void WriteBytes(const QString& path, const std::string& bytes)
{
    // An output stream does not create folders, so a missing parent has to exist before the file
    // is opened.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Going through UTF-16 keeps names outside the local code page intact, and binary mode stops
    // line endings from being rewritten on Windows.
    std::ofstream out(std::filesystem::path(path.toStdU16String()), std::ios::binary);
    out << bytes;
}

// Builds a 64-byte disc header: the id in bytes 0 to 5, a zero in byte 6, the revision in byte 7
// and zeros after that. Disc("GM8E01", 2) puts the number 2 in byte 7, not the character '2'. The
// id must have at least six characters, because exactly six are read.
std::string Disc(const char* id, char revision)
{
    std::string bytes(id, 6);
    bytes += '\0';
    bytes += revision;
    bytes.resize(64, '\0');
    return bytes;
}

class LauncherWindowTest : public ::testing::Test
{
protected:
    // An install of its own: the launcher's folder, its "user" game data folder and a user folder.
    void SetUp() override
    {
        // Widgets need a running QApplication, so this comes before anything that could create
        // one.
        App();
        // Just the user folder is made here. The app folder stays without a game program unless a
        // test writes one, which is what the tests of the run label depend on.
        QDir().mkpath(UserDir());
        paths.appDir = root.filePath("app");
        paths.userDir = UserDir().toStdString();
        paths.gameDataDir = root.filePath("app/user/").toStdString();
    }

    QString UserDir() const { return root.filePath("user"); }
    QString PortIni() const { return UserDir() + "/port_settings.ini"; }
    QString LauncherIni() const { return UserDir() + "/halvane_launcher.ini"; }
    QString DiscPath(const QString& name) const { return root.filePath("discs/" + name); }

    // Constructs the window from whatever is on disk at this moment, so files meant to be seen at
    // start must be written before the call. On a second call the new window is constructed before
    // the assignment destroys the old one; tests that imitate a restart therefore call
    // window.reset() first. References to the earlier window are dead afterwards.
    LauncherWindow& Open()
    {
        window = std::make_unique<LauncherWindow>(&desktop, WindowTimings{}, paths);
        return *window;
    }

    // Returns an empty string when the key is absent. QSettings objects on the same file within
    // one process see each other's changes at once, so no sync is needed before reading.
    QString StoredDisc() const
    {
        QSettings ini(LauncherIni(), QSettings::IniFormat);
        return ini.value("selected_disc").toString();
    }

    // The order of these members matters: they are destroyed from last to first, so the window
    // goes before the desktop it was given a pointer to, and before the temporary folder is
    // deleted.
    QTemporaryDir root;
    LauncherEnvInputs paths;
    ScriptedDesktop desktop;
    std::unique_ptr<LauncherWindow> window;
};

TEST_F(LauncherWindowTest, BuildsTitleSizeTabsAndCallbacks)
{
    LauncherWindow& w = Open();
    EXPECT_EQ(w.windowTitle(), "Halvane v2.0.0-beta.8");
    // 700 x 720 where the screen has room for it with a frame around it.
    const QSize room = w.screen()->availableGeometry().size();
    // boundedTo takes the smaller value for each side. With 1920 x 1040 available the limit is
    // 1904 x 992 and 700 x 720 stands; with 1366 x 728 the limit is 1350 x 680, so the expected
    // minimum becomes 700 x 680.
    EXPECT_EQ(w.minimumSize(), QSize(700, 720).boundedTo(room - QSize(16, 48)));
    EXPECT_EQ(w.size(), w.minimumSize());
    EXPECT_TRUE(w.tabs->documentMode());
    QStringList titles;
    for (int i = 0; i < w.tabs->count(); ++i)
        titles << w.tabs->tabText(i);
    EXPECT_EQ(titles, (QStringList{"Setup", "Controller", "Calibration", "Cannon Textures", "Layout",
                                   "Port Config", "About"}));
    EXPECT_TRUE(w.tabContext.onChanged && w.tabContext.openPortOptions && w.tabContext.prepareForUpdate &&
                w.tabContext.saveSettingNow);
    // Comparing addresses proves that the pages work on the window's own store and environment
    // rather than on copies that could drift apart.
    EXPECT_EQ(w.tabContext.store, &w.store);
    EXPECT_EQ(w.tabContext.env, &w.env);
    EXPECT_EQ(w.tabContext.window, &w);
    EXPECT_EQ(w.centralWidget()->styleSheet(), AppStyleSheet);
    EXPECT_TRUE(w.autosaveTimer->isSingleShot());
    EXPECT_EQ(w.autosaveTimer->interval(), 150);
    EXPECT_TRUE(w.stopTimer->isSingleShot());
    EXPECT_TRUE(desktop.prompts.empty());

    // Setup buttons carry the button sheet, Play the primary one; the bottom bar keeps the plain look.
    EXPECT_EQ(w.playButton->styleSheet(), PrimaryButtonStyleSheet);
    EXPECT_EQ(w.stopButton->styleSheet(), ButtonStyleSheet);
    EXPECT_EQ(w.selectGameButton->styleSheet(), ButtonStyleSheet);
    EXPECT_TRUE(w.resetAllButton->styleSheet().isEmpty());
    EXPECT_TRUE(w.saveSettingsButton->styleSheet().isEmpty());
}

// The settings pages are built when first shown, in their own place, with the values loaded by
// then and their reload hooks bound from then on.
TEST_F(LauncherWindowTest, SettingsPagesAreBuiltWhenFirstShown)
{
    // Written before Open() so that the value is already loaded when the page is built later.
    WriteBytes(PortIni(), "vr_custom_layout_enabled=1\n");
    LauncherWindow& w = Open();
    // Tab indexes count from zero: Setup is 0 and Layout is 4.
    const int layout = 4;
    // Looks the page up again on each call, so it stays right even if building the page puts
    // another widget at this index.
    const auto notices = [&] { return w.tabs->widget(layout)->findChildren<QLabel*>("HalvaneNotice"); };
    EXPECT_TRUE(notices().isEmpty()) << "not built before it is shown";
    // Counted before the page exists, so the later comparison shows that building it added at
    // least one hook.
    const size_t hooks = w.tabContext.reloadHooks.size();

    w.tabs->setCurrentIndex(layout);
    EXPECT_EQ(w.tabs->currentIndex(), layout);
    EXPECT_EQ(w.tabs->count(), 7);
    EXPECT_EQ(w.tabs->tabText(layout), "Layout");
    ASSERT_EQ(notices().size(), 1);
    EXPECT_FALSE(notices()[0]->isHidden()) << "shows the value loaded at start";
    EXPECT_GT(w.tabContext.reloadHooks.size(), hooks);
    // The stored value changes first and Reload() then runs the hooks; the notice can follow only
    // if the page registered one.
    w.store.SetBool("vr_custom_layout_enabled", false);
    w.tabContext.Reload();
    EXPECT_TRUE(notices()[0]->isHidden()) << "its reload hook is bound";

    // Leaving and returning would show a second notice if the page were built on each visit.
    w.tabs->setCurrentIndex(0);
    w.tabs->setCurrentIndex(layout);
    EXPECT_EQ(notices().size(), 1) << "built once";

    // Building the remaining pages must neither reorder the tabs nor move the selection away from
    // the page the user is on.
    w.BuildPendingTabs();
    QStringList titles;
    for (int i = 0; i < w.tabs->count(); ++i) {
        titles << w.tabs->tabText(i);
        // A page without a single label would be one that is still waiting to be built.
        EXPECT_FALSE(w.tabs->widget(i)->findChildren<QLabel*>().isEmpty()) << i;
    }
    EXPECT_EQ(titles, (QStringList{"Setup", "Controller", "Calibration", "Cannon Textures", "Layout",
                                   "Port Config", "About"}));
    EXPECT_EQ(w.tabs->currentIndex(), layout);
}

// The cannon page, too, is built when first shown: only then are the shipped slot files copied
// into the user's cannon folder, and the stored slot shown and kept in step.
TEST_F(LauncherWindowTest, CannonPageIsBuiltWhenFirstShown)
{
    // The same relative path is used under the shipped folder and under the user's folder, so the
    // test follows one file from source to copy.
    const std::filesystem::path rel = CannonSlotFolderName(2) / CannonTextureFileName(0, ".png");
    const QString shipped =
        root.filePath("app/halvane/cannon_textures/") + QString::fromStdString(rel.string());
    WriteBytes(shipped, "png");
    WriteBytes(PortIni(), "vr_cannon_texture_slot=2\n");
    LauncherWindow& w = Open();
    const int cannon = 3;
    const std::filesystem::path copy = w.env.cannon.userRoot / rel;
    const auto radios = [&] { return w.tabs->widget(cannon)->findChildren<QRadioButton*>(); };
    // Finds the status label by how its text ends, and gives an empty string while no such label
    // exists.
    const auto status = [&] {
        for (QLabel* label : w.tabs->widget(cannon)->findChildren<QLabel*>())
            if (label->text().endsWith(QStringLiteral("active.")) ||
                label->text().endsWith(QStringLiteral("clear.")))
                return label->text();
        return QString();
    };
    EXPECT_TRUE(radios().isEmpty());
    EXPECT_FALSE(std::filesystem::exists(copy)) << "nothing is copied before the page is built";

    w.tabs->setCurrentIndex(cannon);
    EXPECT_EQ(w.tabs->tabText(cannon), "Cannon Textures");
    EXPECT_TRUE(std::filesystem::is_regular_file(copy));
    // The count is asserted because the lines below index into the list.
    ASSERT_EQ(radios().size(), 6);
    // The buttons are found in the order they were added, with Default at index 0, so index 2 is
    // slot 2.
    EXPECT_TRUE(radios()[2]->isChecked()) << "shows the slot loaded at start";
    EXPECT_EQ(status(), "Slot 2 is active.");

    // Slot 0 means Default, which has its own status wording instead of "Slot 0 is active."
    w.store.SetInt("vr_cannon_texture_slot", 0);
    w.tabContext.Reload();
    EXPECT_TRUE(radios()[0]->isChecked()) << "its reload hook is bound";
    EXPECT_EQ(status(), "Default is active. Halvane cannon overrides are clear.");
}

TEST_F(LauncherWindowTest, FirstStartTakesDiscPathFromTheGameSettings)
{
    const QString disc = DiscPath("Prime.iso");
    WriteBytes(disc, Disc("GM8E01", 2));
    WriteBytes(PortIni(), "vsync=1\ndisc_path=" + disc.toStdString() + "\n");
    // The fallback to disc_path is for a launcher that has stored nothing yet, so the test is
    // meaningless if this file already exists.
    ASSERT_FALSE(QFile::exists(LauncherIni()));

    LauncherWindow& w = Open();
    EXPECT_EQ(w.SelectedDisc(), disc);
    EXPECT_EQ(StoredDisc(), disc); // written at once
    // The window is not shown in this test, so isVisible() would be false for everything in it.
    // isVisibleTo(&w) asks whether the label would appear once the window does.
    EXPECT_TRUE(w.selectedGameLabel->isVisibleTo(&w));
    EXPECT_EQ(w.selectedGameLabel->text(), "Selected: Prime.iso");
    EXPECT_EQ(w.selectedGameLabel->toolTip(), QDir::toNativeSeparators(disc));
    EXPECT_FALSE(w.discProblemLabel->isVisibleTo(&w));
    EXPECT_TRUE(w.gameOptionsButton->isEnabled());
    EXPECT_TRUE(w.store.GetBool("vsync")); // settings loaded, nothing unsaved
    EXPECT_FALSE(w.store.IsDirty());
    EXPECT_TRUE(desktop.prompts.empty());
}

TEST_F(LauncherWindowTest, StoredSelectionWinsOverDiscPath)
{
    const QString stored = DiscPath("Stored.gcm");
    WriteBytes(stored, Disc("GM8P01", 0));
    WriteBytes(PortIni(), "disc_path=" + DiscPath("Other.iso").toStdString() + "\n");
    {
        // The inner scope ends the QSettings object before the window opens, and its destructor
        // writes pending changes to the file.
        QSettings ini(LauncherIni(), QSettings::IniFormat);
        ini.setValue("selected_disc", stored);
    }
    LauncherWindow& w = Open();
    EXPECT_EQ(w.SelectedDisc(), stored);
    // A PAL disc with an accepted revision gets a suffix in the label and no problem text; a
    // refused PAL revision gets the problem text and no suffix.
    EXPECT_EQ(w.selectedGameLabel->text(), "Selected: Stored.gcm (PAL, experimental)");
    EXPECT_FALSE(w.discProblemLabel->isVisibleTo(&w));
}

TEST_F(LauncherWindowTest, StartWithoutAnyDisc)
{
    // The key is present but empty, which must count as no disc and must not be stored as a
    // selection.
    WriteBytes(PortIni(), "disc_path=\n");
    LauncherWindow& w = Open();
    EXPECT_TRUE(w.SelectedDisc().isEmpty());
    EXPECT_FALSE(QSettings(LauncherIni(), QSettings::IniFormat).contains("selected_disc"));
    EXPECT_FALSE(w.selectedGameLabel->isVisibleTo(&w));
    EXPECT_FALSE(w.discProblemLabel->isVisibleTo(&w));
    EXPECT_FALSE(w.playButton->isEnabled());
    EXPECT_FALSE(w.gameOptionsButton->isEnabled());
    EXPECT_FALSE(w.stopButton->isEnabled());
    EXPECT_TRUE(w.selectGameButton->isEnabled());
    EXPECT_TRUE(w.transferButton->isEnabled());
    // The test binary has no game beside it.
    EXPECT_TRUE(w.runLabel->isVisibleTo(&w));
    EXPECT_EQ(w.runLabel->objectName(), "HalvaneBad");
    EXPECT_EQ(w.runLabel->text(), "brennock.exe was not found next to the launcher.");
}

TEST_F(LauncherWindowTest, DiscStatusShowsProblemsButStillCountsPal)
{
    // One disc file with the texts it should produce. The pal flag is separate from the problem,
    // because a disc can be refused and still count as PAL.
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* label;
        const char* problem;
        bool pal;
    };
    // Each row is wrong in one way. notes.txt carries a good USA header, so only its extension can
    // be the cause, and short.iso has 3 bytes, too few to reach the revision in byte 7. pal1.gcm
    // has a refused revision but keeps its PAL id, hence true in the last column.
    const Case cases[] = {
        {"pal1.gcm", Disc("GM8P01", 1), "Selected: pal1.gcm", "Wrong revision", true},
        {"usa3.iso", Disc("GM8E01", 3), "Selected: usa3.iso", "Wrong revision", false},
        {"zelda.iso", Disc("GALE01", 0), "Selected: zelda.iso", "Wrong game", false},
        {"notes.txt", Disc("GM8E01", 0), "Selected: notes.txt", "Format not supported", false},
        {"short.iso", std::string("GM8"), "Selected: short.iso", "Cannot read file", false},
    };
    // One window serves all the cases, so each selection must also replace the texts left by the
    // one before.
    LauncherWindow& w = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(DiscPath(c.name), c.bytes);
        w.SetSelectedDisc(DiscPath(c.name));
        EXPECT_EQ(w.selectedGameLabel->text(), c.label);
        EXPECT_TRUE(w.discProblemLabel->isVisibleTo(&w));
        EXPECT_EQ(w.discProblemLabel->text(), c.problem);
        EXPECT_EQ(IsPalDisc(w.SelectedDisc()), c.pal);
    }
    // This name is never written to disk, so selecting a missing file is tested as well.
    w.SetSelectedDisc(DiscPath("gone.iso"));
    EXPECT_EQ(w.discProblemLabel->text(), "File not found");
}

TEST_F(LauncherWindowTest, GameOptionsMenuOpensFoldersAndForgetsTheGame)
{
    const QString disc = DiscPath("pal/Prime.iso");
    WriteBytes(disc, Disc("GM8P01", 1)); // a failing PAL disc still uses the EUR card
    LauncherWindow& w = Open();
    w.SetSelectedDisc(disc);

    // Each opened menu takes the next choice, so three calls produce three opened folders in this
    // order.
    desktop.menuChoices = {"Open Containing Folder", "Open User Folder", "Open Memory Card Folder"};
    for (int i = 0; i < 3; ++i)
        w.ShowGameOptionsMenu();
    ASSERT_EQ(desktop.menus.size(), 3u);
    EXPECT_EQ(desktop.menus[0], (QStringList{"Open Containing Folder", "Open User Folder",
                                             "Open Memory Card Folder", "", "Forget Selected Game"}));
    ASSERT_EQ(desktop.openedUrls.size(), 3u);
    EXPECT_EQ(desktop.openedUrls[0].toLocalFile(), DiscPath("pal"));
    EXPECT_EQ(desktop.openedUrls[1].toLocalFile(), w.env.userDir);
    // The second argument selects the region: true gives the EUR card folder and false the USA
    // one.
    const QString card = MemoryCardFolder(w.env, true);
    EXPECT_TRUE(card.endsWith("/EUR/Card A"));
    EXPECT_EQ(desktop.openedUrls[2].toLocalFile(), card);
    EXPECT_EQ(card, root.filePath("app/user/EUR/Card A"));
    EXPECT_TRUE(QFileInfo(card).isDir()); // created before it is opened
    EXPECT_TRUE(MemoryCardFolder(w.env, false).endsWith("/USA/Card A"));

    // Forgetting must remove the stored key as well as clear the window, or the disc would come
    // back at the next start.
    desktop.menuChoices = {"Forget Selected Game"};
    w.ShowGameOptionsMenu();
    EXPECT_TRUE(w.SelectedDisc().isEmpty());
    EXPECT_FALSE(QSettings(LauncherIni(), QSettings::IniFormat).contains("selected_disc"));
    EXPECT_FALSE(w.selectedGameLabel->isVisibleTo(&w));
    EXPECT_FALSE(w.discProblemLabel->isVisibleTo(&w));
    EXPECT_FALSE(w.playButton->isEnabled());
    EXPECT_FALSE(w.gameOptionsButton->isEnabled());
}

TEST_F(LauncherWindowTest, ContainingFolderIsTheOneSelectedWhenTheMenuOpened)
{
    WriteBytes(DiscPath("old/a.iso"), Disc("GM8E01", 0));
    WriteBytes(DiscPath("new/b.iso"), Disc("GM8E01", 0));
    LauncherWindow& w = Open();
    w.SetSelectedDisc(DiscPath("old/a.iso"));
    // Changes the selection while the menu is still open. The action must use the folder that was
    // current when the menu appeared, so "old" is expected although b.iso is selected by then.
    desktop.whileMenuOpen = [&](QMenu&) { w.SetSelectedDisc(DiscPath("new/b.iso")); };
    desktop.menuChoices = {"Open Containing Folder"};
    w.ShowGameOptionsMenu();
    ASSERT_EQ(desktop.openedUrls.size(), 1u);
    EXPECT_EQ(desktop.openedUrls[0].toLocalFile(), DiscPath("old"));
}

TEST_F(LauncherWindowTest, SelectGameRemembersTheFolder)
{
    const QString first = DiscPath("a/First.rvz");
    WriteBytes(first, Disc("GM8E01", 0));
    LauncherWindow& w = Open();

    // A single name is queued: the first picker returns it, and the second finds nothing left and
    // acts as cancelled.
    desktop.fileNames = {first};
    w.SelectGame();
    ASSERT_EQ(desktop.fileDialogs.size(), 1u);
    EXPECT_EQ(desktop.fileDialogs[0].caption, "Select a File");
    EXPECT_EQ(desktop.fileDialogs[0].filter,
              "Metroid Prime disc images (*.iso *.gcm *.nkit *.rvz *.ciso *.wbfs);;All Files (*)");
    EXPECT_EQ(w.SelectedDisc(), first);
    EXPECT_EQ(QSettings(LauncherIni(), QSettings::IniFormat).value("last_dir").toString(), DiscPath("a"));

    w.SelectGame(); // cancelled
    ASSERT_EQ(desktop.fileDialogs.size(), 2u);
    // The second picker starts in the folder stored by the first, and cancelling it leaves the
    // selection alone.
    EXPECT_EQ(desktop.fileDialogs[1].dir, DiscPath("a"));
    EXPECT_EQ(w.SelectedDisc(), first);
}

TEST_F(LauncherWindowTest, SelectGameStartsInTheSelectedDiscsFolderWithoutLastDir)
{
    const QString disc = DiscPath("b/Game.iso");
    WriteBytes(disc, Disc("GM8E01", 0));
    {
        QSettings ini(LauncherIni(), QSettings::IniFormat);
        // Only the disc is stored and last_dir is left out, so the picker has to derive its
        // starting folder from the disc's path.
        ini.setValue("selected_disc", disc);
    }
    LauncherWindow& w = Open();
    w.SelectGame();
    ASSERT_EQ(desktop.fileDialogs.size(), 1u);
    EXPECT_EQ(desktop.fileDialogs[0].dir, DiscPath("b"));
}

// One entry per item of a layout, nested layouts flattened in place.
QStringList DescribeItems(QLayout* layout);

// The items of a layout, one a line, for comparing with a readable failure message.
std::string Describe(QLayout* layout)
{
    return DescribeItems(layout).join("\n").toStdString();
}

// Calls itself for nested layouts. Widgets other than buttons, labels and horizontal lines are
// reported just as "widget", so a test has to check their details separately.
QStringList DescribeItems(QLayout* layout)
{
    QStringList out;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget()) {
            if (auto* button = qobject_cast<QPushButton*>(widget))
                out << "button:" + button->text();
            else if (auto* label = qobject_cast<QLabel*>(widget))
                out << "label#" + label->objectName() + ":" + label->text();
            else if (auto* frame = qobject_cast<QFrame*>(widget);
                     frame && frame->frameShape() == QFrame::HLine)
                out << "line";
            else
                out << "widget";
        } else if (QLayout* inner = item->layout()) {
            // A nested row becomes one entry, for example "(button:Reset All | button:Save
            // Settings)", which keeps it apart from items placed directly in the column.
            out << "(" + DescribeItems(inner).join(" | ") + ")";
        } else if (QSpacerItem* spacer = item->spacerItem()) {
            // A spacer that can grow in some direction is a stretch. A fixed one is given by its
            // height, so a 10 pixel gap in a column reads "space:10".
            out << (spacer->expandingDirections() ? QStringLiteral("stretch")
                                                  : "space:" + QString::number(spacer->sizeHint().height()));
        }
    }
    return out;
}

TEST_F(LauncherWindowTest, SetupTabAndBottomBarHoldTheirRowsInOrder)
{
    WriteBytes(root.filePath("app/brennock.exe"), "stand-in"); // so the run label is idle
    LauncherWindow& w = Open();
    auto* scroll = w.tabs->widget(0)->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    QLayout* column = scroll->widget()->layout();
    EXPECT_EQ(column->contentsMargins(), QMargins(12, 10, 12, 0));
    // Compared as one string, so a missing, extra or moved item fails here along with a change of
    // text or object name.
    EXPECT_EQ(Describe(column),
              (QStringList{
                  "label#HalvaneSection:Setup", "button:Setup Notes", "button:Check for updates...", "line",
                  "label#:", // the selected game, empty until a disc is chosen
                  "(label#HalvaneMuted:Select Metroid Prime USA 1.00/1.01/1.02, or PAL (experimental)."
                  " | stretch | label#HalvaneBad:)",
                  "button:Select Game...", "button:Play", "button:Stop", "label#HalvaneMuted:",
                  "button:Game Options...", "space:10", "label#HalvaneSection:Memory Card",
                  "button:Transfer Halvane Memory Card / Settings", "space:12", "stretch", "label#:"}
                   .join("\n")
                   .toStdString()));
    EXPECT_TRUE(w.runLabel->wordWrap());
    for (QPushButton* button : scroll->widget()->findChildren<QPushButton*>()) {
        EXPECT_TRUE(button->isFlat()) << button->text().toStdString();
        EXPECT_EQ(button->styleSheet(), button == w.playButton ? PrimaryButtonStyleSheet : ButtonStyleSheet)
            << button->text().toStdString();
    }

    auto* central = qobject_cast<QVBoxLayout*>(w.centralWidget()->layout());
    ASSERT_NE(central, nullptr);
    EXPECT_EQ(central->contentsMargins(), QMargins(14, 12, 14, 10));
    EXPECT_EQ(central->spacing(), 8);
    EXPECT_EQ(central->stretch(0), 1); // the tabs take the height
    // mid(1) drops the tab widget, which is checked by its stretch above. The status text is read
    // from the label itself, since this test is about the order of the bar and not about the
    // wording.
    EXPECT_EQ(DescribeItems(central).mid(1).join("\n").toStdString(),
              "line\n(button:Reset All | button:Save Settings | label#HalvaneMuted:" +
                  w.settingsStatusLabel->text().toStdString() +
                  " | label#HalvaneMuted:Made by the Halvane developers   v2.0.0-beta.8)");
    // With the Ignored policy the label's preferred width does not count, so a long status cannot
    // push the window wider.
    EXPECT_EQ(w.settingsStatusLabel->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
}

TEST_F(LauncherWindowTest, ALongDiscNameDoesNotWidenTheSetupPage)
{
    LauncherWindow& w = Open();
    w.show();
    auto* scroll = w.tabs->widget(0)->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // The first name has blanks where a line can break; the second has none, so it cannot be
    // wrapped between words.
    for (const char* name :
         {"Metroid Prime (Europe) (En,Fr,De,Es,It) [a backup of my own disc, checked twice].gcm",
          "Metroid_Prime_USA_revision_2_backup_of_my_own_disc_made_with_my_own_console.iso"}) {
        SCOPED_TRACE(name);
        WriteBytes(DiscPath(name), Disc("GM8P01", 1));
        w.SetSelectedDisc(DiscPath(name));
        // Layout changes are posted as events, so the sizes below are only current once those have
        // been handled.
        QApplication::processEvents();
        // A maximum of 0 means that the content is no wider than the viewport and there is nothing
        // to scroll sideways.
        EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
        // The problem text stays inside the page.
        const QRect problem(w.discProblemLabel->mapTo(scroll->viewport(), QPoint(0, 0)),
                            w.discProblemLabel->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(problem));
        EXPECT_EQ(w.discProblemLabel->text(), "Wrong revision");
        EXPECT_EQ(w.selectedGameLabel->toolTip(), QDir::toNativeSeparators(DiscPath(name)));
    }
    // Commas and blanks survive the launcher's settings file.
    const QString kept = w.SelectedDisc();
    // The old window is closed before the next one reads the file, as in a real restart.
    window.reset();
    EXPECT_EQ(Open().SelectedDisc(), kept);
}

TEST_F(LauncherWindowTest, EveryEmbeddedPictureLoads)
{
    App();
    // Loading a pixmap does not throw; a missing resource or an image that cannot be decoded just
    // gives a null pixmap.
    for (const char* name :
         {":/Halvane.png", ":/samus.png", ":/controller_layout.png", ":/default_arm.png", ":/samus_arm.png"})
        EXPECT_FALSE(QPixmap(QString::fromLatin1(name)).isNull()) << name;
}

// Above the taskbar of a small or scaled screen, with Close in reach.
TEST_F(LauncherWindowTest, SetupNotesFitTheScreen)
{
    LauncherWindow& w = Open();
    w.show();
    // The checks sit inside a callback, so the count proves that it ran; without it the test would
    // pass if the dialog never opened.
    int shown = 0;
    desktop.onDialog = [&](QDialog& dialog) {
        ++shown;
        auto* buttons = dialog.findChild<QDialogButtonBox*>();
        // ASSERT_NE returns without a value and cannot be used in a lambda that returns int, so
        // the pointer is expected here and then tested.
        EXPECT_NE(buttons, nullptr);
        if (buttons)
            testing::ExpectFitsTheScreen(dialog, {buttons->button(QDialogButtonBox::Close)});
        dialog.hide();
        return static_cast<int>(QDialog::Rejected);
    };
    w.ShowSetupNotes();
    EXPECT_EQ(shown, 1);
}

TEST_F(LauncherWindowTest, SetupNotesListSevenNotes)
{
    LauncherWindow& w = Open();
    QString notes;
    QSize dialogSize;
    // The text and size are copied out because the dialog is only available during the callback.
    desktop.onDialog = [&](QDialog& dialog) {
        dialogSize = dialog.size();
        EXPECT_EQ(dialog.minimumSize(), QSize(520, 360));
        EXPECT_EQ(dialog.styleSheet(), AppStyleSheet);
        // The note list is recognised as the rich text label; the heading does not match.
        for (QLabel* label : dialog.findChildren<QLabel*>())
            if (label->textFormat() == Qt::RichText) {
                notes = label->text();
                EXPECT_TRUE(label->wordWrap());
                EXPECT_EQ(label->textInteractionFlags(), Qt::TextSelectableByMouse);
            }
        EXPECT_EQ(DescribeItems(dialog.layout()).join("\n").toStdString(),
                  "label#HalvaneSection:Setup Notes\nwidget\nwidget");
        // Close rejects the dialog.
        auto* buttons = dialog.findChild<QDialogButtonBox*>();
        EXPECT_NE(buttons, nullptr);
        if (buttons) {
            EXPECT_EQ(buttons->standardButtons(), QDialogButtonBox::Close);
            // Rejected is 0, which is also a dialog's initial result. Setting -1 first makes sure
            // that the value checked below comes from the click.
            dialog.setResult(-1);
            buttons->button(QDialogButtonBox::Close)->click();
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
        }
        return static_cast<int>(QDialog::Rejected);
    };
    w.ShowSetupNotes();
    EXPECT_EQ(desktop.dialogTitles, std::vector<QString>{"Setup Notes"});
    // Neighbouring string literals join into one, so only the commas between them separate the
    // notes: seven in all.
    const QStringList items = {
        "Select your Metroid Prime USA 1.00/1.01/1.02 or PAL (experimental) disc image (ISO, NKit ISO, RVZ "
        "or "
        "CISO), then press Play.",
        "Check the Layout tab for controller bindings.",
        "To bring over your Halvane saves and settings, use Transfer Halvane Memory Card / Settings on this "
        "tab. "
        "Select your game first: a PAL disc uses the EUR card.",
        "Save states do not carry over from Halvane on Dolphin. Make sure to save normally before you "
        "transfer.",
        "Once in game, click the right stick to set your height.",
        "Settings changed here while the game runs apply in game at once (Enable VR waits for the next "
        "start). "
        "Changes made in game with F1 or the headset's menu show here too.",
        "Use Save Settings after changing Halvane options; Play saves them too.",
    };
    QString expected = "<ul style=\"margin: 0; padding-left: 22px;\">\n";
    for (const QString& item : items)
        expected += "<li>" + item + "</li>\n";
    expected += "</ul>";
    EXPECT_EQ(notes, expected);
    EXPECT_EQ(dialogSize, QSize(680, 500));
}

TEST_F(LauncherWindowTest, GeometryIsStoredForUpdatesAndBadGeometryIsIgnored)
{
    {
        QSettings ini(LauncherIni(), QSettings::IniFormat);
        // Restoring geometry fails on bytes that are not in Qt's own format, and the window must
        // then keep its default size.
        ini.setValue("geometry", QByteArray("not a geometry"));
    }
    LauncherWindow& w = Open();
    EXPECT_EQ(w.size(), w.minimumSize());
    // A size different from the default, so that restoring it can be told from an ordinary start.
    w.resize(860, 900);
    EXPECT_TRUE(w.PrepareForUpdate());
    const QByteArray stored = QSettings(LauncherIni(), QSettings::IniFormat).value("geometry").toByteArray();
    EXPECT_EQ(stored, w.saveGeometry());

    // The next start comes back at the stored size.
    window.reset();
    EXPECT_EQ(Open().size(), QSize(860, 900));
}

// A window taller than the screen puts the bottom bar, with Save Settings, out of reach; a status
// cut at the bar's edge says half of what it means.
TEST_F(LauncherWindowTest, TheWindowFitsTheScreenAndTheStatusIsNeverCut)
{
    LauncherWindow& w = Open();
    w.show();
    const QRect room = w.screen()->availableGeometry();
    // The 16 and 48 pixels leave room for the window frame, the same allowance as in the size test
    // above.
    EXPECT_LE(w.minimumSize().width(), room.width() - 16);
    EXPECT_LE(w.minimumSize().height(), room.height() - 48);
    // From the top left corner the window has the whole available area to itself, so a button
    // outside it means the window is too tall or too wide.
    w.move(room.topLeft());
    QCoreApplication::processEvents();
    const QRect save(w.saveSettingsButton->mapToGlobal(QPoint(0, 0)), w.saveSettingsButton->size());
    EXPECT_TRUE(room.contains(save)) << save.y() << "+" << save.height() << " in " << room.height();
    EXPECT_TRUE(w.saveSettingsButton->isVisible());

    // An unsaved change and a change on disk are set up together to get the combined status text.
    w.store.SetString("vsync", "1");
    w.changedOnDisk = true;
    w.UpdateSettingsStatus();
    QLabel* status = w.settingsStatusLabel;
    ASSERT_EQ(status->text(), "Unsaved; changed on disk");
    for (const int width : {w.minimumSize().width(), 700, 1000}) {
        SCOPED_TRACE(width);
        w.resize(width, w.height());
        // Lays the bar out at once at the new width, so the label is not measured at its old size.
        w.centralWidget()->layout()->activate();
        QCoreApplication::processEvents();
        const QRect box = status->contentsRect();
        // Measures the space the text needs when wrapped at the label's current width. The result
        // may be larger than the box passed in, and that is how cut text shows up.
        const QRect needed = status->fontMetrics().boundingRect(
            box, int(status->alignment()) | (status->wordWrap() ? Qt::TextWordWrap : 0), status->text());
        EXPECT_LE(needed.width(), box.width());
        EXPECT_LE(needed.height(), box.height());
    }
}

// A player on the keyboard must see where the keyboard is on every page.
TEST_F(LauncherWindowTest, EveryTabStopShowsWhereTheKeyboardIs)
{
    testing::LauncherLook look;
    LauncherWindow& w = Open();
    // Pages are normally built on first view; building them up front lets the loop meet all their
    // controls.
    w.BuildPendingTabs();
    w.show();
    for (int page = 0; page < w.tabs->count(); ++page) {
        SCOPED_TRACE(w.tabs->tabText(page).toStdString());
        // Controls on a hidden page cannot take the focus, so each page is brought to the front
        // before it is checked.
        w.tabs->setCurrentIndex(page);
        QCoreApplication::processEvents();
        testing::ExpectEveryTabStopMarked(w);
    }
}

TEST_F(LauncherWindowTest, EnterPressesAFocusedButtonAsSpaceDoes)
{
    LauncherWindow& w = Open();
    w.show();
    // Keyboard focus takes effect only in the active window.
    QApplication::setActiveWindow(&w);
    // Key_Return is the main key and Key_Enter the one on the keypad, which is why the latter is
    // sent with the keypad modifier.
    for (const int key : {int(Qt::Key_Space), int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        for (QPushButton* button : {w.selectGameButton, w.saveSettingsButton}) {
            SCOPED_TRACE(button->text().toStdString() + " " + std::to_string(key));
            int clicks = 0;
            const auto counter = QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
            button->setFocus(Qt::TabFocusReason);
            QKeyEvent press(QEvent::KeyPress, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            QKeyEvent release(QEvent::KeyRelease, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            QApplication::sendEvent(button, &press);
            // A button reacts to Space when the key is released, so a press alone would not click
            // it.
            QApplication::sendEvent(button, &release);
            QElapsedTimer clock;
            clock.start();
            // The click may arrive later through the event loop, so wait for it in short turns and
            // give up after 5 seconds.
            while (clicks == 0 && clock.elapsed() < 5000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // One more pass lets a second, unwanted click show up before the count is compared
            // with 1.
            QCoreApplication::processEvents();
            EXPECT_EQ(clicks, 1);
            // The handler refers to this round's local counter, so it must be gone before that
            // variable is; the same button is clicked again for the next key.
            QObject::disconnect(counter);
        }
    }
}

TEST_F(LauncherWindowTest, PlayNeedsADiscAndTheGameBesideTheLauncher)
{
    // A small text file is enough, because the window only needs to find something with this name
    // to enable Play.
    WriteBytes(root.filePath("app/brennock.exe"), "stand-in");
    LauncherWindow& w = Open();
    EXPECT_FALSE(w.playButton->isEnabled()); // no disc yet
    EXPECT_FALSE(w.runLabel->isVisibleTo(&w));
    EXPECT_EQ(w.runLabel->objectName(), "HalvaneMuted");

    // A disc of another game, so there is a problem text on show while Play is checked.
    WriteBytes(DiscPath("odd.iso"), Disc("GALE01", 0));
    w.SetSelectedDisc(DiscPath("odd.iso"));
    EXPECT_TRUE(w.playButton->isEnabled()); // a problem text never blocks Play
    EXPECT_TRUE(w.discProblemLabel->isVisibleTo(&w));
    EXPECT_FALSE(w.stopButton->isEnabled());
}

TEST_F(LauncherWindowTest, UnreadableSettingsFileWarnsAndKeepsDefaults)
{
    QDir().mkpath(PortIni()); // a folder where the file should be
    LauncherWindow& w = Open();
    // The disc_path fallback looks at the same path, so exactly one prompt also shows that it adds
    // no second warning.
    ASSERT_EQ(desktop.prompts.size(), 1u);
    EXPECT_EQ(desktop.prompts[0].title, "Halvane");
    EXPECT_EQ(desktop.prompts[0].icon, QMessageBox::Warning);
    EXPECT_EQ(desktop.prompts[0].text, "Could not read the settings file:\n" +
                                           QDir::toNativeSeparators(PortIni()) + "\nit is a folder");
    EXPECT_FALSE(w.store.IsDirty());
    EXPECT_EQ(w.store.GetString("vr_frustum_culling_degrees"), "115");
    EXPECT_TRUE(w.SelectedDisc().isEmpty()); // the disc_path fallback is skipped silently
}

TEST_F(LauncherWindowTest, SetupPictureComesFromTheResources)
{
    LauncherWindow& w = Open();
    w.show();
    w.grab(); // the picture is decoded when first drawn
    QLabel* picture = nullptr;
    // Labels without a picture return a null pixmap. If several had one, the last would be taken.
    for (QLabel* label : w.tabs->widget(0)->findChildren<QLabel*>())
        if (!label->pixmap().isNull())
            picture = label;
    ASSERT_NE(picture, nullptr);
    // The picture has to fit within 208 x 126, and the label is exactly as tall as the picture so
    // that no empty band is left around it.
    EXPECT_LE(picture->pixmap().width(), 208);
    EXPECT_LE(picture->pixmap().height(), 126);
    EXPECT_EQ(picture->height(), picture->pixmap().height());
    EXPECT_EQ(picture->alignment(), Qt::AlignLeft | Qt::AlignBottom);
    EXPECT_FALSE(w.windowIcon().isNull());
    // Copies of an icon share a cache key, so equal keys mean the window uses the very icon
    // LauncherIcon() gives and not one loaded separately.
    EXPECT_EQ(w.windowIcon().cacheKey(), LauncherIcon().cacheKey());
}

} // namespace
} // namespace HalvaneLauncher
