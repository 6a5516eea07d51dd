// Kills a process that keeps writing into a GCI folder card at random moments:
// every save file left behind must be whole, holding either the old or the new
// data, never a mix. HALVANE_CRASH_TRIALS sets the number of trials.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "card/card_gci_folder.h"
#include "card/tests/card_image_builder.h"
#include "card/tests/gci_file_builder.h"

namespace virezu::card {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::ScratchDir;

#ifndef _WIN32
constexpr uint16_t kBlocks = 4;

int Trials()
{
    const char* text = std::getenv("HALVANE_CRASH_TRIALS");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 30;
}

// Rewrites the save's data and header over and over, and creates and deletes
// another save beside it; never returns.
[[noreturn]] void WriteForever(const fs::path& card)
{
    CardGciFolder gci;
    gci.Init("GM8E", "01");
    if (!gci.OpenCard(card))
        ::_exit(3);
    CardFileHandle handle;
    if (gci.OpenFile("Save", handle) != Ready)
        ::_exit(4);
    std::vector<uint8_t> data(kBlocks * kBlockSize);
    for (uint32_t i = 1;; ++i) {
        std::fill(data.begin(), data.end(), uint8_t(i));
        gci.SeekFile(handle, 0, 0);
        if (gci.WriteFile(handle, data.data(), int64_t(data.size())) != Ready)
            ::_exit(5);
        CardFileStatus status;
        gci.GetStatus(handle.fileNo, status);
        status.commentOffset = i;
        gci.SetStatus(handle.fileNo, status);
        if (gci.Commit() != Ready)
            ::_exit(6);
        CardFileHandle extra;
        const std::string name = "Extra " + std::to_string(i % 3);
        if (gci.CreateFile(name.c_str(), kBlockSize * (1 + i % 2), extra) == Ready)
            gci.DeleteFile(name.c_str());
    }
}

// Every GCI file below the card folder is exactly as long as its header says.
void ExpectWholeFiles(const fs::path& card)
{
    for (const auto& item : fs::recursive_directory_iterator(card)) {
        if (item.path().extension() != ".gci")
            continue;
        const std::vector<uint8_t> bytes = ReadFileBytes(item.path());
        ASSERT_GE(bytes.size(), kDirEntrySize) << item.path();
        const CardDirEntry header = CardDirEntry::FromBytes(bytes.data());
        EXPECT_EQ(bytes.size(), kDirEntrySize + size_t(header.blockCount) * kBlockSize) << item.path();
    }
}
#endif

TEST(GciFolderCrashTest, KilledWritesLeaveWholeSaves)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs fork and SIGKILL";
#else
    std::mt19937 random(std::random_device{}());
    const int trials = Trials();
    for (int trial = 0; trial < trials; ++trial) {
        ScratchDir dir;
        const fs::path card = dir / "Card A";
        CardDirEntry header = testing::GciHeader("GM8E", "01", "Save", kBlocks);
        std::vector<uint8_t> initial(kDirEntrySize + kBlocks * kBlockSize, 0);
        header.ToBytes(initial.data());
        testing::WriteGci(card / "01-GM8E-Save.gci", initial);

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            WriteForever(card);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with " << WEXITSTATUS(status);

        const std::vector<uint8_t> bytes = ReadFileBytes(card / "01-GM8E-Save.gci");
        ASSERT_EQ(bytes.size(), initial.size()) << "trial " << trial;
        const CardDirEntry after = CardDirEntry::FromBytes(bytes.data());
        EXPECT_EQ(after.FileNameText(), "Save");
        EXPECT_EQ(after.blockCount, kBlocks);
        // One write's data throughout.
        EXPECT_TRUE(std::all_of(bytes.begin() + kDirEntrySize, bytes.end(),
                                [&](uint8_t b) { return b == bytes[kDirEntrySize]; }))
            << "trial " << trial;
        ExpectWholeFiles(card);

        // The card opens again with the save in it.
        CardGciFolder gci;
        gci.Init("GM8E", "01");
        ASSERT_TRUE(gci.OpenCard(card)) << "trial " << trial;
        EXPECT_GE(gci.IndexOf("Save"), 0);
    }
#endif
}

} // namespace
} // namespace virezu::card
