// Kills a process that keeps writing into a GCI folder card at random moments:
// every save file left behind must be whole, holding either the old or the new
// data, never a mix. HALVANE_CRASH_TRIALS sets the number of trials.
#include "tests/support/crash_trials.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "card/card_gci_folder.h"
#include "card/tests/card_image_builder.h"
#include "card/tests/gci_file_builder.h"

#ifndef _WIN32
namespace virezu::card {
namespace {

namespace fs = std::filesystem;
using HalvaneLauncher::testing::CrashCheck;
using HalvaneLauncher::testing::CrashTrialCount;
using HalvaneLauncher::testing::CrashTrialStats;
using HalvaneLauncher::testing::RunCrashTrials;
using testing::ReadFileBytes;
using testing::ScratchDir;

constexpr uint16_t kBlocks = 4;

// What is wrong with the card folder after a trial; empty when nothing is.
std::string FaultIn(const fs::path& card)
{
    const fs::path save = card / "01-GM8E-Save.gci";
    if (!fs::exists(save))
        return "the save is gone";
    const std::vector<uint8_t> bytes = ReadFileBytes(save);
    if (bytes.size() != kDirEntrySize + size_t(kBlocks) * kBlockSize)
        return "the save is " + std::to_string(bytes.size()) + " bytes";
    const CardDirEntry after = CardDirEntry::FromBytes(bytes.data());
    if (after.FileNameText() != "Save" || after.blockCount != kBlocks)
        return "the save's header changed";
    // One write's data throughout.
    if (!std::all_of(bytes.begin() + kDirEntrySize, bytes.end(),
                     [&](uint8_t b) { return b == bytes[kDirEntrySize]; }))
        return "the save holds a mix of two writes";
    // Every GCI file below the card folder is exactly as long as its header says.
    for (const auto& item : fs::recursive_directory_iterator(card)) {
        if (item.path().extension() != ".gci")
            continue;
        const std::vector<uint8_t> other = ReadFileBytes(item.path());
        if (other.size() < kDirEntrySize ||
            other.size() !=
                kDirEntrySize + size_t(CardDirEntry::FromBytes(other.data()).blockCount) * kBlockSize)
            return item.path().filename().string() + " is torn";
    }
    // The card opens again with the save in it.
    CardGciFolder gci;
    gci.Init("GM8E", "01");
    if (!gci.OpenCard(card) || gci.IndexOf("Save") < 0)
        return "the card no longer opens with the save in it";
    return {};
}

TEST(GciFolderCrashTest, KilledWritesLeaveWholeSaves)
{
    ScratchDir dir;
    const fs::path card = dir / "Card A";
    const CrashTrialStats stats = RunCrashTrials(
        "gci-folder-write", {HALVANE_CARD_CRASH_WRITER, "gci", card.string(), "10"}, CrashTrialCount(30),
        [&](int) {
            std::error_code ec;
            fs::remove_all(card, ec);
            std::vector<uint8_t> initial(kDirEntrySize + kBlocks * kBlockSize, 0);
            testing::GciHeader("GM8E", "01", "Save", kBlocks).ToBytes(initial.data());
            testing::WriteGci(card / "01-GM8E-Save.gci", initial);
        },
        [&](int, bool) {
            CrashCheck c;
            if (const std::string fault = FaultIn(card); !fault.empty())
                c.MarkTorn(fault);
            return c;
        });
    EXPECT_GT(stats.killed, 0);
    EXPECT_EQ(stats.torn, 0) << stats.firstFault;
    EXPECT_EQ(stats.lost, 0) << stats.firstFault;
}

} // namespace
} // namespace virezu::card
#else
TEST(GciFolderCrashTest, NeedsPosix)
{
    GTEST_SKIP() << "no SIGKILL on Windows";
}
#endif
