#include "tests/standin_game/test_install.h"

#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "tests/support/env.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
extern char** environ;
#endif

namespace HalvaneLauncher::testing {
namespace {

namespace fs = std::filesystem;

void ClearStandinEnvironment()
{
    std::vector<std::string> names;
#ifdef _WIN32
    // The process's own block: the C runtime's copies may not be made yet.
    // The names wanted are plain ASCII.
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = block; entry && *entry; entry += std::wcslen(entry) + 1) {
        const std::wstring wide(entry);
        std::string text;
        for (const wchar_t c : wide)
            text += c < 0x80 ? static_cast<char>(c) : '?';
#else
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
#endif
        if (text.rfind("HALVANE_STANDIN_", 0) == 0)
            names.push_back(text.substr(0, text.find('=')));
    }
#ifdef _WIN32
    ::FreeEnvironmentStringsW(block);
#endif
    for (const auto& name : names)
        UnsetEnv(name);
}

} // namespace

fs::path StandinGameExe()
{
    return fs::path(HALVANE_STANDIN_GAME);
}

TestInstall::TestInstall(bool withGame)
    : root_(CreateScratchFolder("halvane-install-")), appDir_(root_ / "app"), userDir_(root_ / "user")
{
    fs::create_directories(appDir_);
    fs::create_directories(userDir_);
    SetEnv("MP_USER_PATH", userDir_.string());
    ClearStandinEnvironment();
    SetGame("RECORD", RecordFile().string());
    if (withGame)
        fs::copy_file(StandinGameExe(), GameExe(), fs::copy_options::overwrite_existing);
}

TestInstall::~TestInstall()
{
    std::error_code error;
    fs::remove_all(root_, error);
}

void TestInstall::SetGame(const std::string& name, const std::string& value) const
{
    SetEnv("HALVANE_STANDIN_" + name, value);
}

bool TestInstall::WriteFile(const fs::path& path, const std::string& text) const
{
    const fs::path full = path.is_absolute() ? path : userDir_ / path;
    std::error_code error;
    fs::create_directories(full.parent_path(), error);
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

std::string TestInstall::ReadFile(const fs::path& path) const
{
    const fs::path full = path.is_absolute() ? path : userDir_ / path;
    std::ifstream in(full, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace HalvaneLauncher::testing
