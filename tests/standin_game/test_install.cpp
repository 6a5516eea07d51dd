#include "tests/standin_game/test_install.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace HalvaneLauncher::testing {
namespace {

namespace fs = std::filesystem;

fs::path MakeTempDir(const std::string& prefix)
{
    std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    return fs::path(pattern);
}

void ClearStandinEnvironment()
{
    std::vector<std::string> names;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.rfind("HALVANE_STANDIN_", 0) == 0)
            names.push_back(text.substr(0, text.find('=')));
    }
    for (const auto& name : names)
        ::unsetenv(name.c_str());
}

} // namespace

fs::path StandinGameExe()
{
    return fs::path(HALVANE_STANDIN_GAME);
}

TestInstall::TestInstall(bool withGame)
    : root_(MakeTempDir("halvane-install-")), appDir_(root_ / "app"), userDir_(root_ / "user")
{
    fs::create_directories(appDir_);
    fs::create_directories(userDir_);
    ::setenv("MP_USER_PATH", userDir_.c_str(), 1);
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
    ::setenv(("HALVANE_STANDIN_" + name).c_str(), value.c_str(), 1);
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
