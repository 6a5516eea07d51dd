// A Custom texture import killed at any moment leaves the slot's texture
// whole: the old one or the new one, never a cut copy.
#include "cannon/cannon_slot_store.h"
#include "tests/support/crash_trials.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#ifndef _WIN32
namespace HalvaneLauncher {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// The steps repeat only every 251 bytes, and patterns of seeds 'o' and 'n' differ at every
// position, so even one byte of the wrong texture shows up in a compare.
std::string Pattern(char seed, std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 31 % 251);
    return bytes;
}

// One import to kill. The extensions carry their dot, and equal ones mean the new texture replaces
// the old under the same path.
struct ImportCase
{
    const char* name;
    const char* oldExtension;
    const char* newExtension;
};

class CannonImportCrash : public ::testing::TestWithParam<ImportCase>
{
};

TEST_P(CannonImportCrash, KilledImportLeavesOldOrNewTexture)
{
    const ImportCase& c = GetParam();
    TempDir dir;
    const fs::path root = dir / "cannon_textures";
    const fs::path slotDir = CannonSlotDir(root, kCannonCustomSlot);
    const fs::path oldFile = slotDir / CannonTextureFileName(0, c.oldExtension);
    const fs::path newFile = slotDir / CannonTextureFileName(0, c.newExtension);
    fs::path staged = newFile;
    staged += ".importing";
    const fs::path source = dir / (std::string("picked") + c.newExtension);
    // Both are 4 MiB, so the length cannot tell old from new; only the bytes do.
    const std::string oldBytes = Pattern('o', 4 << 20);
    const std::string newBytes = Pattern('n', 4 << 20);
    WriteBytes(source, newBytes);

    const testing::CrashTrialStats stats = testing::RunCrashTrials(
        std::string("cannon-import-") + c.name,
        {HALVANE_CANNON_IMPORT_WRITER, root.string(), "0", source.string()}, testing::CrashTrialCount(30),
        [&](int) {
            // Removed before the old texture is written: in the same-kind case both paths are one,
            // and the other order would leave the slot empty.
            std::error_code ec;
            fs::remove(newFile, ec);
            WriteBytes(oldFile, oldBytes);
        },
        [&](int, bool) {
            testing::CrashCheck check;
            std::error_code ec;
            // False when both names are one path, so that file is judged once, as the new one,
            // where either content passes.
            const bool hasOld = oldFile != newFile && fs::exists(oldFile, ec);
            const bool hasNew = fs::exists(newFile, ec);
            const std::string now = ReadBytes(newFile);
            if (hasNew && now != newBytes && !(oldFile == newFile && now == oldBytes)) {
                check.torn = true;
                check.detail = newFile.filename().string() + " holds " + std::to_string(now.size()) +
                               " bytes of neither";
            }
            if (hasOld && ReadBytes(oldFile) != oldBytes) {
                check.torn = true;
                check.detail = "the old texture changed";
            }
            // With two names, both files at once are accepted; only having neither counts as lost.
            if (!hasOld && !hasNew) {
                check.lost = true;
                check.detail = "the slot has no texture";
            }
            // Only counted: no expectation below fails on a leftover staged file.
            check.tempLeft = fs::exists(staged, ec) ? 1 : 0;
            return check;
        });
    // Without at least one kill, the zeros below would prove nothing.
    EXPECT_GT(stats.killed, 0);
    EXPECT_EQ(stats.torn, 0) << stats.firstFault;
    EXPECT_EQ(stats.lost, 0) << stats.firstFault;
}

INSTANTIATE_TEST_SUITE_P(Imports, CannonImportCrash,
                         ::testing::Values(ImportCase{"same-kind", ".dds", ".dds"},
                                           ImportCase{"png-to-dds", ".png", ".dds"}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, so "png-to-dds" becomes "pngtodds".
                             std::erase(name, '-');
                             return name;
                         });

} // namespace
} // namespace HalvaneLauncher
#else
TEST(CannonImportCrash, NeedsPosix)
{
    GTEST_SKIP() << "no SIGKILL on Windows";
}
#endif
