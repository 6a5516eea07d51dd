// Kills a process that rewrites a raw card image at random moments: the image
// must always be the whole old one or the whole new one, and killed writes
// must not pile up temporary copies of it.
#include "tests/support/crash_trials.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "card/tests/card_image_builder.h"

#ifndef _WIN32
namespace virezu::card {
namespace {

namespace fs = std::filesystem;
using HalvaneLauncher::testing::CrashCheck;
using HalvaneLauncher::testing::CrashTrialCount;
using HalvaneLauncher::testing::CrashTrialStats;
using HalvaneLauncher::testing::RunCrashTrials;
using testing::CardImageBuilder;
using testing::ReadFileBytes;
using testing::ScratchDir;

int TempFilesOf(const fs::path& image)
{
    int n = 0;
    const std::string prefix = image.filename().string() + ".tmp-";
    for (const auto& entry : fs::directory_iterator(image.parent_path()))
        n += entry.path().filename().string().rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

// Runs the writer against `oldImage`; the one outcome besides the old image
// is the image an uninterrupted run leaves.
CrashTrialStats RunCardTrials(const std::string& name, const std::vector<uint8_t>& oldImage,
                              const std::vector<std::string>& args, int* mostTemps)
{
    ScratchDir dir;
    const fs::path image = dir / "card.raw";
    std::vector<std::string> argv = {HALVANE_CARD_CRASH_WRITER, args[0], image.string()};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    std::vector<uint8_t> newImage;
    *mostTemps = 0;
    return RunCrashTrials(
        name, argv, CrashTrialCount(30),
        [&](int) {
            // Temporary files stay from trial to trial: the writer must clear them.
            std::error_code ec;
            fs::remove(image, ec);
            std::ofstream(image, std::ios::binary)
                .write(reinterpret_cast<const char*>(oldImage.data()), std::streamsize(oldImage.size()));
        },
        [&](int trial, bool) {
            CrashCheck c;
            if (!fs::exists(image)) {
                c.lost = true;
                c.detail = "the image is gone";
                return c;
            }
            const std::vector<uint8_t> now = ReadFileBytes(image);
            if (trial == -1)
                newImage = now;
            c.torn = now != oldImage && now != newImage;
            if (c.torn)
                c.detail = "the image (" + std::to_string(now.size()) + " bytes) is neither old nor new";
            c.tempLeft = TempFilesOf(image);
            *mostTemps = std::max(*mostTemps, c.tempLeft);
            return c;
        });
}

TEST(RawCardCrash, WriteWithPendingChangesIsAllOrNothing)
{
    CardImageBuilder image(32);
    std::vector<uint16_t> chain;
    for (uint16_t b = 40; b > 32; --b)
        chain.push_back(b);
    image.AddFile("GM8E", "01", "save", chain);
    image.AddFile("GM8E", "01", "other", {5, 6});
    int mostTemps = 0;
    const CrashTrialStats stats = RunCardTrials("raw-card-write", image.Bytes(), {"write", "3"}, &mostTemps);
    EXPECT_GT(stats.killed, 0);
    EXPECT_EQ(stats.torn, 0) << stats.firstFault;
    EXPECT_EQ(stats.lost, 0) << stats.firstFault;
    // Each write clears what the killed one before it left.
    EXPECT_LE(mostTemps, 1);
}

TEST(RawCardCrash, LegacyCompletionIsAllOrNothing)
{
    CardImageBuilder image(32);
    image.AddFile("GM8E", "01", "save", {7, 5});
    image.Resize(image.Bytes().size() - 0x8000);
    int mostTemps = 0;
    const CrashTrialStats stats =
        RunCardTrials("raw-card-legacy-repair", image.Bytes(), {"list"}, &mostTemps);
    EXPECT_GT(stats.killed, 0);
    EXPECT_EQ(stats.torn, 0) << stats.firstFault;
    EXPECT_EQ(stats.lost, 0) << stats.firstFault;
    EXPECT_LE(mostTemps, 1);
}

} // namespace
} // namespace virezu::card
#else
TEST(RawCardCrash, NeedsPosix)
{
    GTEST_SKIP() << "no SIGKILL on Windows";
}
#endif
