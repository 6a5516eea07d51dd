// Saving port_settings.ini on a real full disk, at every fill level. Mounts a
// small tmpfs (as root) and skips where that is not possible.
#include "settings/port_settings_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace HalvaneLauncher {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

constexpr std::uint64_t kPage = 4096;

class SmallDisk
{
public:
    SmallDisk(const fs::path& at, std::uint64_t bytes) : at_(at)
    {
        fs::create_directories(at);
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_)
            why_ = std::strerror(errno);
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }

    // Leaves `free` bytes (in whole pages) with a filler file of its own.
    void Fill(std::uint64_t free) const
    {
        const fs::path filler = at_ / "filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::vector<char> chunk(64 * 1024, 'f');
        std::uint64_t size = 0;
        for (;;) {
            const ssize_t n = ::write(fd, chunk.data(), chunk.size());
            if (n <= 0)
                break;
            size += std::uint64_t(n);
        }
        const std::uint64_t keep = size > free ? size - free : 0;
        ASSERT_EQ(::ftruncate(fd, off_t(keep / kPage * kPage)), 0);
        ::close(fd);
    }
    void Empty() const { fs::remove(at_ / "filler"); }

private:
    fs::path at_;
    bool mounted_ = false;
    std::string why_;
};

// An edit of a file with lines of both ends, at every fill level: it is saved whole with every
// line's own end, or refused with the disk's own reason and the old file byte for byte, and no
// staged file is left to hold the room. Once there is room the same save goes through.
TEST(SettingsSaveDisk, AFullDiskKeepsTheOldFileAndSaysSo)
{
    TempDir scratch;
    const fs::path disk = scratch / "disk";
    const SmallDisk small(disk, 1024 * 1024);
    if (!small.Mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here: " << small.Why();
    const fs::path ini = disk / "port_settings.ini";
    const fs::path staged = disk / "port_settings.ini.launcher.tmp";

    std::string old;
    for (int i = 0; i < 3000; ++i)
        old += "key_" + std::to_string(i) + "=value" + (i % 3 == 0 ? "\r\n" : "\n");
    old += "# VR (Halvane)\r\nvr_enabled=1\n";
    const auto edit = [](PortSettingsFile& f) {
        f.Set("key_0", "changed");
        f.Set("vr_added", std::string(20000, 'v'));
    };
    PortSettingsFile expected;
    expected.SplitLines(old);
    edit(expected);
    const std::string wanted = expected.Text();
    ASSERT_NE(wanted.find("key_1=value\nkey_2=value\nkey_3=value\r\n"), std::string::npos);

    int saved = 0;
    int refused = 0;
    for (const std::uint64_t pages : {0, 1, 2, 4, 8, 12, 16, 20, 24, 32, 40, 64, 128}) {
        SCOPED_TRACE("free pages: " + std::to_string(pages));
        small.Empty();
        fs::remove(staged);
        WriteBytes(ini, old);
        small.Fill(pages * kPage);

        PortSettingsFile file;
        std::string read;
        std::string error;
        if (file.Update(ini, edit, read, error)) {
            ++saved;
            EXPECT_EQ(ReadBytes(ini), wanted);
        } else {
            ++refused;
            EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
            EXPECT_EQ(ReadBytes(ini), old);
            // With room again, the same save goes through.
            small.Empty();
            PortSettingsFile again;
            error.clear();
            EXPECT_TRUE(again.Update(ini, edit, read, error)) << error;
            EXPECT_EQ(ReadBytes(ini), wanted);
        }
        EXPECT_FALSE(fs::exists(staged));
    }
    EXPECT_GT(saved, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
} // namespace HalvaneLauncher
#else
TEST(SettingsSaveDisk, NeedsLinux)
{
    GTEST_SKIP() << "mounts a tmpfs";
}
#endif
