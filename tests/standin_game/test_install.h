#pragma once
// A throw-away install for window tests: a launcher folder holding the stand-in
// game as brennock.exe, and the test process's user folder (MP_USER_PATH).
#include <filesystem>
#include <string>

namespace HalvaneLauncher::testing {

// The stand-in game as built.
std::filesystem::path StandinGameExe();

// The user folder of this test process. The launcher resolves its user folder
// once per process, so MP_USER_PATH is pointed here on the first call and the
// folder is reused (emptied) by every TestInstall of the process.
std::filesystem::path ProcessUserDir();

class TestInstall
{
public:
    // A fresh launcher folder (with the stand-in game unless withGame is false)
    // and an empty user folder.
    explicit TestInstall(bool withGame = true);
    ~TestInstall();
    TestInstall(const TestInstall&) = delete;
    TestInstall& operator=(const TestInstall&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    const std::filesystem::path& AppDir() const { return appDir_; }
    const std::filesystem::path& UserDir() const { return userDir_; }
    std::filesystem::path GameExe() const { return appDir_ / "brennock.exe"; }
    std::filesystem::path SettingsFile() const { return userDir_ / "port_settings.ini"; }

    // Writes (replacing) or reads a file; a path that is not absolute is taken in the user folder.
    bool WriteFile(const std::filesystem::path& path, const std::string& text) const;
    std::string ReadFile(const std::filesystem::path& path) const;

private:
    std::filesystem::path root_;
    std::filesystem::path appDir_;
    std::filesystem::path userDir_;
};

} // namespace HalvaneLauncher::testing
