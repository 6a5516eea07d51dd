/*
 * Drives the cannon texture tab through its own widgets and checks the effects in three places:
 * the texts and previews shown, the files on disk, and the stored slot with its save requests. A
 * typical test puts a slot in the store, builds the tab, reloads it, then clicks buttons. Choosing
 * a slot changes only the display, while Apply and the shine buttons write files and the setting.
 * The scripted desktop records message boxes, file dialogs and opened folders, and answers the
 * dialogs with file names queued beforehand. Build must come first, because the widget handles are
 * null until then.
 */
#include "cannon/cannon_slot_store.h"
#include "cannon/cannon_tab.h"
#include "cannon/elided_path_label.h"
#include "cannon/tests/dds_test_files.h"
#include "cannon/tests/png_test_files.h"
#include "settings/launcher_env.h"
#include "settings/path_convert.h"
#include "settings/settings_store.h"
#include "tabs/scripted_desktop.h"
#include "tabs/tab_context.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace HalvaneLauncher {
namespace {

namespace fs = std::filesystem;

// File stems without an extension, since a slot may hold the same texture as .dds or .png. Import
// row 0 writes kA, row 1 shows kB, and kShine is the texture the two shine buttons swap.
const std::string kA = "tex1_128x128_m_3c6ded49d64d30f2_14";
const std::string kB = "tex1_128x128_m_bec6d78ea7dd739e_14";
const std::string kShine = "tex1_64x64_m_c7625e7ecd9cd5c2_14";
// Holds the slot number: 0 for Default, 1 to 4 for the numbered slots, 5 for Custom. Apply with no
// button checked stores -1.
constexpr const char* kSlotKey = "vr_cannon_texture_slot";

using ::HalvaneLauncher::testing::App;

// Returns the whole file as bytes, zeros and whitespace included, so a copy can be compared
// exactly. A file that cannot be opened gives an empty string instead of an error.
std::string Read(const fs::path& path)
{
    // Binary mode stops Windows from translating line ends, which would alter texture bytes.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The tab over a real store: shipped textures from the build, a fresh user
// folder and texture pack per test, and a scripted desktop for every box.
class CannonTabTest : public ::testing::Test
{
protected:
    // Only wires up paths and the context. The tab is built later by each test, so that a test can
    // set the store or the disk first.
    void SetUp() override
    {
        // The folders written to lie under the temporary root, while appRoot is the shipped source
        // the tests only read. packDir is not created here: several tests take its absence as
        // proof that nothing was applied.
        env.cannon.userRoot = root / "user" / "halvane" / "cannon_textures";
        env.cannon.appRoot = HALVANE_TEST_CANNON_DIR;
        env.cannon.packDir = root / "user" / "user_textures";
        env.userTextures = ToQString(env.cannon.packDir);

        context.store = &store;
        context.env = &env;
        context.window = &tabs;
        context.desktop = &desktop;
        // Counts change notices. Tests expect it to stay 0 through Reload and Apply, because Apply
        // asks for its save through saveSettingNow instead.
        context.onChanged = [this] { ++changes; };
        // Notes the key and also the slot the store holds at the moment of the call. Reading the
        // store later could not show whether the value was set before or after the save request.
        context.saveSettingNow = [this](std::string_view key) {
            saved.emplace_back(key);
            savedValue = store.GetInt(kSlotKey);
        };
    }

    // Keeps the result in a member instead of returning it, because a fatal gtest assertion needs
    // a function that returns void.
    void Build()
    {
        widgets = BuildCannonTabWidgets(context, &tabs);
        ASSERT_NE(widgets, nullptr);
    }

    // The order matters: the slot is in the store before the tab exists, and the final Reload
    // checks the matching button. Build alone leaves all of them unchecked.
    void BuildAndReload(int slot)
    {
        store.SetInt(kSlotKey, slot);
        store.MarkSaved();
        Build();
        context.Reload();
    }

    // Finds a button by its exact caption. It returns a value, so it cannot use a fatal assertion;
    // a missing caption records a failure and gives null. The three import buttons share one
    // caption and are reached by index through widgets instead.
    QPushButton* Button(const QString& text)
    {
        for (QPushButton* button : tabs.findChildren<QPushButton*>()) {
            if (button->text() == text)
                return button;
        }
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }

    // Uses click() so that the handlers run as they would for a player. The slot must be 0 to 5,
    // since the group returns null for an id it does not have.
    void Choose(int slot) { widgets->slotGroup->button(slot)->click(); }

    // Path of a file in the folder that Apply fills and that applying Default removes. It only
    // builds the path and creates nothing.
    fs::path Override(const std::string& file) const
    {
        return env.cannon.packDir / "000_halvane_cannon" / file;
    }

    // Path of a file in a slot's user folder: UserSlot(5, "x.dds") gives userRoot/slot_5/x.dds.
    // With an empty file name the path ends in a separator.
    fs::path UserSlot(int slot, const std::string& file) const
    {
        return env.cannon.userRoot / ("slot_" + std::to_string(slot)) / file;
    }

    // Must stay the first member: members are built in order of declaration, and Qt needs its
    // application object before the QTabWidget below is made.
    QApplication& app = App();
    HalvaneLauncher::testing::TempDir scratch;
    // Initialised from scratch, so it has to be declared after it.
    fs::path root = scratch.path();
    LauncherEnv env{LauncherEnvInputs{}}; // never the test binary's own folder
    SettingsStore store;
    ScriptedDesktop desktop;
    TabContext context;
    // Declared after the store, desktop and context so that it is destroyed before them, and the
    // page's handlers never outlive what they work on.
    QTabWidget tabs;
    std::shared_ptr<CannonWidgets> widgets;
    int changes = 0;
    std::vector<std::string> saved;
    // Starts at a value no test stores. Neither 0 nor -1 would do, as both are slots that Apply
    // can save.
    int savedValue = -100;
};

TEST_F(CannonTabTest, BuildsTheSixSlotsAndTheFileRows)
{
    Build();
    ASSERT_EQ(tabs.count(), 1);
    EXPECT_EQ(tabs.tabText(0), "Cannon Textures");
    const QStringList names = {"Default", "Slot 1", "Slot 2", "Slot 3", "Slot 4", "Custom"};
    ASSERT_EQ(widgets->slotGroup->buttons().size(), 6);
    // The button ids are the slot numbers kept in the store, so this loop also pins the mapping
    // from setting to caption. No button is checked because Reload has not run.
    for (int slot = 0; slot < 6; ++slot) {
        EXPECT_EQ(widgets->slotGroup->button(slot)->text(), names[slot]);
        EXPECT_FALSE(widgets->slotGroup->button(slot)->isChecked());
    }
    EXPECT_TRUE(widgets->slotGroup->exclusive());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(widgets->previews[i]->size(), QSize(72, 72));
        EXPECT_EQ(widgets->importButtons[i]->text(), "Import...");
    }
    for (const char* text :
         {"Apply", "Remove Shine", "Restore Shine", "Open Slot Folder", "Open Active Pack"})
        EXPECT_NE(Button(text), nullptr);
    // The shipped files the user folder lacked were copied before anything else.
    EXPECT_EQ(Read(UserSlot(2, kA + ".dds")), Read(env.cannon.appRoot / "slot_2" / (kA + ".dds")));
    // The preset folder is copied along with the slots.
    EXPECT_TRUE(fs::is_regular_file(env.cannon.userRoot / "presets" / "remove_shine" / (kShine + ".dds")));
}

TEST_F(CannonTabTest, ReloadShowsTheStoredSlot)
{
    BuildAndReload(0);
    EXPECT_TRUE(widgets->slotGroup->button(0)->isChecked());
    EXPECT_EQ(widgets->status->text(), "Default is active. Halvane cannon overrides are clear.");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(widgets->paths[i]->text(), "Default: no Halvane override");
        EXPECT_EQ(widgets->paths[i]->toolTip(), "Default: no Halvane override");
        // isHidden() tells whether the widget itself was hidden. The window is never shown in this
        // test, so isVisible() would be false for every button and prove nothing.
        EXPECT_TRUE(widgets->importButtons[i]->isHidden());
        // Default previews come from the "default" folder; 128 and 64 pixel textures fit 64 x 64.
        EXPECT_EQ(widgets->previews[i]->pixmap().size(), QSize(64, 64)) << i;
        EXPECT_TRUE(widgets->previews[i]->toolTip().endsWith(".dds"));
    }

    // Changes the store behind the tab's back: a second Reload must move the checked button and
    // refresh all the rows.
    store.SetInt(kSlotKey, 2);
    context.Reload();
    EXPECT_TRUE(widgets->slotGroup->button(2)->isChecked());
    EXPECT_EQ(widgets->status->text(), "Slot 2 is active.");
    // The path row uses the platform's separators, while the preview's tooltip keeps Qt's forward
    // slashes. On Windows the two strings differ.
    EXPECT_EQ(widgets->paths[1]->text(), QDir::toNativeSeparators(ToQString(UserSlot(2, kB + ".dds"))));
    EXPECT_EQ(widgets->previews[1]->toolTip(), ToQString(UserSlot(2, kB + ".dds")));
    // Reload checks a button from code, and that must not count as a change or cause a save.
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(saved.empty());
}

TEST_F(CannonTabTest, StoredSlotOutsideTheButtonsChecksNone)
{
    BuildAndReload(9);
    EXPECT_EQ(widgets->slotGroup->checkedId(), -1);
    // The status takes its number straight from the store, while the path rows fall back to the
    // Default text for a slot that has no button.
    EXPECT_EQ(widgets->status->text(), "Slot 9 is active.");
    EXPECT_EQ(widgets->paths[0]->text(), "Default: no Halvane override");

    // A checked button stays checked when the stored slot has none.
    Choose(4);
    context.Reload();
    EXPECT_EQ(widgets->slotGroup->checkedId(), 4);
    EXPECT_EQ(widgets->status->text(), "Slot 9 is active.");
}

TEST_F(CannonTabTest, ChoosingASlotOnlyShowsIt)
{
    BuildAndReload(0);
    Choose(5);
    EXPECT_EQ(widgets->status->text(), "Custom selected. Click Apply to use it.");
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(widgets->importButtons[i]->isHidden());
        // Custom starts empty, unlike slots 1 to 4, which receive shipped textures.
        EXPECT_EQ(widgets->paths[i]->text(), "No texture imported");
        EXPECT_TRUE(widgets->previews[i]->pixmap().isNull());
        EXPECT_EQ(widgets->previews[i]->text(), "No preview");
    }
    Choose(3);
    EXPECT_EQ(widgets->status->text(), "Slot 3 selected. Click Apply to use it.");
    EXPECT_TRUE(widgets->importButtons[0]->isHidden());
    EXPECT_FALSE(widgets->previews[0]->pixmap().isNull());
    Choose(0);
    EXPECT_EQ(widgets->status->text(), "Default selected. Click Apply to use it.");

    // After three choices the stored slot, the pack folder and the save list are still as they
    // were.
    EXPECT_EQ(store.GetInt(kSlotKey), 0);
    EXPECT_FALSE(fs::exists(env.cannon.packDir));
    EXPECT_TRUE(saved.empty());
}

TEST_F(CannonTabTest, ApplyCopiesStoresAndSavesAtOnce)
{
    BuildAndReload(0);
    Choose(3);
    Button("Apply")->click();
    EXPECT_EQ(Read(Override(kA + ".dds")), Read(UserSlot(3, kA + ".dds")));
    // The shine texture is copied together with the base textures.
    EXPECT_TRUE(fs::exists(Override(kShine + ".dds")));
    EXPECT_EQ(store.GetInt(kSlotKey), 3);
    // Comparing the whole list proves exactly one save request, not merely that one was made.
    EXPECT_EQ(saved, std::vector<std::string>{kSlotKey});
    EXPECT_EQ(savedValue, 3); // the slot was in the store before the save was asked for
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(widgets->status->text(), "Applied Slot 3. A running game shows it at once.");
    EXPECT_TRUE(desktop.prompts.empty());

    Choose(0);
    Button("Apply")->click();
    // Default is applied by removing the whole override folder, so nothing of slot 3 stays behind.
    EXPECT_FALSE(fs::exists(env.cannon.packDir / "000_halvane_cannon"));
    EXPECT_EQ(store.GetInt(kSlotKey), 0);
    EXPECT_EQ(widgets->status->text(), "Default applied. Installed HD texture packs can supply the cannon.");
}

TEST_F(CannonTabTest, ApplyWithNothingCheckedClearsTheOverride)
{
    store.SetInt(kSlotKey, 1);
    store.MarkSaved();
    Build(); // no reload yet: no button is checked
    ASSERT_EQ(widgets->slotGroup->checkedId(), -1);
    // An empty folder is enough to show that Apply removes it.
    fs::create_directories(env.cannon.packDir / "000_halvane_cannon");
    Button("Apply")->click();
    EXPECT_FALSE(fs::exists(env.cannon.packDir / "000_halvane_cannon"));
    EXPECT_EQ(saved.size(), 1u);
    // With nothing checked the group's id is -1. Apply handles that as Default for the files and
    // the message, but stores the -1 itself.
    EXPECT_EQ(store.GetInt(kSlotKey), -1);
    EXPECT_EQ(widgets->status->text(), "Default applied. Installed HD texture packs can supply the cannon.");
}

TEST_F(CannonTabTest, FailedApplyShowsTheErrorAndKeepsTheSetting)
{
    BuildAndReload(1);
    // A file where the texture pack folder should be: the old override cannot be removed.
    fs::create_directories(env.cannon.packDir.parent_path());
    // The parent folder is made first because a stream creates no folders. The temporary stream
    // closes at the end of the statement, so the file is complete before Apply runs.
    std::ofstream(env.cannon.packDir) << "not a folder";
    Choose(4);
    // Taken after the choice, so the check below proves that a failed Apply leaves the "selected"
    // text in place.
    const QString status = widgets->status->text();
    Button("Apply")->click();
    ASSERT_EQ(desktop.prompts.size(), 1u);
    EXPECT_EQ(desktop.prompts[0].icon, QMessageBox::Critical);
    EXPECT_EQ(desktop.prompts[0].title, "Cannon Textures");
    EXPECT_EQ(desktop.prompts[0].text,
              "Could not remove " + ToQString(env.cannon.packDir / "000_halvane_cannon"));
    // Still 1, the slot from before, because the setting is written only once the files are in
    // place.
    EXPECT_EQ(store.GetInt(kSlotKey), 1);
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(widgets->status->text(), status);
}

TEST_F(CannonTabTest, ImportIntoCustom)
{
    BuildAndReload(0);
    // The upper-case extension is deliberate: it must be accepted, and the file is looked up below
    // under a lower-case .png.
    const fs::path source = root / "mine" / "Arm.PNG";
    fs::create_directories(source.parent_path());
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(ToQString(source), "PNG"));

    // Not on Custom: only a hint.
    Choose(2);
    // The button is hidden for slot 2, but click() works on a hidden button too, so the handler's
    // own check is what answers here.
    widgets->importButtons[0]->click();
    ASSERT_EQ(desktop.prompts.size(), 1u);
    EXPECT_EQ(desktop.prompts[0].icon, QMessageBox::Information);
    EXPECT_EQ(desktop.prompts[0].text, "Choose Custom before importing a texture.");
    EXPECT_TRUE(desktop.fileDialogs.empty());

    Choose(5);
    widgets->importButtons[0]->click(); // cancelled: nothing changes
    ASSERT_EQ(desktop.fileDialogs.size(), 1u);
    EXPECT_EQ(desktop.fileDialogs[0].caption, "Select Cannon Texture");
    EXPECT_EQ(desktop.fileDialogs[0].dir, ToQString(env.cannon.userRoot / "custom"));
    EXPECT_EQ(desktop.fileDialogs[0].filter, "Texture Images (*.png *.dds);;All Files (*)");
    EXPECT_TRUE(fs::is_directory(env.cannon.userRoot / "custom"));
    EXPECT_EQ(widgets->status->text(), "Custom selected. Click Apply to use it.");

    desktop.fileNames.push_back(ToQString(source));
    widgets->importButtons[0]->click();
    // The bytes match the source, so an import copies the file and does not encode it again.
    EXPECT_EQ(Read(UserSlot(5, kA + ".png")), Read(source));
    EXPECT_EQ(widgets->status->text(), "Imported texture for Custom. Click Apply to use it.");
    EXPECT_EQ(widgets->paths[0]->text(), QDir::toNativeSeparators(ToQString(UserSlot(5, kA + ".png"))));
    // The 8 x 8 picture is scaled up to the same 64 x 64 that larger textures are reduced to.
    EXPECT_EQ(widgets->previews[0]->pixmap().size(), QSize(64, 64));
    EXPECT_FALSE(fs::exists(env.cannon.packDir)); // importing never applies
    EXPECT_EQ(store.GetInt(kSlotKey), 0);

    const fs::path jpeg = root / "mine" / "photo.jpg";
    std::ofstream(jpeg) << "jpeg";
    // A wrong extension has its own message, different from the one for a .png or .dds whose
    // contents are not a texture.
    desktop.fileNames.push_back(ToQString(jpeg));
    widgets->importButtons[1]->click();
    ASSERT_EQ(desktop.prompts.size(), 2u);
    EXPECT_EQ(desktop.prompts[1].icon, QMessageBox::Warning);
    EXPECT_EQ(desktop.prompts[1].text, "Cannon textures must be PNG or DDS files.");
}

// A texture kept elsewhere and chosen through the player's own link is checked and copied
// from the file at the link's end, under the name the player chose.
TEST_F(CannonTabTest, ATextureChosenThroughALinkIsImported)
{
    BuildAndReload(0);
    const fs::path real = root / "elsewhere" / "arm-v2.png";
    fs::create_directories(real.parent_path());
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(ToQString(real), "PNG"));
    const fs::path link = root / "mine" / "Arm.png";
    fs::create_directories(link.parent_path());
    std::error_code ec;
    // The error_code form does not throw. Where the system refuses to make links, the test is
    // skipped instead of failing.
    fs::create_symlink(real, link, ec);
    if (ec)
        GTEST_SKIP() << "no links here: " << ec.message();

    Choose(5);
    desktop.fileNames.push_back(ToQString(link));
    widgets->importButtons[0]->click();
    // gtest evaluates the streamed message only on failure, so back() is not called on an empty
    // list when the check holds.
    EXPECT_TRUE(desktop.prompts.empty()) << desktop.prompts.back().text.toStdString();
    EXPECT_EQ(Read(UserSlot(5, kA + ".png")), Read(real));
    // The slot must hold a copy of its own, which stays intact if the player later moves the
    // linked file.
    EXPECT_FALSE(fs::is_symlink(UserSlot(5, kA + ".png")));
    EXPECT_EQ(widgets->status->text(), "Imported texture for Custom. Click Apply to use it.");
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(CannonTabTest, RemoveAndRestoreShineApplyTheSlot)
{
    BuildAndReload(0);
    // Read before any click, as Remove Shine overwrites this very file.
    const std::string shipped = Read(UserSlot(1, kShine + ".dds"));

    Button("Remove Shine")->click(); // Default checked
    ASSERT_EQ(desktop.prompts.size(), 1u);
    EXPECT_EQ(desktop.prompts[0].text, "Choose Slot 1-4 or Custom before applying Remove Shine.");
    Button("Restore Shine")->click();
    ASSERT_EQ(desktop.prompts.size(), 2u);
    EXPECT_EQ(desktop.prompts[1].text, "Choose Slot 1-4 or Custom before restoring shine.");
    EXPECT_TRUE(saved.empty());

    Choose(1);
    Button("Remove Shine")->click();
    EXPECT_EQ(Read(UserSlot(1, kShine + ".dds")),
              Read(env.cannon.appRoot / "presets" / "remove_shine" / (kShine + ".dds")));
    // The slot file is changed first and the slot then applied, so the pack holds the same bytes.
    EXPECT_EQ(Read(Override(kShine + ".dds")), Read(UserSlot(1, kShine + ".dds")));
    EXPECT_EQ(store.GetInt(kSlotKey), 1);
    EXPECT_EQ(widgets->status->text(), "Applied Slot 1 with Remove Shine.");

    Button("Restore Shine")->click();
    EXPECT_EQ(Read(UserSlot(1, kShine + ".dds")), shipped);
    EXPECT_EQ(Read(Override(kShine + ".dds")), shipped);
    EXPECT_EQ(widgets->status->text(), "Restored shine for Slot 1. Cannon base textures are unchanged.");
    // One save from Remove Shine and one from Restore Shine; the two refusals at the start added
    // none.
    EXPECT_EQ(saved.size(), 2u);

    // Slot 2 never had its shine removed, so no saved texture exists to restore. The stored slot
    // stays at 1.
    Choose(2);
    Button("Restore Shine")->click();
    ASSERT_EQ(desktop.prompts.size(), 3u);
    EXPECT_EQ(desktop.prompts[2].icon, QMessageBox::Critical);
    EXPECT_EQ(desktop.prompts[2].text, "Could not find the saved shine texture for this slot.");
    EXPECT_EQ(store.GetInt(kSlotKey), 1);
}

TEST_F(CannonTabTest, AShineChangeWhoseApplyFailsStaysInTheSlot)
{
    BuildAndReload(2);
    fs::create_directories(env.cannon.packDir.parent_path());
    std::ofstream(env.cannon.packDir) << "not a folder";
    Choose(1);
    Button("Remove Shine")->click();
    ASSERT_EQ(desktop.prompts.size(), 1u);
    EXPECT_EQ(desktop.prompts[0].icon, QMessageBox::Critical);
    EXPECT_EQ(desktop.prompts[0].text,
              "Could not remove " + ToQString(env.cannon.packDir / "000_halvane_cannon"));
    // The slot is edited before the apply step and is not rolled back when that step fails. Only
    // the setting, the save and the status stay unchanged.
    EXPECT_EQ(Read(UserSlot(1, kShine + ".dds")),
              Read(env.cannon.appRoot / "presets" / "remove_shine" / (kShine + ".dds")));
    EXPECT_EQ(store.GetInt(kSlotKey), 2);
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(widgets->status->text(), "Slot 1 selected. Click Apply to use it.");
}

TEST_F(CannonTabTest, OpenButtonsOpenTheUserFolderAndThePack)
{
    BuildAndReload(0);
    Button("Open Slot Folder")->click();
    Button("Open Active Pack")->click();
    ASSERT_EQ(desktop.openedUrls.size(), 2u);
    // Opens the folder above all the slots, not the folder of the checked one.
    EXPECT_EQ(desktop.openedUrls[0], QUrl::fromLocalFile(ToQString(env.cannon.userRoot)));
    EXPECT_EQ(desktop.openedUrls[1], QUrl::fromLocalFile(env.userTextures));
}

TEST_F(CannonTabTest, PreviewLabel)
{
    // One label serves three calls in turn, so each call must also clear what the last one left:
    // the picture replaces the text, and the missing file then removes the picture.
    QLabel label;
    SetPreviewImage(&label, QString());
    EXPECT_EQ(label.text(), "No preview");
    const QString path = ToQString(env.cannon.appRoot / "slot_4" / (kA + ".dds"));
    SetPreviewImage(&label, path);
    EXPECT_TRUE(label.text().isEmpty());
    EXPECT_EQ(label.pixmap().size(), QSize(64, 64));
    EXPECT_EQ(label.toolTip(), path);
    SetPreviewImage(&label, path + ".missing");
    EXPECT_TRUE(label.pixmap().isNull());
    EXPECT_EQ(label.text(), "No preview");
}

TEST_F(CannonTabTest, AFileThatIsNoTextureIsRefusedBeforeApply)
{
    BuildAndReload(0);
    Choose(5);
    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"noise.dds", std::string("\x13\x37\xC0\xDE random bytes, no header at all", 36)},
        {"cut.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0", 18)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = root / "mine" / c.name;
        fs::create_directories(source.parent_path());
        std::ofstream(source, std::ios::binary) << c.bytes;
        // Prompts add up over the cases, so each round counts from its own start.
        const std::size_t prompts = desktop.prompts.size();
        desktop.fileNames.push_back(ToQString(source));
        widgets->importButtons[0]->click();
        ASSERT_EQ(desktop.prompts.size(), prompts + 1);
        EXPECT_EQ(desktop.prompts.back().icon, QMessageBox::Warning);
        EXPECT_EQ(desktop.prompts.back().text, "This file is not a texture the game can show.");
        // Index 0 is the row whose import button was clicked. A refused file must leave no trace
        // in the slot.
        EXPECT_TRUE(FindCannonSlotTexture(env.cannon, 5, 0).empty());
    }

    // One that came into the slot some other way: Apply says so and reports no success.
    fs::create_directories(UserSlot(5, "").parent_path());
    std::ofstream(UserSlot(5, kA + ".dds"), std::ios::binary) << cases[0].bytes;
    const QString status = widgets->status->text();
    Button("Apply")->click();
    EXPECT_EQ(desktop.prompts.back().icon, QMessageBox::Critical);
    EXPECT_EQ(desktop.prompts.back().text, "This file is not a texture the game can show:\n" +
                                               QDir::toNativeSeparators(ToQString(UserSlot(5, kA + ".dds"))));
    EXPECT_EQ(widgets->status->text(), status);
    // The texture is checked before it is copied, so the pack does not receive the bad file.
    EXPECT_FALSE(fs::exists(Override(kA + ".dds")));
    EXPECT_TRUE(saved.empty());
}

// What a player imports from an image editor or a texture tool: a large PNG and a DDS of any
// format the game reads come in; a DDS of a format it cannot read is refused at once; a texture
// without a preview here says so instead of looking broken.
TEST_F(CannonTabTest, TexturesTheGameReadsImportAndThoseWithoutAPreviewSaySo)
{
    BuildAndReload(0);
    Choose(5);
    std::vector<std::uint8_t> plain = testing::MakeDds(4, 4, {}, std::string(4, '\0'));
    // Offsets count from the start of the file: 4 bytes of magic and 72 of header put the pixel
    // format at 76, its flags at 80 and its bit count at 88.
    testing::PutU32(plain, 80, 0x40 | 0x1); // plain colour with alpha
    testing::PutU32(plain, 88, 32);
    // Pixel data for 4 x 4 pixels at 32 bits, or 4 bytes, each: 64 bytes.
    plain.resize(plain.size() + 4 * 4 * 4, 0x80);
    std::vector<std::uint8_t> unknown = testing::MakeDds(4, 4, {{0, 0, 0}}, "ABCD");
    // Flag 0x4 marks the pixel format as named by its four-character code, so the reader has to
    // judge "ABCD".
    testing::PutU32(unknown, 80, 0x4);
    const struct
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool imported;
        const char* preview; // the preview's text; empty for a picture
    } cases[] = {
        {"big.png", testing::MakeSolidPng(testing::SolidPng{6000, 6000}), true, ""},
        {"plain.dds", plain, true, "This format has no preview"},
        {"unknown.dds", unknown, false, ""},
    };
    // The cases share one slot and row, so their order counts. plain.dds follows big.png and must
    // take over from the .png; unknown.dds is refused last, which leaves plain.dds as the file
    // Apply copies.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = root / "mine" / c.name;
        fs::create_directories(source.parent_path());
        std::ofstream(source, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        const std::size_t prompts = desktop.prompts.size();
        desktop.fileNames.push_back(ToQString(source));
        widgets->importButtons[0]->click();
        if (!c.imported) {
            ASSERT_EQ(desktop.prompts.size(), prompts + 1);
            EXPECT_EQ(desktop.prompts.back().text, "This file is not a texture the game can show.");
            continue;
        }
        EXPECT_EQ(desktop.prompts.size(), prompts) << desktop.prompts.back().text.toStdString();
        EXPECT_EQ(FindCannonSlotTexture(env.cannon, 5, 0).filename().string(),
                  kA + fs::path(c.name).extension().string());
        EXPECT_EQ(widgets->previews[0]->text().toStdString(), c.preview);
        // Text and picture exclude each other: big.png expects no text and a pixmap, plain.dds a
        // text and a null pixmap.
        EXPECT_EQ(widgets->previews[0]->pixmap().isNull(), *c.preview != '\0');
    }
    // Applied, the imported texture reaches the pack.
    Button("Apply")->click();
    EXPECT_TRUE(fs::is_regular_file(Override(kA + ".dds")));

    // A file that is broken still says only that there is no preview.
    std::ofstream(UserSlot(5, kA + ".dds"), std::ios::binary | std::ios::trunc) << "DDS cut";
    // Called directly because the file changed on disk without a click, and the rows are not
    // refreshed by that alone.
    RefreshCannonFiles(context, *widgets);
    EXPECT_EQ(widgets->previews[0]->text(), "No preview");
}

TEST_F(CannonTabTest, ALongPathIsCutInTheMiddleWithTheWholePathInTheTooltip)
{
    BuildAndReload(0);
    Choose(5);
    const fs::path deep = root / "a folder with spaces" / std::string(120, 'x') / "and more";
    // Moves the user folder after the tab was built. The context points at env, so the refresh
    // below reads the new path.
    env.cannon.userRoot = deep;
    fs::create_directories(UserSlot(5, "").parent_path());
    // Not a complete texture, but the path row needs only a file that exists.
    std::ofstream(UserSlot(5, kA + ".dds"), std::ios::binary) << "DDS ";
    RefreshCannonFiles(context, *widgets);
    tabs.resize(500, 600);
    tabs.show();
    // Runs the pending layout events. Until then the label has no final width to cut the path to.
    QApplication::processEvents();

    const QString full = QDir::toNativeSeparators(ToQString(UserSlot(5, kA + ".dds")));
    auto* label = dynamic_cast<ElidedPathLabel*>(widgets->paths[0]);
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(label->wordWrap());
    EXPECT_EQ(label->text(), full);
    EXPECT_EQ(label->toolTip(), full);
    // text() keeps the whole path, and only the painted string is shortened.
    const QString shown = label->ShownText();
    EXPECT_LT(shown.size(), full.size());
    ASSERT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    // Splits at the ellipsis: "C:/ab…yz.dds" gives "C:/ab" and "yz.dds". They must be the start
    // and the end of the full path, so only the middle was dropped and nothing was altered.
    EXPECT_TRUE(full.startsWith(shown.section(QChar(0x2026), 0, 0))) << shown.toStdString();
    EXPECT_TRUE(full.endsWith(shown.section(QChar(0x2026), 1))) << shown.toStdString();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
    tabs.hide();
}

} // namespace
} // namespace HalvaneLauncher
