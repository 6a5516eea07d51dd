// Whether another program holds a file open for writing: a reader alone is no writer.
#include "platform/file_writers.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace HalvaneLauncher::platform {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
// Another process that holds `file` open with `flags` until it is killed.
pid_t HoldOpen(const fs::path& file, int flags)
{
    // The child sends one byte once it has tried to open the file, and the parent waits for it.
    // Without this the test could ask about the file before the child holds it.
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(file.c_str(), flags);
        (void)!::write(ready[1], fd >= 0 ? "y" : "n", 1);
        ::pause();
        ::_exit(0);
    }
    // Stays 'n' if nothing can be read, so a child that never reported counts as a failure.
    char opened = 'n';
    (void)!::read(ready[0], &opened, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    return opened == 'y' ? child : -1;
}

// `child` must be a real process id: kill takes -1 as every process it may signal, which is why
// the test asserts the id first. Waiting also ensures the child's descriptors are closed before
// the file is asked about again.
void End(pid_t child)
{
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}
#endif

TEST(FileWriters, AFileHeldOpenForWritingIsSeenAndAReaderIsNot)
{
    HalvaneLauncher::testing::TempDir dir;
    const fs::path file = dir / "port_settings.ini";
    HalvaneLauncher::testing::WriteBytes(file, "a=1\n");
    EXPECT_EQ(OtherWritersOf(file), FileWriters::None);
    // A file that is not there has no writers; this is not treated as an error.
    EXPECT_EQ(OtherWritersOf(dir / "missing.ini"), FileWriters::None);
#ifndef _WIN32
    // Append-only and read-write opens both count as writing; O_RDONLY is the one that must not.
    for (const int flags : {O_WRONLY | O_APPEND, O_RDWR, O_RDONLY}) {
        SCOPED_TRACE(flags);
        const pid_t child = HoldOpen(file, flags);
        ASSERT_GT(child, 0);
        EXPECT_EQ(OtherWritersOf(file), flags == O_RDONLY ? FileWriters::None : FileWriters::Some);
        // Asked by another name of the same file, the answer is the same.
        const fs::path link = dir / "linked.ini";
        fs::create_symlink(file, link);
        EXPECT_EQ(OtherWritersOf(link), flags == O_RDONLY ? FileWriters::None : FileWriters::Some);
        fs::remove(link);
        End(child);
        EXPECT_EQ(OtherWritersOf(file), FileWriters::None);
    }
#else
    {
        std::ifstream reader(file, std::ios::binary);
        EXPECT_EQ(OtherWritersOf(file), FileWriters::None);
    }
    {
        // On Windows the handle belongs to this same process and still counts as a writer. The
        // block ends its life before the last check.
        std::ofstream writer(file, std::ios::binary | std::ios::app);
        EXPECT_EQ(OtherWritersOf(file), FileWriters::Some);
    }
    EXPECT_EQ(OtherWritersOf(file), FileWriters::None);
#endif
}

} // namespace
} // namespace HalvaneLauncher::platform
