#pragma once
// A throw-away install for window tests: a launcher folder holding the stand-in
// game as brennock.exe, and a user folder beside it. The window is given these
// paths directly; MP_USER_PATH points at the user folder for the games it starts.
#include <filesystem>
#include <string>

namespace HalvaneLauncher::testing {

// The stand-in game as built.
std::filesystem::path StandinGameExe();

class TestInstall
{
public:
    // A fresh launcher folder (with the stand-in game unless withGame is false)
    // and an empty user folder; MP_USER_PATH names the latter from now on.
    explicit TestInstall(bool withGame = true);
    ~TestInstall();
    TestInstall(const TestInstall&) = delete;
    TestInstall& operator=(const TestInstall&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    const std::filesystem::path& AppDir() const { return appDir_; }
    const std::filesystem::path& UserDir() const { return userDir_; }
    std::filesystem::path GameExe() const { return appDir_ / "brennock.exe"; }
    std::filesystem::path SettingsFile() const { return userDir_ / "port_settings.ini"; }
    // Where the stand-in game records its working folder and arguments.
    std::filesystem::path RecordFile() const { return root_ / "game_record.txt"; }

    // Sets HALVANE_STANDIN_<name> for the games started from now on. Every
    // TestInstall starts with none set but the record file.
    void SetGame(const std::string& name, const std::string& value) const;

    // Writes (replacing) or reads a file; a path that is not absolute is taken in the user folder.
    bool WriteFile(const std::filesystem::path& path, const std::string& text) const;
    std::string ReadFile(const std::filesystem::path& path) const;

private:
    std::filesystem::path root_;
    std::filesystem::path appDir_;
    std::filesystem::path userDir_;
};

} // namespace HalvaneLauncher::testing
