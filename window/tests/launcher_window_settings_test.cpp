// port_settings.ini and the window's store kept in step: loading, saving,
// single keys, the autosave while the game runs, changes made by others, Reset
// All and the questions at close.
#include "window/tests/window_fixture.h"

#include "platform/file_lock.h"
#include "platform/path_text.h"
#include "settings/path_convert.h"
#include "settings/port_settings_file.h"
#include "settings/settings_store.h"
#include "settings/text_encoding.h"

#include <QDateTime>
#include <QFileSystemWatcher>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

namespace HalvaneLauncher::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kFile[] = "# written by the game\n"
                         "msaa=2 # samples\n"
                         "disc_path=D:/games/mp.iso\n"
                         "# VR (Halvane)\n"
                         "vr_world_scale=2\n";

class SettingsSyncTest : public WindowTest
{
protected:
    // A file beside port_settings.ini as the save names it in its errors.
    std::string BesideSettings(std::string_view suffix) const
    {
        return platform::PathToUtf8(ToPath(window->env.portSettingsIni)) + std::string(suffix);
    }

    // Waits until the window has seen the file as it is now on disk.
    bool WaitForSnapshot()
    {
        return WaitUntil([this] { return window->snapshot == install.ReadFile("port_settings.ini"); }, 5000);
    }
};

TEST_F(SettingsSyncTest, StartLoadsTheFileAndDefaultsTheRest)
{
    install.WriteFile("port_settings.ini", kFile);
    Open();
    EXPECT_EQ(window->store.GetString("msaa"), "2");
    EXPECT_EQ(window->store.GetString("vr_world_scale"), "2");
    EXPECT_EQ(window->store.GetString("vsync"), "0"); // missing: default
    EXPECT_FALSE(window->store.IsDirty());
    EXPECT_EQ(window->snapshot, kFile);
    EXPECT_TRUE(window->settingsStatusLabel->text().isEmpty());
    EXPECT_TRUE(desktop.prompts.empty());
}

TEST_F(SettingsSyncTest, AnUnreadableFileAtStartIsReportedAndDefaultsStay)
{
    fs::create_directory(install.UserDir() / "port_settings.ini");
    Open();
    ASSERT_EQ(desktop.prompts.size(), 1u);
    EXPECT_EQ(desktop.prompts[0].title, "Halvane");
    EXPECT_EQ(desktop.prompts[0].icon, QMessageBox::Warning);
    EXPECT_EQ(desktop.prompts[0].standardButtons, QMessageBox::Ok);
    EXPECT_EQ(desktop.prompts[0].text, "Could not read the settings file:\n" +
                                           QDir::toNativeSeparators(window->env.portSettingsIni) +
                                           "\nit is a folder");
    EXPECT_EQ(window->store.GetString("msaa"), "1");
    EXPECT_EQ(window->snapshot, "");
}

TEST_F(SettingsSyncTest, AnOversizedFileIsRefusedAndNeverOverwritten)
{
    std::string huge = kFile;
    huge.resize(kMaxSettingsFileBytes + 1, '#');
    install.WriteFile("port_settings.ini", huge);
    Open();
    ASSERT_EQ(desktop.prompts.size(), 1u);
    EXPECT_TRUE(desktop.prompts[0].text.contains("larger than 8 MiB"))
        << desktop.prompts[0].text.toStdString();
    EXPECT_EQ(window->store.GetString("msaa"), "1");

    desktop.prompts.clear();
    Edit("msaa", "4");
    EXPECT_FALSE(window->SaveSettings());
    ASSERT_EQ(desktop.prompts.size(), 1u);
    EXPECT_TRUE(desktop.prompts[0].text.contains("larger than 8 MiB"));
    EXPECT_TRUE(install.ReadFile("port_settings.ini") == huge);
}

TEST_F(SettingsSyncTest, SaveWritesOnlyTheChangedKeysOverTheFileAsItIsNow)
{
    Open();
    // Nothing changed: nothing is written, not even a missing file.
    EXPECT_TRUE(window->SaveSettings());
    EXPECT_FALSE(fs::exists(install.SettingsFile()));
    // A file that appears later is noticed through the user folder and loaded.
    install.WriteFile("port_settings.ini", kFile);
    ASSERT_TRUE(WaitForSnapshot());
    EXPECT_EQ(window->store.GetString("msaa"), "2");

    Edit("msaa", "4");
    Edit("vr_enabled", "0");
    Edit("fullscreen", "1");
    EXPECT_EQ(window->settingsStatusLabel->text(), "Unsaved changes");
    EXPECT_FALSE(window->autosaveTimer->isActive()); // no game: edits wait for Save Settings
    window->saveSettingsButton->click();
    EXPECT_EQ(SettingsText(), "# written by the game\n"
                              "msaa=4 # samples\n"
                              "disc_path=D:/games/mp.iso\n"
                              "fullscreen=1\n"
                              "# VR (Halvane)\n"
                              "vr_world_scale=2\n"
                              "vr_enabled=0\n");
    EXPECT_EQ(window->snapshot, SettingsText());
    EXPECT_FALSE(window->store.IsDirty());
    EXPECT_TRUE(window->settingsStatusLabel->text().isEmpty());
    EXPECT_FALSE(fs::exists(install.UserDir() / "port_settings.ini.launcher.tmp"));
    // The launcher's own write is not taken for a change by someone else.
    Pump(300);
    EXPECT_TRUE(desktop.prompts.empty());
    EXPECT_FALSE(window->changedOnDisk);
}

TEST_F(SettingsSyncTest, AFailedSaveReportsAndKeepsTheEditsUnsaved)
{
    install.WriteFile("port_settings.ini", kFile);
    Open();
    Edit("msaa", "4");
    fs::create_directory(install.UserDir() / "port_settings.ini.launcher.tmp");
    EXPECT_FALSE(window->SaveSettings());
    ASSERT_EQ(desktop.prompts.size(), 1u);
    EXPECT_EQ(desktop.prompts[0].title, "Save Settings");
    EXPECT_EQ(desktop.prompts[0].icon, QMessageBox::Critical);
    EXPECT_EQ(desktop.prompts[0].text,
              "Could not write " + QDir::toNativeSeparators(window->env.portSettingsIni) +
                  ":\ncannot write " + QString::fromStdString(BesideSettings(".launcher.tmp")) +
                  ": it is a folder");
    EXPECT_TRUE(window->store.IsDirty());
    EXPECT_EQ(window->settingsStatusLabel->text(), "Unsaved changes");
    EXPECT_EQ(SettingsText(), kFile);
}

TEST_F(SettingsSyncTest, AForeignChangeReloadsWhenNothingIsUnsaved)
{
    install.WriteFile("port_settings.ini", kFile);
    Open();
    const int before = reloads;
    install.WriteFile("port_settings.ini", "msaa=3\ndisc_path=D:/games/mp.iso\n# VR (Halvane)\nvr_world_scale=3\n");
    ASSERT_TRUE(WaitForSnapshot());
    EXPECT_GT(reloads, before); // the tabs show it
    EXPECT_EQ(window->store.GetString("msaa"), "3");
    EXPECT_EQ(window->store.GetString("vr_world_scale"), "3");
    EXPECT_FALSE(window->store.IsDirty());
}

// Notepad saves without a final line end. Such a file, once it stays as it
// is, is the other program's whole file: the watcher takes it in, and a save
// keeps its values, whether or not the player had unsaved edits.
TEST_F(SettingsSyncTest, AFileSavedWithoutAFinalLineEndIsTakenIn)
{
    struct Case
    {
        const char* name;
        bool crlf;
        bool editFirst;
    };
    for (const Case& c : {Case{"LF", false, false}, Case{"CR LF", true, false},
                          Case{"LF, unsaved edit", false, true}, Case{"CR LF, unsaved edit", true, true}}) {
        SCOPED_TRACE(c.name);
        install.WriteFile("port_settings.ini", kFile);
        desktop.prompts.clear();
        Open();
        if (c.editFirst)
            Edit("vsync", "1");
        std::string notepad = "# written by the game\nmsaa=2 # samples\ndisc_path=D:/games/mp.iso\n"
                              "# VR (Halvane)\nvr_world_scale=3";
        if (c.crlf) {
            for (std::size_t at = notepad.find('\n'); at != std::string::npos; at = notepad.find('\n', at + 2))
                notepad.insert(at, "\r");
        }
        install.WriteFile("port_settings.ini", notepad);
        if (c.editFirst) {
            ASSERT_TRUE(WaitUntil([this] { return window->changedOnDisk; }, 5000));
        } else {
            ASSERT_TRUE(WaitUntil([this] { return window->store.GetString("vr_world_scale") == "3"; }, 5000));
            Edit("vsync", "1");
        }
        ASSERT_TRUE(window->SaveSettings());
        const std::string end = c.crlf ? "\r\n" : "\n";
        EXPECT_EQ(SettingsText(), "# written by the game" + end + "msaa=2 # samples" + end +
                                      "disc_path=D:/games/mp.iso" + end + "vsync=1" + end + "# VR (Halvane)" +
                                      end + "vr_world_scale=3" + end);
        EXPECT_EQ(window->store.GetString("vr_world_scale"), "3");
        EXPECT_FALSE(window->store.IsDirty());
        EXPECT_TRUE(desktop.prompts.empty());
        window.reset();
    }
}

// Another program leaves the file without some of its lines: a rewrite that
// stopped at a line end, an editor that removed a key, a file emptied or
// deleted. Once the file holds still, that is the file: the tabs show it
// (defaults for what it lacks), and a save writes only the player's edit
// into it, without putting back anything it no longer holds. With unsaved
// edits the tabs stay and the status says the file changed.
TEST_F(SettingsSyncTest, WhatAnotherProgramRemovedStaysRemovedInTheTabsAndTheSave)
{
    struct Case
    {
        const char* name;
        std::optional<std::string> disk; // none: deleted
        bool editFirst;
        std::string saved;
    };
    const Case cases[] = {
        {"a rewrite stopped at a line end", "# written by the game\nmsaa=2 # samples\n", false,
         "# written by the game\nmsaa=2 # samples\nvsync=1\n"},
        {"a key removed by an editor",
         "# written by the game\nmsaa=2 # samples\n# VR (Halvane)\nvr_world_scale=2\n", false,
         "# written by the game\nmsaa=2 # samples\nvsync=1\n# VR (Halvane)\nvr_world_scale=2\n"},
        {"the file deleted", std::nullopt, false, "vsync=1\r\n"},
        {"the file emptied", "", false, "vsync=1\r\n"},
        {"the file deleted, with an unsaved edit", std::nullopt, true, "vsync=1\r\n"},
        {"the file emptied, with an unsaved edit", "", true, "vsync=1\r\n"},
        {"a key removed, with an unsaved edit", "msaa=3\n# VR (Halvane)\nvr_world_scale=3\n", true,
         "msaa=3\nvsync=1\n# VR (Halvane)\nvr_world_scale=3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        install.WriteFile("port_settings.ini", kFile);
        desktop.prompts.clear();
        Open();
        if (c.editFirst)
            Edit("vsync", "1");
        const int before = reloads;
        if (c.disk)
            install.WriteFile("port_settings.ini", *c.disk);
        else
            fs::remove(install.SettingsFile());
        if (c.editFirst) {
            ASSERT_TRUE(WaitUntil([this] { return window->changedOnDisk; }, 5000));
            EXPECT_EQ(window->settingsStatusLabel->text(), "Unsaved; changed on disk");
            EXPECT_EQ(window->store.GetString("msaa"), "2"); // the tabs stay until the save
        } else {
            ASSERT_TRUE(WaitUntil([&] { return window->snapshot == c.disk.value_or(""); }, 5000));
            EXPECT_GT(reloads, before);
            EXPECT_FALSE(window->store.IsDirty());
            Edit("vsync", "1");
        }
        EXPECT_EQ(window->store.GetString("disc_path"), "");
        ASSERT_TRUE(window->SaveSettings());
        EXPECT_EQ(::testing::PrintToString(SettingsText()), ::testing::PrintToString(c.saved));
        EXPECT_EQ(window->snapshot, c.saved);
        // What the tabs show now is what the file holds.
        PortSettingsFile saved;
        saved.SplitLines(c.saved);
        SettingsStore expected;
        expected.Load(saved);
        EXPECT_EQ(window->store.CurrentValues(), expected.CurrentValues());
        EXPECT_FALSE(window->store.IsDirty());
        EXPECT_TRUE(desktop.prompts.empty());
        window.reset();
    }
}

// Notepad's "Unicode" (UTF-16, either byte order) and files with CR alone at
// the line ends are read as they are, not taken for an empty file; a save
// writes them back in their own encoding and line ends, every line it does
// not change byte for byte. A UTF-8 mark stays too.
TEST_F(SettingsSyncTest, AFileInUtf16OrWithCrAloneIsReadAndWrittenBackAsItWas)
{
    const std::string after = "# written by the game\nmsaa=4 # samples\ndisc_path=D:/games/\xC3\x9C/mp.iso\n"
                              "vsync=1\n# VR (Halvane)\nvr_world_scale=2\n";
    const std::string before = "# written by the game\nmsaa=2 # samples\ndisc_path=D:/games/\xC3\x9C/mp.iso\n"
                               "# VR (Halvane)\nvr_world_scale=2\n";
    const auto withEnds = [](std::string text, const std::string& end) {
        std::string out;
        for (const char c : text) {
            if (c == '\n')
                out += end;
            else
                out += c;
        }
        return out;
    };
    struct Case
    {
        const char* name;
        std::function<std::string(const std::string&)> form;
    };
    const Case cases[] = {
        {"UTF-16 little endian",
         [&](const std::string& t) { return "\xFF\xFE" + EncodeUtf16(withEnds(t, "\r\n"), false); }},
        {"UTF-16 big endian",
         [&](const std::string& t) { return "\xFE\xFF" + EncodeUtf16(withEnds(t, "\r\n"), true); }},
        {"CR alone", [&](const std::string& t) { return withEnds(t, "\r"); }},
        {"a UTF-8 mark", [&](const std::string& t) { return "\xEF\xBB\xBF" + t; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        install.WriteFile("port_settings.ini", c.form(before));
        desktop.prompts.clear();
        Open();
        EXPECT_TRUE(desktop.prompts.empty());
        EXPECT_EQ(window->store.GetString("msaa"), "2");
        EXPECT_EQ(window->store.GetString("vr_world_scale"), "2");
        EXPECT_EQ(window->SelectedDisc().toStdString(), "D:/games/\xC3\x9C/mp.iso");
        Edit("msaa", "4");
        Edit("vsync", "1");
        ASSERT_TRUE(window->SaveSettings());
        EXPECT_EQ(::testing::PrintToString(SettingsText()), ::testing::PrintToString(c.form(after)));
        // Its own write is no change on disk.
        Pump(300);
        EXPECT_EQ(window->snapshot, SettingsText());
        EXPECT_TRUE(window->settingsStatusLabel->text().isEmpty());
        EXPECT_TRUE(desktop.prompts.empty());
        window.reset();
    }
}

// A file the player marked read-only is left as it is, and the box says so.
TEST_F(SettingsSyncTest, AReadOnlyFileIsNotSavedOverAndTheBoxSaysWhy)
{
    install.WriteFile("port_settings.ini", kFile);
    fs::permissions(install.SettingsFile(), fs::perms(0444));
    Open();
    Edit("vsync", "1");
    EXPECT_FALSE(window->SaveSettings());
    EXPECT_EQ(PromptTexts(), std::vector<std::string>{
                                 "Save Settings|Could not write " +
                                 QDir::toNativeSeparators(window->env.portSettingsIni).toStdString() +
                                 ":\nthe file is read-only, so it was left as it is; allow changes to it, then "
                                 "save again"});
    EXPECT_EQ(SettingsText(), kFile);
    EXPECT_TRUE(window->store.IsDirty());
    fs::permissions(install.SettingsFile(), fs::perms(0644));
}

// The user folder removed, or the install folder that holds it renamed, while
// the launcher is open: a save does not make the old folder again (with a
// stray copy of the settings in it), it says the folder is gone. A user
// folder that never existed yet (named by MP_USER_PATH) is made by the first save.
TEST_F(SettingsSyncTest, ASaveNeverMakesAGoneFolderAgain)
{
    const fs::path portable = install.AppDir() / "user";
    struct Case
    {
        const char* name;
        fs::path userDir;
        std::function<void()> meanwhile;
        fs::path gone; // must not come back; empty: the save is made
    };
    const Case cases[] = {
        {"the user folder removed", install.UserDir(), [&] { fs::remove_all(install.UserDir()); },
         install.UserDir()},
        {"the install folder renamed", portable,
         [&] { fs::rename(install.AppDir(), install.Root() / "Halvane moved"); }, install.AppDir()},
        {"a user folder not made yet", install.Root() / "new" / "user", [] {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.userDir == portable) {
            fs::create_directories(portable);
            install.WriteFile(portable / "port_settings.ini", kFile);
        } else if (c.gone.empty()) {
            fs::remove_all(c.userDir);
        } else {
            install.WriteFile("port_settings.ini", kFile);
        }
        desktop.prompts.clear();
        LauncherEnvInputs inputs = Inputs();
        inputs.userDir = c.userDir.string() + "/";
        window = std::make_unique<LauncherWindow>(&desktop, WindowTimings{}, inputs);
        Edit("vsync", "1");
        // Windows keeps a watched folder until the watch ends.
        window->watcher->removePaths(window->watcher->files() + window->watcher->directories());
        c.meanwhile();
        if (!c.gone.empty()) {
            ASSERT_FALSE(fs::exists(c.gone));
        }
        if (c.gone.empty()) {
            EXPECT_TRUE(window->SaveSettings());
            EXPECT_EQ(install.ReadFile(c.userDir / "port_settings.ini"), "vsync=1\r\n");
            EXPECT_TRUE(desktop.prompts.empty());
        } else {
            EXPECT_FALSE(window->SaveSettings());
            EXPECT_EQ(PromptTexts(),
                      std::vector<std::string>{
                          "Save Settings|Could not write " +
                          QDir::toNativeSeparators(window->env.portSettingsIni).toStdString() + ":\nthe folder " +
                          platform::PathToUtf8(ToPath(window->env.userDir)) +
                          " is gone: it was renamed or removed while Halvane was open. Nothing was saved; start "
                          "Halvane again from where it is now"});
            EXPECT_FALSE(fs::exists(c.gone));
            EXPECT_TRUE(window->store.IsDirty());
        }
        window.reset();
    }
}

// A save that would make the file larger than any launcher reads is refused
// with the save box, and the file stays as it was.
TEST_F(SettingsSyncTest, ASaveThatWouldPassTheSizeLimitIsRefused)
{
    std::string nearly = kFile;
    nearly.resize(kMaxSettingsFileBytes - 1, '#');
    nearly.back() = '\n';
    install.WriteFile("port_settings.ini", nearly);
    Open();
    EXPECT_TRUE(desktop.prompts.empty());
    Edit("msaa", "4");
    EXPECT_TRUE(window->SaveSettings()); // same size
    Edit("fullscreen", "1");
    EXPECT_FALSE(window->SaveSettings());
    ASSERT_EQ(desktop.prompts.size(), 1u);
    EXPECT_EQ(desktop.prompts[0].title, "Save Settings");
    EXPECT_TRUE(desktop.prompts[0].text.contains("larger than 8 MiB")) << desktop.prompts[0].text.toStdString();
    EXPECT_EQ(std::filesystem::file_size(install.SettingsFile()), kMaxSettingsFileBytes - 1);
    EXPECT_TRUE(window->store.IsDirty());
    // The file still loads.
    PortSettingsFile file;
    EXPECT_TRUE(file.Load(install.SettingsFile()));
    EXPECT_EQ(file.Get("msaa"), "4");
}

TEST_F(SettingsSyncTest, AForeignChangeWithUnsavedEditsKeepsThemAndSaveWritesOnlyThem)
{
    install.WriteFile("port_settings.ini", kFile);
    Open();
    Edit("vsync", "1");
    const int before = reloads;
    install.WriteFile("port_settings.ini", "msaa=3\n# VR (Halvane)\nvr_world_scale=3\n");
    ASSERT_TRUE(WaitUntil([this] { return window->changedOnDisk; }, 5000));
    EXPECT_EQ(reloads, before);
    EXPECT_EQ(window->settingsStatusLabel->text(), "Unsaved; changed on disk");
    EXPECT_EQ(
        window->settingsStatusLabel->toolTip(),
        "port_settings.ini changed on disk since it was read. Save Settings writes only the settings you "
        "changed and keeps the rest.");
    EXPECT_EQ(window->store.GetString("msaa"), "2"); // the tabs stay as they were
    EXPECT_EQ(window->store.GetString("vsync"), "1");

    ASSERT_TRUE(window->SaveSettings());
    // The other writer's file stays as it wrote it, disc_path removed and all.
    EXPECT_EQ(SettingsText(), "msaa=3\nvsync=1\n# VR (Halvane)\nvr_world_scale=3\n");
    EXPECT_FALSE(window->changedOnDisk);
    EXPECT_TRUE(window->settingsStatusLabel->text().isEmpty());
    // What the launcher shows now is what the file holds.
    EXPECT_GT(reloads, before);
    EXPECT_EQ(window->store.GetString("msaa"), "3");
    EXPECT_EQ(window->store.GetString("vr_world_scale"), "3");
    EXPECT_FALSE(window->store.IsDirty());
}

TEST_F(SettingsSyncTest, AFileThatCannotBeReadDuringAChangeCountsAsUnchanged)
{
    install.WriteFile("port_settings.ini", kFile);
    Open();
    fs::remove(install.SettingsFile());
    fs::create_directory(install.SettingsFile());
    window->OnSettingsFileChanged();
    EXPECT_EQ(window->store.GetString("msaa"), "2");
    EXPECT_EQ(window->snapshot, kFile);
    EXPECT_TRUE(desktop.prompts.empty());
}

TEST_F(SettingsSyncTest, AnotherFileInTheUserFolderIsNotAChangeOfTheSettings)
{
    install.WriteFile("port_settings.ini", kFile);
    Open();
    Edit("vsync", "1");
    install.WriteFile("brennock.log", "the game's own log\n");
    Pump(300);
    window->OnSettingsFileChanged(); // as the folder watch reports it
    EXPECT_FALSE(window->changedOnDisk);
    EXPECT_EQ(window->settingsStatusLabel->text(), "Unsaved changes");
    EXPECT_EQ(window->store.GetString("vsync"), "1");
    EXPECT_TRUE(desktop.prompts.empty());
}

// Another program that keeps rewriting the file (each time without a final
// line end, so no read of it looks finished) never holds the window: a change
// is read once and looked at again later, and the file is taken in once it
// holds still.
TEST_F(SettingsSyncTest, AFileThatKeepsChangingNeverHoldsTheWindow)
{
    install.WriteFile("port_settings.ini", kFile);
    Open();
    std::atomic<bool> stop{false};
    // Rewritten in place, never empty, never the same twice.
    install.WriteFile("port_settings.ini", "msaa=2\n# VR (Halvane)\nvr_world_scale=00000000");
    std::thread writer([&] {
        std::fstream file(install.SettingsFile(), std::ios::binary | std::ios::in | std::ios::out);
        for (int round = 0; !stop; ++round) {
            char value[16];
            std::snprintf(value, sizeof value, "%08d", round % 100000000);
            file.seekp(0);
            file << "msaa=2\n# VR (Halvane)\nvr_world_scale=" << value << std::flush;
            std::this_thread::yield();
        }
    });
    std::vector<std::chrono::milliseconds> held;
    for (int event = 0; event < 3; ++event) {
        const auto start = std::chrono::steady_clock::now();
        window->OnSettingsFileChanged(); // as the watcher reports it
        held.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));
        Pump(50);
    }
    stop = true;
    writer.join();
    // A read that waited for the file would hold the window a second each time.
    for (const auto& each : held)
        EXPECT_LT(each.count(), 500);
    install.WriteFile("port_settings.ini",
                      "msaa=2\ndisc_path=D:/games/mp.iso\n# VR (Halvane)\nvr_world_scale=7");
    EXPECT_TRUE(WaitUntil([this] { return window->store.GetString("vr_world_scale") == "7"; }, 5000));
    EXPECT_TRUE(desktop.prompts.empty());
}

constexpr std::string_view kSettingsName = "port_settings.ini";

struct FailedWriteCase
{
    const char* name;
    bool oneKey;          // SaveSettingNow rather than Save Settings
    const char* inTheWay; // a folder where a file must be
    const char* error;    // "<file>" stands for the path of the file in the way
    bool reasonFollows;   // the system's own reason follows the text
};

// The box says which file failed and why.
TEST_F(SettingsSyncTest, AWriteThatFailsShowsTheSaveBoxAndKeepsTheEditUnsaved)
{
    const FailedWriteCase cases[] = {
        {"save, unreadable file", false, "port_settings.ini", "cannot read the settings file: it is a folder",
         false},
        {"save, no temporary file", false, "port_settings.ini.launcher.tmp",
         "cannot write <file>: it is a folder", false},
        {"save, no lock", false, "port_settings.ini.launcher.lock", "cannot open <file>: ", true},
        {"one key, unreadable file", true, "port_settings.ini",
         "cannot read the settings file: it is a folder", false},
        {"one key, no temporary file", true, "port_settings.ini.launcher.tmp",
         "cannot write <file>: it is a folder", false},
        {"one key, no lock", true, "port_settings.ini.launcher.lock", "cannot open <file>: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name :
             {"port_settings.ini", "port_settings.ini.launcher.tmp", "port_settings.ini.launcher.lock"})
            fs::remove_all(install.UserDir() / name);
        install.WriteFile("port_settings.ini", kFile);
        desktop.prompts.clear();
        Open();
        Edit("vr_cannon_texture_slot", "2");
        const fs::path obstacle = install.UserDir() / c.inTheWay;
        fs::remove(obstacle);
        fs::create_directory(obstacle);
        if (c.oneKey)
            window->SaveSettingNow("vr_cannon_texture_slot");
        else
            EXPECT_FALSE(window->SaveSettings());
        ASSERT_EQ(desktop.prompts.size(), 1u);
        EXPECT_EQ(desktop.prompts[0].title, "Save Settings");
        EXPECT_EQ(desktop.prompts[0].icon, QMessageBox::Critical);
        std::string error = c.error;
        const std::size_t file = error.find("<file>");
        if (file != std::string::npos)
            error.replace(file, 6, BesideSettings(std::string_view(c.inTheWay).substr(kSettingsName.size())));
        const QString expected = "Could not write " + QDir::toNativeSeparators(window->env.portSettingsIni) +
                                 ":\n" + QString::fromStdString(error);
        if (c.reasonFollows) {
            EXPECT_TRUE(desktop.prompts[0].text.startsWith(expected))
                << desktop.prompts[0].text.toStdString();
            EXPECT_GT(desktop.prompts[0].text.size(), expected.size()) << "no reason given";
        } else {
            EXPECT_EQ(desktop.prompts[0].text, expected);
        }
        const auto changed = window->store.ChangedValues();
        ASSERT_EQ(changed.size(), 1u);
        EXPECT_EQ(changed[0].first, "vr_cannon_texture_slot");
        EXPECT_EQ(window->settingsStatusLabel->text(), "Unsaved changes");
        EXPECT_EQ(window->snapshot, kFile);
        window.reset();
    }
}

TEST_F(SettingsSyncTest, ResetAllAsksAndLeavesTheResetUnsaved)
{
    install.WriteFile("port_settings.ini", kFile);
    Open();
    Edit("fullscreen", "1");
    ASSERT_TRUE(window->SaveSettings());
    const std::string saved = SettingsText();
    const int before = reloads;
    desktop.AnswerStandard(QMessageBox::No);
    window->resetAllButton->click();
    EXPECT_FALSE(window->store.IsDirty());
    EXPECT_EQ(reloads, before);

    desktop.AnswerStandard(QMessageBox::Yes);
    window->resetAllButton->click();
    EXPECT_GT(reloads, before); // the tabs show the defaults
    ASSERT_EQ(desktop.prompts.size(), 2u);
    EXPECT_EQ(desktop.prompts[1].title, "Reset All");
    EXPECT_EQ(desktop.prompts[1].text,
              "Reset every Halvane setting to its default? Use Save Settings afterwards to keep the reset.");
    EXPECT_EQ(window->store.GetString("vr_world_scale"), "1.5");
    EXPECT_EQ(window->store.GetString("fullscreen"), "1"); // not a reset key
    EXPECT_EQ(window->settingsStatusLabel->text(), "Unsaved changes");
    Pump(300);
    EXPECT_EQ(SettingsText(), saved);
}

struct CloseCase
{
    const char* name;
    QMessageBox::StandardButton answer;
    bool saveFails;
    bool closes;
    bool written;
};

TEST_F(SettingsSyncTest, ClosingWithUnsavedEditsAsks)
{
    const CloseCase cases[] = {
        {"save", QMessageBox::Save, false, true, true},
        {"save fails", QMessageBox::Save, true, false, false},
        {"discard", QMessageBox::Discard, false, true, false},
        {"cancel", QMessageBox::Cancel, false, false, false},
        {"box closed", QMessageBox::NoButton, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        install.WriteFile("port_settings.ini", kFile);
        fs::remove_all(install.UserDir() / "port_settings.ini.launcher.tmp");
        fs::remove(install.UserDir() / "halvane_launcher.ini");
        desktop.prompts.clear();
        Open();
        Edit("vsync", "1");
        if (c.saveFails)
            fs::create_directory(install.UserDir() / "port_settings.ini.launcher.tmp");
        desktop.AnswerStandard(c.answer);
        EXPECT_EQ(window->close(), c.closes);
        ASSERT_GE(desktop.prompts.size(), 1u);
        EXPECT_EQ(PromptTexts()[0], "Halvane|Save your changed settings before closing?");
        EXPECT_EQ(desktop.prompts[0].standardButtons,
                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        EXPECT_EQ(window->isVisible(), !c.closes);
        EXPECT_EQ(SettingsText().find("vsync=1") != std::string::npos, c.written);
        const QSettings launcher(window->env.launcherIni, QSettings::IniFormat);
        EXPECT_EQ(!launcher.value("geometry").isNull(), c.closes);
        window.reset();
    }
}

TEST_F(SettingsSyncTest, ClosingWithNothingUnsavedAsksNothing)
{
    Open();
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(desktop.prompts.empty());
}

// While the game runs.

class RunningSyncTest : public SettingsSyncTest
{
protected:
    void StartGame(WindowTimings timings = {})
    {
        install.WriteFile("port_settings.ini", kFile);
        Open(timings);
        ASSERT_NO_FATAL_FAILURE(PlayDisc(MakeDisc()));
        ASSERT_TRUE(fs::exists(install.Root() / "ready"));
    }
};

TEST_F(RunningSyncTest, TheAutosaveWritesTheFirstEditsOfABurstOnlyOnceAndOnlyThem)
{
    WindowTimings timings;
    timings.autosaveMs = 1000;
    StartGame(timings);
    Edit("vsync", "1");
    EXPECT_TRUE(window->autosaveTimer->isActive());
    EXPECT_TRUE(window->settingsStatusLabel->text().isEmpty()); // no "Unsaved" while the game runs
    Pump(300);
    Edit("msaa", "4");
    // The later edit did not start the wait over.
    EXPECT_LE(window->autosaveTimer->remainingTime(), 750);
    EXPECT_EQ(SettingsText(), kFile);
    ASSERT_TRUE(WaitUntil([this] { return !window->store.IsDirty(); }, 3000));
    EXPECT_EQ(SettingsText(), "# written by the game\n"
                              "msaa=4 # samples\n"
                              "disc_path=D:/games/mp.iso\n"
                              "vsync=1\n"
                              "# VR (Halvane)\n"
                              "vr_world_scale=2\n");
    // An edit after that starts a new period.
    Edit("fullscreen", "1");
    EXPECT_TRUE(window->autosaveTimer->isActive());
}

TEST_F(RunningSyncTest, AGameChangeIsAdoptedWithThePlayersEditOnTopAndOnlyTheEditIsWritten)
{
    WindowTimings timings;
    timings.autosaveMs = 1500;
    StartGame(timings);
    Edit("vsync", "1");
    // The game changes another key while the edit waits for the autosave.
    fs::path temp = install.UserDir() / "game.tmp";
    install.WriteFile(
        temp, "# written by the game\nmsaa=3\ndisc_path=D:/games/mp.iso\n# VR (Halvane)\nvr_world_scale=2\n");
    fs::rename(temp, install.SettingsFile());
    const int before = reloads;
    ASSERT_TRUE(WaitUntil([this] { return window->store.GetString("msaa") == "3"; }, 5000));
    EXPECT_GT(reloads, before);
    EXPECT_EQ(window->store.GetString("vsync"), "1");
    EXPECT_TRUE(window->store.IsDirty());

    ASSERT_TRUE(WaitUntil([this] { return !window->store.IsDirty(); }, 5000));
    EXPECT_EQ(SettingsText(), "# written by the game\n"
                              "msaa=3\n"
                              "disc_path=D:/games/mp.iso\n"
                              "vsync=1\n"
                              "# VR (Halvane)\n"
                              "vr_world_scale=2\n");
}

// While the game runs, a file that the game emptied and left so is the
// file: it is adopted (every setting its default), and the autosave writes
// only the player's edit into it. The game's next write is adopted as ever.
TEST_F(RunningSyncTest, AFileLeftEmptyIsAdoptedAndTheAutosaveWritesOnlyTheEdit)
{
    StartGame();
    const int before = reloads;
    std::ofstream(install.SettingsFile(), std::ios::binary | std::ios::trunc).close();
    ASSERT_TRUE(WaitUntil([this] { return window->snapshot.empty(); }, 5000));
    EXPECT_GT(reloads, before);
    EXPECT_EQ(window->store.GetString("vr_world_scale"), "1.5");
    Edit("vsync", "1");
    ASSERT_TRUE(WaitUntil([this] { return !window->store.IsDirty(); }, 3000));
    EXPECT_EQ(SettingsText(), "vsync=1\r\n");
    install.WriteFile("port_settings.ini", "msaa=3\nvsync=1\n# VR (Halvane)\nvr_world_scale=2\n");
    ASSERT_TRUE(WaitUntil([this] { return window->store.GetString("msaa") == "3"; }, 5000));
    EXPECT_EQ(window->store.GetString("vr_world_scale"), "2");
    EXPECT_TRUE(desktop.prompts.empty());
}

TEST_F(RunningSyncTest, TheStandinRewritingAKeyWhileRunningIsAdopted)
{
    install.SetGame("REWRITE", "vr_world_scale=2.5");
    install.SetGame("REWRITE_AFTER_MS", "100");
    StartGame();
    ASSERT_TRUE(WaitUntil([this] { return window->store.GetString("vr_world_scale") == "2.5"; }, 5000));
    EXPECT_FALSE(window->store.IsDirty());
    EXPECT_EQ(window->snapshot, SettingsText());
}

TEST_F(RunningSyncTest, SavingTheCannonSlotNowTellsTheRunningGame)
{
    StartGame();
    Edit("vsync", "1");
    Edit("vr_cannon_texture_slot", "3");
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    window->tabContext.saveSettingNow("vr_cannon_texture_slot");
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    window->autosaveTimer->stop(); // keep vsync from being autosaved meanwhile

    const std::string text = SettingsText();
    const std::string prefix = "# written by the game\n"
                               "msaa=2 # samples\n"
                               "disc_path=D:/games/mp.iso\n"
                               "cannon_textures_applied=";
    ASSERT_EQ(text.substr(0, prefix.size()), prefix) << text;
    const auto end = text.find('\n', prefix.size());
    const qint64 stamp = std::stoll(text.substr(prefix.size(), end - prefix.size()));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(text.substr(end + 1), "# VR (Halvane)\nvr_world_scale=2\nvr_cannon_texture_slot=3\n");
    // Only that key counts as saved.
    const auto changed = window->store.ChangedValues();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].first, "vsync");
}

TEST_F(SettingsSyncTest, SavingOneKeyWithoutAGameWritesJustThatKey)
{
    install.WriteFile("port_settings.ini", kFile);
    Open();
    Edit("vsync", "1");
    Edit("vr_cannon_texture_slot", "2");
    window->SaveSettingNow("vr_cannon_texture_slot");
    EXPECT_EQ(SettingsText(), std::string(kFile) + "vr_cannon_texture_slot=2\n");
    EXPECT_EQ(window->snapshot, SettingsText());
    EXPECT_TRUE(window->store.IsDirty());
    // Its own write, once the watcher reports it, is not a change on disk.
    Pump(300);
    EXPECT_FALSE(window->changedOnDisk);
    EXPECT_EQ(window->settingsStatusLabel->text(), "Unsaved changes");
}

TEST_F(SettingsSyncTest, SavingOneKeyOverAForeignChangeShowsTheFileWithTheOtherEditsOnTop)
{
    install.WriteFile("port_settings.ini", kFile);
    Open();
    Edit("vsync", "1");
    Edit("vr_cannon_texture_slot", "2");
    // Someone else rewrites the file, whether or not the watcher has told the window yet.
    window->watcher->removePaths(window->watcher->files() + window->watcher->directories());
    install.WriteFile("port_settings.ini", "msaa=3\n# VR (Halvane)\nvr_world_scale=3\n");
    const int before = reloads;
    window->SaveSettingNow("vr_cannon_texture_slot");
    EXPECT_EQ(SettingsText(), "msaa=3\n# VR (Halvane)\nvr_world_scale=3\nvr_cannon_texture_slot=2\n");
    EXPECT_EQ(window->snapshot, SettingsText());
    EXPECT_EQ(window->store.GetString("msaa"), "3");
    EXPECT_EQ(window->store.GetString("vr_world_scale"), "3");
    EXPECT_GT(reloads, before);
    // The other edit is still the player's, on top and unsaved.
    const auto changed = window->store.ChangedValues();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0], (std::pair<std::string, std::string>("vsync", "1")));
    EXPECT_EQ(window->settingsStatusLabel->text(), "Unsaved changes");
}

// Another launcher is saving when the player saves: the window waits for it
// and then edits the file that launcher left, not the one it read before.
TEST_F(SettingsSyncTest, ASaveAfterAnotherLaunchersSaveKeepsThatLaunchersKey)
{
    for (const bool oneKey : {false, true}) {
        SCOPED_TRACE(oneKey ? "one key now" : "Save Settings");
        install.WriteFile("port_settings.ini", kFile);
        Open();
        Edit("vr_cannon_texture_slot", "2");
        platform::FileLock other;
        std::string error;
        ASSERT_EQ(other.Acquire(install.UserDir() / "port_settings.ini.launcher.lock",
                                std::chrono::seconds(1), error),
                  platform::LockResult::Locked)
            << error;
        std::thread otherLauncher([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            install.WriteFile("port_settings.ini", "msaa=4 # samples\n# VR (Halvane)\nvr_world_scale=2\n");
            other.Release();
        });
        if (oneKey)
            window->SaveSettingNow("vr_cannon_texture_slot");
        else
            EXPECT_TRUE(window->SaveSettings());
        otherLauncher.join();
        EXPECT_EQ(SettingsText(), "msaa=4 # samples\n# VR (Halvane)\nvr_world_scale=2\nvr_cannon_texture_slot=2\n");
        EXPECT_EQ(window->store.GetString("msaa"), "4");
        EXPECT_FALSE(window->store.IsDirty());
        EXPECT_TRUE(desktop.prompts.empty());
        window.reset();
    }
}

TEST_F(RunningSyncTest, AnAutosaveThatFailsIsReportedOnceAndTheEditStays)
{
    WindowTimings timings;
    timings.autosaveMs = 50;
    StartGame(timings);
    fs::create_directory(install.UserDir() / "port_settings.ini.launcher.tmp");
    Edit("vsync", "1");
    ASSERT_TRUE(WaitUntil([this] { return !desktop.prompts.empty(); }, 3000));
    Pump(300); // a single shot: no second attempt, no second box
    ASSERT_EQ(desktop.prompts.size(), 1u);
    EXPECT_EQ(desktop.prompts[0].title, "Save Settings");
    EXPECT_TRUE(window->store.IsDirty());
    EXPECT_EQ(SettingsText(), kFile);
}

TEST_F(RunningSyncTest, ResetAllWhileTheGameRunsIsSavedAtOnce)
{
    StartGame();
    desktop.AnswerStandard(QMessageBox::Yes);
    window->OnResetAllClicked();
    EXPECT_TRUE(window->autosaveTimer->isActive());
    EXPECT_EQ(window->autosaveTimer->interval(), 150);
    ASSERT_TRUE(WaitUntil([this] { return !window->store.IsDirty(); }, 3000));
    EXPECT_NE(SettingsText().find("vr_world_scale=1.5"), std::string::npos);
}

} // namespace
} // namespace HalvaneLauncher::testing
