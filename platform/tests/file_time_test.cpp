#include "platform/file_time.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>

namespace HalvaneLauncher::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

int64_t UnixNsNow()
{
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

// A file written now carries the wall clock's time, whatever epoch the
// library's file clock counts from.
TEST(FileTime, NewFileReadsAsTheWallClock)
{
    HalvaneLauncher::testing::TempDir dir;
    const fs::path file = dir.path() / "fresh";
    std::ofstream(file) << "x";
    const int64_t read = FileTimeToUnixNs(fs::last_write_time(file));
    EXPECT_LT(std::llabs(read - UnixNsNow()), duration_cast<nanoseconds>(minutes(5)).count()) << read;
}

TEST(FileTime, TimesSetOnAFileReadBackTheSame)
{
    HalvaneLauncher::testing::TempDir dir;
    const fs::path file = dir.path() / "timed";
    std::ofstream(file) << "x";
    // Whole seconds: some file systems and libraries keep no finer time.
    const int64_t seconds[] = {3, 4, 1'000'000'000, 1'797'000'000, 4'102'444'800};
    for (const int64_t s : seconds) {
        const int64_t ns = s * 1'000'000'000;
        std::error_code ec;
        fs::last_write_time(file, FileTimeFromUnixNs(ns), ec);
        ASSERT_FALSE(ec) << s << ": " << ec.message();
        EXPECT_EQ(FileTimeToUnixNs(fs::last_write_time(file)), ns) << s;
    }
}

// The ends of either range saturate rather than wrap round to the other end.
TEST(FileTime, ExtremesSaturate)
{
    const int64_t now = UnixNsNow();
    EXPECT_GT(FileTimeToUnixNs(fs::file_time_type::max()), now);
    EXPECT_LT(FileTimeToUnixNs(fs::file_time_type::min()), 0);
    EXPECT_GT(FileTimeFromUnixNs(std::numeric_limits<int64_t>::max()), fs::file_time_type::clock::now());
    EXPECT_LT(FileTimeFromUnixNs(std::numeric_limits<int64_t>::min()), FileTimeFromUnixNs(0));
}

} // namespace
} // namespace HalvaneLauncher::platform
