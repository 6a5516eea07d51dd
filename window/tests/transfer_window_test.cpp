// The memory card transfer on the real window, offscreen, with every box answered by script.
#include "window/tests/window_fixture.h"

#include "cannon/cannon_slot_store.h"
#include "card/tests/card_image_builder.h"
#include "saves/tests/save_builders.h"
#include "settings/path_convert.h"
#include "tests/support/screen_fit_check.h"
#include "tests/support/temp_dir.h"
#include "platform/file_lock.h"
#include "transfer/card_lock.h"
#include "transfer/emulator_folders.h"
#include "transfer/game_id.h"
#include "window/disc_image.h"

#include <QMessageBox>
#include <QSettings>
#include <QTimer>

#include <chrono>
#include <optional>

namespace HalvaneLauncher::testing {
namespace {

namespace fs = std::filesystem;

const QString kTitle = "Transfer Old Memory Card";

std::string Bytes(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// A USA save file as the old install's card folder holds it.
std::string UsaGci(const char* name = "MetroidPrime A")
{
    std::vector<uint8_t> file = HalvaneLauncher::test::SingleCopyFile({7, 0, 0}, "GM8E", name);
    file[4] = '0';
    file[5] = '1';
    file[0x38] = 0;
    file[0x39] = 1;
    return Bytes(file);
}

std::string PalGci()
{
    std::vector<uint8_t> file = HalvaneLauncher::test::TwoCopyFile({{9, 0, 0}}, {{8, 0, 0}}, "GM8P");
    file[4] = '0';
    file[5] = '1';
    file[0x38] = 0;
    file[0x39] = 3;
    return Bytes(file);
}

std::string DiscHeader(const char* id, char revision = 0)
{
    std::string bytes(id, 6);
    bytes += '\0';
    bytes += revision;
    bytes.resize(64, '\0');
    return bytes;
}

// The window's install sits in <root>/Games/New, so every folder that the search looks at
// (its siblings, then its parent's siblings) lies inside the test's own root.
class TransferTest : public WindowTest
{
protected:
    TransferTest() : WindowTest(false)
    {
        // The emulator's folders are those of this test only, deeper than the install search goes.
        platform::EmulatorFolderFacts facts;
        facts.registryFolder = R("Emu/Registry Dolphin");
        facts.documents = R("Emu/Documents");
        emulator.emplace(facts);
        // The raw-image import copies the card into the temp folder: one of our own.
        hadTmp = qEnvironmentVariableIsSet("TMPDIR");
        previousTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QByteArray::fromStdString(R("tmp").string()));
        fs::create_directories(R("tmp"));
        fs::create_directories(R("Games/New"));
    }
    ~TransferTest() override
    {
        if (hadTmp)
            qputenv("TMPDIR", previousTmp);
        else
            qunsetenv("TMPDIR");
        SetGameId("GM8E");
    }

    fs::path R(const std::string& relative) const { return install.Root() / relative; }
    void Put(const std::string& relative, const std::string& bytes) const { WriteBytes(R(relative), bytes); }
    void PutCard(const std::string& relative, const virezu::card::testing::CardImageBuilder& card) const
    {
        fs::create_directories(R(relative).parent_path());
        card.WriteTo(R(relative));
    }

    LauncherWindow& OpenTransfer()
    {
        LauncherEnvInputs inputs = Inputs();
        inputs.appDir = Q(R("Games/New"));
        window = std::make_unique<LauncherWindow>(&desktop, WindowTimings{}, inputs);
        reloads = 0;
        window->tabContext.AddReloadHook([this] { ++reloads; });
        window->show();
        return *window;
    }

    fs::path CardFolder(bool pal) const { return ToPath(MemoryCardFolder(window->env, pal)); }

    // Press the button and answer the first box with Transfer (0) or Choose Folder (1).
    void Run(int firstAnswer)
    {
        desktop.answers.push_front({QMessageBox::NoButton, firstAnswer});
        window->transferButton->click();
    }

    const Prompt& Last() const { return desktop.prompts.back(); }

    std::optional<ScopedEmulatorFolderFacts> emulator;
    bool hadTmp = false;
    QByteArray previousTmp;
};

TEST_F(TransferTest, AsksFirstWithTheThreeChoices)
{
    OpenTransfer();
    window->transferButton->click(); // closed without a choice
    ASSERT_EQ(desktop.prompts.size(), 1u);
    const Prompt& ask = desktop.prompts[0];
    EXPECT_EQ(ask.title, kTitle);
    EXPECT_EQ(ask.text, "Transfer old save game.");
    EXPECT_EQ(ask.informativeText,
              "Halvane will search nearby old Halvane folders and transfer your save and Halvane settings to "
              "this install's USA memory card (for a USA disc). Saves already in this install's USA memory "
              "card are moved to its _replaced folder. Choose Folder picks the old Halvane folder yourself. "
              "Save states are not transferred.");
    ASSERT_EQ(ask.customButtons.size(), 2u);
    EXPECT_EQ(ask.customButtons[0].text, "Transfer");
    EXPECT_EQ(ask.customButtons[0].role, QMessageBox::AcceptRole);
    EXPECT_EQ(ask.customButtons[1].text, "Choose Folder...");
    EXPECT_EQ(ask.customButtons[1].role, QMessageBox::ActionRole);
    EXPECT_TRUE(ask.standardButtons.testFlag(QMessageBox::Cancel));
    EXPECT_TRUE(desktop.fileDialogs.empty());

    desktop.AnswerStandard(QMessageBox::Cancel);
    window->transferButton->click();
    EXPECT_EQ(desktop.prompts.size(), 2u);
    EXPECT_FALSE(fs::exists(CardFolder(false)));
}

TEST_F(TransferTest, NothingFoundNearTheInstallOrInTheEmulator)
{
    OpenTransfer();
    Put("Games/Old/GC/MemoryCardA.EUR.raw", "other region");
    Put("Games/New/GC/MemoryCardA.USA.raw", "this install's own");
    Run(0);
    ASSERT_EQ(desktop.prompts.size(), 2u);
    EXPECT_EQ(Last().icon, QMessageBox::Critical);
    EXPECT_EQ(Last().title, kTitle);
    EXPECT_EQ(Last().text,
              "Could not find an old memory card for a USA disc near this Halvane install.\n\n"
              "Place the new version near your old Halvane folder, or use Choose Folder to pick it.");

    // A PAL disc names its region in the message.
    Put("discs/pal.iso", DiscHeader("GM8P01"));
    window->SetSelectedDisc(Q(R("discs/pal.iso")));
    Put("Games/Old/GC/MemoryCardA.USA.raw", "other region");
    fs::remove(R("Games/Old/GC/MemoryCardA.EUR.raw"));
    Run(0);
    EXPECT_EQ(Last().text,
              "Could not find an old memory card for a PAL disc near this Halvane install.\n\n"
              "Place the new version near your old Halvane folder, or use Choose Folder to pick it.");
    EXPECT_STREQ(GameId(), "GM8P");
}

TEST_F(TransferTest, NeighbourLinkedToTheGameDataFolderIsNoOldCard)
{
#ifdef _WIN32
    GTEST_SKIP() << "folder links need privileges on Windows";
#else
    // This install's cards live in a game data folder outside the install, as in the per-user
    // folder; a neighbour's GC folder is a link to it.
    LauncherWindow& w = OpenTransfer();
    const fs::path gameData = ToPath(w.env.gameDataDir);
    ASSERT_NE(gameData.parent_path(), R("Games/New"));
    const fs::path own = CardFolder(false) / "01-GM8E-MetroidPrime A.gci";
    WriteBytes(own, UsaGci());
    fs::create_directories(R("Games/Link"));
    fs::create_directory_symlink(gameData, R("Games/Link/GC"));

    Run(0);
    ASSERT_EQ(desktop.prompts.size(), 2u);
    EXPECT_EQ(Last().icon, QMessageBox::Critical);
    EXPECT_TRUE(Last().text.startsWith("Could not find an old memory card for a USA disc"))
        << Last().text.toStdString();
    EXPECT_EQ(ReadBytes(own), UsaGci());
    EXPECT_FALSE(fs::exists(CardFolder(false) / "_replaced"));
#endif
}

TEST_F(TransferTest, UsaTransferFromARawImageNearTheInstall)
{
    virezu::card::testing::CardImageBuilder card;
    card.AddFile("GM8E", "01", "MetroidPrime A", {5});
    PutCard("Games/Old/GC/MemoryCardA.USA.raw", card);
    Put("Games/Old/Config/Halvane.ini", "[runtime]\nworld_scale=2.0\nmultiview=off\nnot_a_setting=1\n");
    Put("Games/Old/Config/Qt.ini",
        "[halvane]\ncannon_texture_slot=4\n[mainwindow]\nselected_metroid_prime_path=" +
            R("discs/old.iso").string() + "\n");
    Put("discs/old.iso", DiscHeader("GM8E01"));
    // The slot's texture, to see it applied into the game's texture pack.
    LauncherWindow& w = OpenTransfer();
    const fs::path texture =
        w.env.cannon.userRoot / CannonSlotFolderName(4) / CannonTextureFileName(0, ".png");
    WriteBytes(texture, "png");
    // An earlier save of the same name in this install's card is kept aside.
    WriteBytes(CardFolder(false) / "01-GM8E-MetroidPrime A.gci", UsaGci());

    Run(0);
    ASSERT_EQ(desktop.prompts.size(), 2u);
    const fs::path installed = CardFolder(false) / "01-GM8E-MetroidPrime A.gci";
    ASSERT_TRUE(fs::is_regular_file(installed));
    EXPECT_EQ(ReadBytes(installed), Bytes(card.ExpectedGci(0)));
    EXPECT_FALSE(fs::exists(CardFolder(true)));
    EXPECT_STREQ(GameId(), "GM8E");

    EXPECT_EQ(Last().icon, QMessageBox::Information);
    const QString raw = QDir::toNativeSeparators(Q(R("Games/Old/GC/MemoryCardA.USA.raw")));
    EXPECT_EQ(Last().text, "Old memory card transferred from:\n" + raw + "\nto:\n" +
                               QDir::toNativeSeparators(ToQString(CardFolder(false))) +
                               "\n\nTransferred 1 save file; 1 earlier file kept in _replaced.\n\n"
                               "Halvane settings transferred from:\n" +
                               QDir::toNativeSeparators(Q(R("Games/Old/Config/Halvane.ini"))) +
                               "\nUse Save Settings to keep them.");

    // Old settings are unsaved edits; the cannon slot is applied and already written.
    EXPECT_EQ(w.store.GetString("vr_world_scale"), "2");
    EXPECT_EQ(w.store.GetString("vr_multiview"), "0");
    EXPECT_TRUE(w.store.IsDirty());
    EXPECT_EQ(w.settingsStatusLabel->text(), "Unsaved changes");
    EXPECT_GE(reloads, 1);
    const std::string ini = SettingsText();
    EXPECT_NE(ini.find("vr_cannon_texture_slot=4"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("vr_world_scale"), std::string::npos) << ini;
    EXPECT_EQ(w.store.GetString("vr_cannon_texture_slot"), "4");
    EXPECT_TRUE(fs::is_regular_file(w.env.cannon.packDir / std::string(kCannonOverrideFolder) /
                                    CannonTextureFileName(0, ".png")));
    // No disc was selected: the old one of the same region is adopted.
    EXPECT_EQ(w.SelectedDisc(), Q(R("discs/old.iso")));
}

TEST_F(TransferTest, CannonSlotThatCannotBeAppliedStaysAsItWas)
{
    Put("Games/Old/GC/USA/Card A/01-GM8E-MetroidPrime A.gci", UsaGci());
    Put("Games/Old/Config/Qt.ini", "[halvane]\ncannon_texture_slot=2\nworld_scale=3\n");
    LauncherWindow& w = OpenTransfer();
    WriteBytes(w.env.cannon.userRoot / CannonSlotFolderName(2) / CannonTextureFileName(0, ".png"), "png");
    // A file where the texture pack folder belongs: the textures cannot be copied.
    WriteBytes(w.env.cannon.packDir, "not a folder");

    Run(0);
    ASSERT_EQ(desktop.prompts.size(), 2u);
    EXPECT_EQ(Last().icon, QMessageBox::Information);
    EXPECT_TRUE(fs::is_regular_file(CardFolder(false) / "01-GM8E-MetroidPrime A.gci"));
    EXPECT_EQ(w.store.GetString("vr_cannon_texture_slot"), "0");
    EXPECT_EQ(w.store.GetString("vr_world_scale"), "3");
    EXPECT_EQ(SettingsText().find("vr_cannon_texture_slot"), std::string::npos);
}

TEST_F(TransferTest, PalTransferFromAChosenGciFolder)
{
    Put("Pick/GC/EUR/Card A/01-GM8P-MetroidPrime.gci", PalGci());
    Put("Pick/GC/USA/Card A/01-GM8E-MetroidPrime A.gci", UsaGci());
    Put("discs/pal.iso", DiscHeader("GM8P01", 7)); // a wrong revision is still PAL
    Put("discs/old.iso", DiscHeader("GM8P01"));
    Put("Pick/Config/Qt.ini",
        "[mainwindow]\nselected_metroid_prime_path=" + R("discs/old.iso").string() + "\n");
    LauncherWindow& w = OpenTransfer();
    w.SetSelectedDisc(Q(R("discs/pal.iso")));

    desktop.fileNames.push_back(Q(R("Pick")));
    Run(1);
    ASSERT_EQ(desktop.fileDialogs.size(), 1u);
    EXPECT_EQ(desktop.fileDialogs[0].caption, "Select your old Halvane folder");
    EXPECT_EQ(desktop.fileDialogs[0].dir, w.env.appDir);
    EXPECT_STREQ(GameId(), "GM8P");

    const fs::path installed = CardFolder(true) / "01-GM8P-MetroidPrime.gci";
    ASSERT_TRUE(fs::is_regular_file(installed)) << Last().text.toStdString();
    EXPECT_EQ(ReadBytes(installed), PalGci());
    EXPECT_FALSE(fs::exists(CardFolder(false)));
    EXPECT_EQ(Last().text, "Old memory card transferred from:\n" +
                               QDir::toNativeSeparators(Q(R("Pick/GC/EUR/Card A"))) + "\nto:\n" +
                               QDir::toNativeSeparators(ToQString(CardFolder(true))) +
                               "\n\nTransferred 1 save file.\n\n"
                               "No old Halvane settings were found next to that memory card.");
    // A disc was already selected: it stays.
    EXPECT_EQ(w.SelectedDisc(), Q(R("discs/pal.iso")));
    EXPECT_FALSE(w.store.IsDirty());
}

// A disc kept on another drive, chosen through the player's link, still names the card's region.
TEST_F(TransferTest, ADiscChosenThroughALinkPicksItsRegionsCard)
{
    Put("Pick/GC/EUR/Card A/01-GM8P-MetroidPrime.gci", PalGci());
    Put("Pick/GC/USA/Card A/01-GM8E-MetroidPrime A.gci", UsaGci());
    Put("Drive/usa.iso", DiscHeader("GM8E01"));
    Put("Drive/pal.iso", DiscHeader("GM8P01"));
    fs::create_directories(R("discs"));
    std::error_code ec;
    fs::create_symlink(R("Drive/usa.iso"), R("discs/usa.iso"), ec);
    if (!ec)
        fs::create_symlink(R("Drive/pal.iso"), R("discs/pal.iso"), ec);
    if (ec)
        GTEST_SKIP() << "no links here: " << ec.message();
    LauncherWindow& w = OpenTransfer();

    const struct
    {
        const char* disc;
        bool pal;
        const char* save;
        std::string bytes;
    } cases[] = {
        {"discs/usa.iso", false, "01-GM8E-MetroidPrime A.gci", UsaGci()},
        {"discs/pal.iso", true, "01-GM8P-MetroidPrime.gci", PalGci()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disc);
        w.SetSelectedDisc(Q(R(c.disc)));
        desktop.fileNames.push_back(Q(R("Pick")));
        Run(1);
        EXPECT_STREQ(GameId(), c.pal ? "GM8P" : "GM8E");
        const fs::path installed = CardFolder(c.pal) / c.save;
        ASSERT_TRUE(fs::is_regular_file(installed)) << Last().text.toStdString();
        EXPECT_EQ(ReadBytes(installed), c.bytes);
        EXPECT_EQ(Last().icon, QMessageBox::Information);
    }
    EXPECT_FALSE(fs::exists(CardFolder(false) / "01-GM8P-MetroidPrime.gci"));
    EXPECT_FALSE(fs::exists(CardFolder(true) / "01-GM8E-MetroidPrime A.gci"));
}

TEST_F(TransferTest, ChosenFolderWithoutACardOrCancelled)
{
    Put("Pick/GC/MemoryCardA.EUR.raw", "other region");
    OpenTransfer();
    Run(1); // the folder dialog is cancelled
    EXPECT_EQ(desktop.prompts.size(), 1u);
    EXPECT_EQ(desktop.fileDialogs.size(), 1u);

    desktop.fileNames.push_back(Q(R("Pick")));
    Run(1);
    ASSERT_EQ(desktop.prompts.size(), 3u);
    EXPECT_EQ(Last().icon, QMessageBox::Critical);
    EXPECT_EQ(Last().text, "No memory card for a USA disc was found in that folder.");
}

TEST_F(TransferTest, RawImageInTheChosenFolderTakesThatFoldersSettings)
{
    virezu::card::testing::CardImageBuilder card;
    card.AddFile("GM8E", "01", "MetroidPrime A", {5});
    PutCard("Pick/card.raw", card);
    Put("Pick/Config/Halvane.ini", "[runtime]\nworld_scale=3\n");
    Put("Config/Halvane.ini", "[runtime]\nworld_scale=0.5\n"); // the parent's: not this card's
    LauncherWindow& w = OpenTransfer();
    desktop.fileNames.push_back(Q(R("Pick")));
    Run(1);
    ASSERT_TRUE(fs::is_regular_file(CardFolder(false) / "01-GM8E-MetroidPrime A.gci"))
        << Last().text.toStdString();
    EXPECT_EQ(w.store.GetString("vr_world_scale"), "3");
    EXPECT_TRUE(Last().text.contains(QDir::toNativeSeparators(Q(R("Pick/Config/Halvane.ini")))));
}

TEST_F(TransferTest, EmulatorCardIsOfferedWhenNothingIsNear)
{
    Put("Emu/Documents/Dolphin Emulator/GC/USA/Card A/01-GM8E-MetroidPrime A.gci", UsaGci());
    Put("Emu/Documents/Dolphin Emulator/GC/USA/Card A/01-GM8E-MetroidPrime B.gci", UsaGci("MetroidPrime B"));
    const fs::path emulatorCard = R("Emu/Documents/Dolphin Emulator/GC/USA/Card A");
    LauncherWindow& w = OpenTransfer();

    desktop.answers.push_back({QMessageBox::No, -1});
    Run(0);
    ASSERT_EQ(desktop.prompts.size(), 2u);
    EXPECT_EQ(Last().icon, QMessageBox::Question);
    EXPECT_EQ(Last().text, "No old Halvane folder was found near this install. Dolphin's own memory card was "
                           "found at:\n" +
                               QDir::toNativeSeparators(ToQString(emulatorCard)) + "\n\nTransfer that one?");
    EXPECT_FALSE(fs::exists(CardFolder(false)));

    desktop.answers.push_back({QMessageBox::Yes, -1});
    Run(0);
    ASSERT_EQ(desktop.prompts.size(), 5u);
    EXPECT_TRUE(fs::is_regular_file(CardFolder(false) / "01-GM8E-MetroidPrime A.gci"));
    EXPECT_TRUE(fs::is_regular_file(CardFolder(false) / "01-GM8E-MetroidPrime B.gci"));
    EXPECT_TRUE(Last().text.startsWith("Old memory card transferred from:\n" +
                                       QDir::toNativeSeparators(ToQString(emulatorCard)) + "\nto:\n"));
    EXPECT_TRUE(Last().text.contains("Transferred 2 save files."));
    EXPECT_FALSE(w.store.IsDirty());

    // Its raw image is preferred over its card folder.
    virezu::card::testing::CardImageBuilder card;
    card.AddFile("GM8E", "01", "MetroidPrime C", {5});
    PutCard("Emu/Registry Dolphin/GC/MemoryCardA.USA.raw", card);
    desktop.answers.push_back({QMessageBox::Yes, -1});
    Run(0);
    ASSERT_EQ(desktop.prompts.size(), 8u);
    EXPECT_TRUE(desktop.prompts[6].text.contains(
        QDir::toNativeSeparators(Q(R("Emu/Registry Dolphin/GC/MemoryCardA.USA.raw")))));
    EXPECT_TRUE(fs::is_regular_file(CardFolder(false) / "01-GM8E-MetroidPrime C.gci"));

    // An old install near this one comes first: no question.
    Put("Games/Old/GC/USA/Card A/01-GM8E-MetroidPrime A.gci", UsaGci());
    Run(0);
    ASSERT_EQ(desktop.prompts.size(), 10u);
    EXPECT_EQ(desktop.prompts[9].icon, QMessageBox::Information);
}

// The emulator's raw card may be the player's link to a card kept elsewhere (the export into it
// writes through that link too): the transfer reads the card at its end.
TEST_F(TransferTest, TheEmulatorsRawCardIsReadThroughThePlayersLink)
{
    virezu::card::testing::CardImageBuilder card;
    card.AddFile("GM8E", "01", "MetroidPrime C", {5});
    PutCard("Emu/Kept/usa.raw", card);
    const fs::path raw = R("Emu/Registry Dolphin/GC/MemoryCardA.USA.raw");
    fs::create_directories(raw.parent_path());
    std::error_code ec;
    fs::create_symlink(R("Emu/Kept/usa.raw"), raw, ec);
    if (ec)
        GTEST_SKIP() << "no links here: " << ec.message();
    OpenTransfer();
    desktop.answers.push_back({QMessageBox::Yes, -1});
    Run(0);
    ASSERT_EQ(desktop.prompts.size(), 3u) << Last().text.toStdString();
    EXPECT_TRUE(desktop.prompts[1].text.contains(QDir::toNativeSeparators(ToQString(raw))));
    EXPECT_EQ(Last().icon, QMessageBox::Information) << Last().text.toStdString();
    EXPECT_TRUE(fs::is_regular_file(CardFolder(false) / "01-GM8E-MetroidPrime C.gci"));
    EXPECT_TRUE(Last().text.startsWith("Old memory card transferred from:\n" +
                                       QDir::toNativeSeparators(ToQString(raw))));
    EXPECT_TRUE(fs::is_symlink(raw));
}

TEST_F(TransferTest, ImportThatWritesNothingChangesNothing)
{
    Put("Games/Old/GC/MemoryCardA.USA.raw", "too short to be a card");
    Put("Games/Old/Config/Halvane.ini", "[runtime]\nworld_scale=2\n");
    Put("Games/Old/Config/Qt.ini", "[halvane]\ncannon_texture_slot=3\n");
    LauncherWindow& w = OpenTransfer();
    Run(0);
    ASSERT_EQ(desktop.prompts.size(), 2u);
    EXPECT_EQ(Last().icon, QMessageBox::Critical);
    const QString prefix = "No Metroid Prime save was transferred from:\n" +
                           QDir::toNativeSeparators(Q(R("Games/Old/GC/MemoryCardA.USA.raw"))) +
                           "\n\nTransferred 0 save files; 1 skipped.\n";
    EXPECT_TRUE(Last().text.startsWith(prefix)) << Last().text.toStdString();
    EXPECT_FALSE(w.store.IsDirty());
    EXPECT_EQ(w.store.GetString("vr_cannon_texture_slot"), "0");
    EXPECT_FALSE(fs::exists(install.SettingsFile()));
}

// A report on hundreds of saves lists its counts and the settings it brought over in the box, and
// its notes on single saves one click away, in a box that fits the screen with OK in reach.
TEST_F(TransferTest, AReportOnThreeHundredSavesFitsTheScreen)
{
    for (int i = 0; i < 300; ++i) {
        const std::string name = "MetroidPrime " + std::to_string(1000 + i);
        Put("Games/Old/GC/USA/Card A/01-GM8E-" + name + ".gci", UsaGci(name.c_str()));
    }
    Put("Games/Old/Config/Qt.ini", "[halvane]\nworld_scale=2\n");
    OpenTransfer();
    Run(0);
    ASSERT_EQ(desktop.prompts.size(), 2u);
    const Prompt report = Last();
    const QStringList notes = report.detailedText.split('\n', Qt::SkipEmptyParts);
    EXPECT_GE(notes.size(), 100) << report.text.toStdString();
    EXPECT_LE(report.text.count('\n'), 12) << report.text.toStdString();
    EXPECT_TRUE(report.text.startsWith("Old memory card transferred from:\n")) << report.text.toStdString();
    EXPECT_TRUE(report.text.contains("notes on single saves; Show Details lists them.")) << report.text.toStdString();
    EXPECT_TRUE(report.text.endsWith("Use Save Settings to keep them.")) << report.text.toStdString();
    for (const QString& note : notes)
        EXPECT_FALSE(report.text.contains(note)) << note.toStdString();

    // The box the player sees.
    SystemDesktop system;
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen = true;
        EXPECT_EQ(box->detailedText(), report.detailedText);
        ExpectFitsTheScreen(*box, {box->button(QMessageBox::Ok)});
        box->button(QMessageBox::Ok)->click();
    });
    system.Ask(window.get(), report);
    EXPECT_TRUE(seen);
}

// Another launcher sharing this card (or another user's) is writing it: the window, whose
// thread runs the import, refuses after a short wait with a box that says so, and writes nothing.
TEST_F(TransferTest, ACardAnotherProgramIsWritingIsRefusedWithoutFreezingTheWindow)
{
    Put("Games/Old/GC/USA/Card A/01-GM8E-MetroidPrime A.gci", UsaGci());
    Put("Games/Old/Config/Qt.ini", "[halvane]\nworld_scale=2\n");
    LauncherWindow& w = OpenTransfer();
    const fs::path card = CardFolder(false);
    fs::create_directories(card);
    platform::FileLock other;
    std::string error;
    ASSERT_EQ(other.Acquire(card / kCardLockName, std::chrono::milliseconds(0), error), platform::LockResult::Locked)
        << error;

    const auto started = std::chrono::steady_clock::now();
    Run(0);
    const auto waited = std::chrono::steady_clock::now() - started;
    // Far below the import's own wait for a busy card, whatever the machine's load.
    EXPECT_LT(waited, kCardLockWait / 2);
    ASSERT_EQ(desktop.prompts.size(), 2u);
    EXPECT_EQ(Last().icon, QMessageBox::Warning);
    EXPECT_EQ(Last().text.toStdString(), ("Another program is using this install's memory card at:\n" +
                                          QDir::toNativeSeparators(ToQString(card)) +
                                          "\n\nNothing was transferred. Try again when it has finished.")
                                             .toStdString());
    EXPECT_FALSE(fs::exists(card / "01-GM8E-MetroidPrime A.gci"));
    EXPECT_FALSE(w.store.IsDirty());

    // Once the other is done, the same transfer goes through.
    other.Release();
    Run(0);
    EXPECT_TRUE(fs::is_regular_file(card / "01-GM8E-MetroidPrime A.gci")) << Last().text.toStdString();
    EXPECT_TRUE(Last().text.startsWith("Old memory card transferred from:")) << Last().text.toStdString();
}

class RunningGameTransferTest : public WindowTest
{
};

TEST_F(RunningGameTransferTest, RefusedWhileTheGameRuns)
{
    Open();
    install.WriteFile(install.Root() / "Old" / "GC" / "MemoryCardA.USA.raw", "card");
    ASSERT_NO_FATAL_FAILURE(PlayDisc(MakeDisc()));
    ASSERT_NE(window->game, nullptr);

    window->TransferOldMemoryCard();
    ASSERT_EQ(desktop.prompts.size(), 1u);
    EXPECT_EQ(desktop.prompts[0].icon, QMessageBox::Warning);
    EXPECT_EQ(desktop.prompts[0].title, kTitle);
    EXPECT_EQ(desktop.prompts[0].text, "Stop the game before transferring a memory card save.");
    EXPECT_FALSE(fs::exists(ToPath(MemoryCardFolder(window->env, false))));
    window->Stop();
    ASSERT_TRUE(WaitForIdle());
}

// The game started outside the launcher (from Explorer, or left over after a crash) holds the
// card as much as one the launcher started: the transfer refuses, and the card is not touched.
// Another install's game, or a backup that is a hard link of this install's game, is no reason.
TEST_F(RunningGameTransferTest, RefusedWhileTheGameOfThisInstallRunsOutsideTheLauncher)
{
    struct Case
    {
        const char* name;
        fs::path exe;
        bool hardLink;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"the game of this install", install.GameExe(), false, true},
        {"the game of another install", install.Root() / "other" / "brennock.exe", false, false},
        {"a backup of this install's game", install.Root() / "Halvane-backup" / "brennock.exe", true, false},
    };
    install.WriteFile(install.Root() / "Old" / "GC" / "MemoryCardA.USA.raw", "card");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        desktop.prompts.clear();
        QProcess outside;
        ASSERT_TRUE(StartOutside(outside, c.exe, c.hardLink));

        window->TransferOldMemoryCard();
        ASSERT_EQ(desktop.prompts.size(), 1u);
        if (c.refused) {
            EXPECT_EQ(desktop.prompts[0].icon, QMessageBox::Warning);
            EXPECT_EQ(desktop.prompts[0].title, kTitle);
            EXPECT_EQ(desktop.prompts[0].text, "Stop the game before transferring a memory card save.");
        } else {
            EXPECT_EQ(desktop.prompts[0].text, "Transfer old save game.");
        }
        EXPECT_FALSE(fs::exists(ToPath(MemoryCardFolder(window->env, false))));
        outside.kill();
        outside.waitForFinished(5000);
        window.reset();
    }
}

// When the check cannot tell whether this install's game runs, the card is not touched unless
// the player, told so, chooses to go ahead; then the transfer asks as always.
TEST_F(RunningGameTransferTest, AsksWhenItCannotTellWhetherTheGameRuns)
{
    install.WriteFile(install.Root() / "Old" / "GC" / "MemoryCardA.USA.raw", "card");
    for (const bool goAhead : {false, true}) {
        SCOPED_TRACE(goAhead ? "go ahead" : "cancel");
        Open();
        desktop.prompts.clear();
        GameCheckCannotTell();
        if (goAhead)
            desktop.AnswerCustom(0);
        else
            desktop.AnswerStandard(QMessageBox::Cancel);

        window->TransferOldMemoryCard();
        ASSERT_EQ(desktop.prompts.size(), goAhead ? 2u : 1u);
        EXPECT_EQ(desktop.prompts[0].icon, QMessageBox::Warning);
        EXPECT_EQ(desktop.prompts[0].title, kTitle);
        EXPECT_EQ(desktop.prompts[0].text, "Halvane could not tell whether the game is running.");
        EXPECT_TRUE(desktop.prompts[0].informativeText.startsWith(QString::fromStdString(cannotTellCause)))
            << desktop.prompts[0].informativeText.toStdString();
        if (goAhead) {
            EXPECT_EQ(desktop.prompts[1].text, "Transfer old save game.");
        }
        EXPECT_FALSE(fs::exists(ToPath(MemoryCardFolder(window->env, false))));
        window.reset();
    }
}

// A game started while the player reads the transfer's question holds the card by the time the
// transfer would write it: the transfer looks again after the answer, and refuses.
TEST_F(RunningGameTransferTest, AGameStartedWhileTheQuestionIsOpenStopsTheTransfer)
{
    install.WriteFile(install.Root() / "Old" / "GC" / "MemoryCardA.USA.raw", "card");
    Open();
    desktop.prompts.clear();
    int checks = 0;
    window->findInstallProgram = [&checks](const fs::path&, bool& running, std::string&, platform::InstallProgram,
                                           std::string*) {
        running = ++checks > 1; // started once the first check has passed
        return true;
    };
    desktop.AnswerCustom(0);

    window->TransferOldMemoryCard();
    ASSERT_EQ(desktop.prompts.size(), 2u);
    EXPECT_EQ(desktop.prompts[0].text, "Transfer old save game.");
    EXPECT_EQ(desktop.prompts[1].icon, QMessageBox::Warning);
    EXPECT_EQ(desktop.prompts[1].text, "Stop the game before transferring a memory card save.");
    EXPECT_FALSE(fs::exists(ToPath(MemoryCardFolder(window->env, false))));
}

// Told that it cannot be told, a player who goes ahead is asked once, not again before the write.
TEST_F(RunningGameTransferTest, APlayerWhoWentAheadUnsureIsAskedOnce)
{
    install.WriteFile(install.Root() / "Old" / "GC" / "MemoryCardA.USA.raw", "card");
    Open();
    desktop.prompts.clear();
    GameCheckCannotTell();
    desktop.AnswerCustom(0); // go ahead
    desktop.AnswerCustom(0); // transfer

    window->TransferOldMemoryCard();
    ASSERT_GE(desktop.prompts.size(), 3u);
    EXPECT_EQ(desktop.prompts[0].text, "Halvane could not tell whether the game is running.");
    EXPECT_EQ(desktop.prompts[1].text, "Transfer old save game.");
    for (std::size_t i = 2; i < desktop.prompts.size(); ++i)
        EXPECT_NE(desktop.prompts[i].text, "Halvane could not tell whether the game is running.");
}

} // namespace
} // namespace HalvaneLauncher::testing
