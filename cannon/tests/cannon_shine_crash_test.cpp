// Remove Shine killed at any moment never costs the slot its own shine: the
// slot keeps it, or a whole kept copy holds it, also once the next Remove
// Shine has run after the kill.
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

// A whole DXT1 DDS of side x side pixels whose blocks are all `seed`.
std::string Dds(std::uint32_t side, char seed)
{
    std::string bytes(128, '\0');
    bytes.replace(0, 4, "DDS ");
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>(v >> (8 * i));
    };
    put(4, 124);
    put(12, side);
    put(16, side);
    put(76, 32);
    put(80, 0x4);
    bytes.replace(84, 4, "DXT1");
    bytes.append(std::size_t(side / 4) * (side / 4) * 8, seed);
    return bytes;
}

TEST(CannonRemoveShineCrash, KilledRemoveShineNeverLosesTheSlotsShine)
{
    TempDir dir;
    CannonTextureStore store;
    store.userRoot = dir / "user";
    store.appRoot = dir / "app";
    const std::string name = "tex1_64x64_m_c7625e7ecd9cd5c2_14.dds";
    const fs::path slotShine = CannonSlotDir(store.userRoot, 1) / name;
    const fs::path kept = store.userRoot / "presets" / "restore_shine" / "slot_1" / name;
    const std::string original = Dds(2048, 'o'); // 2 MiB
    const std::string preset = Dds(64, 'p');
    WriteBytes(store.appRoot / "presets" / "remove_shine" / name, preset);

    const testing::CrashTrialStats stats = testing::RunCrashTrials(
        "cannon-remove-shine",
        {HALVANE_CANNON_SHINE_WRITER, store.userRoot.string(), store.appRoot.string(), "1"},
        testing::CrashTrialCount(30),
        [&](int) {
            std::error_code ec;
            fs::remove_all(store.userRoot, ec);
            WriteBytes(slotShine, original);
        },
        [&](int, bool) {
            testing::CrashCheck check;
            std::error_code ec;
            const std::string now = ReadBytes(slotShine);
            if (now != original && now != preset)
                check.MarkTorn("the slot's shine holds " + std::to_string(now.size()) + " bytes of neither");
            if (fs::exists(kept, ec) && ReadBytes(kept) != original)
                check.MarkTorn("the kept shine holds " + std::to_string(ReadBytes(kept).size()) + " bytes");
            for (const auto& folder : {slotShine.parent_path(), kept.parent_path()})
                for (const auto& entry : fs::directory_iterator(folder, ec))
                    check.tempLeft += entry.path().filename() != name ? 1 : 0;
            // The player presses Remove Shine again: the slot's shine must still be kept whole.
            std::string error;
            if (RemoveSlotShine(store, 1, error).empty())
                check.MarkLost("the next Remove Shine failed: " + error);
            else if (ReadBytes(kept) != original)
                check.MarkLost("after the next Remove Shine the kept shine is not the slot's own");
            return check;
        });
    EXPECT_GT(stats.killed, 0);
    EXPECT_EQ(stats.torn, 0) << stats.firstFault;
    EXPECT_EQ(stats.lost, 0) << stats.firstFault;
}

} // namespace
} // namespace HalvaneLauncher
#else
TEST(CannonRemoveShineCrash, NeedsPosix)
{
    GTEST_SKIP() << "no SIGKILL on Windows";
}
#endif
