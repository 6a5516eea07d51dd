#include "tests/standin_game/test_install.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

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

void EmptyFolder(const fs::path& folder)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        fs::remove_all(entry.path(), error);
}

} // namespace

fs::path StandinGameExe()
{
    return fs::path(HALVANE_STANDIN_GAME);
}

fs::path ProcessUserDir()
{
    static const fs::path dir = [] {
        const fs::path made = MakeTempDir("halvane-user-");
        ::setenv("MP_USER_PATH", made.c_str(), 1);
        return made;
    }();
    return dir;
}

TestInstall::TestInstall(bool withGame)
    : root_(MakeTempDir("halvane-install-")), appDir_(root_ / "app"), userDir_(ProcessUserDir())
{
    fs::create_directories(appDir_);
    EmptyFolder(userDir_);
    if (withGame)
        fs::copy_file(StandinGameExe(), GameExe(), fs::copy_options::overwrite_existing);
}

TestInstall::~TestInstall()
{
    std::error_code error;
    fs::remove_all(root_, error);
    EmptyFolder(userDir_);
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
