// A writer for the crash harness's own test: rewrites one file with a large
// new content, either in place (tearable) or through a temporary file and a
// rename (never torn). With a fifth argument naming a file that exists, it
// first stalls for half a second, as a run caught by a load spike would.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5)
        return 2;
    if (argc == 5 && ::access(argv[4], F_OK) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string mode = argv[1];
    const std::string target = argv[2];
    const std::string content(1 << 20, argv[3][0]);
    const std::string path = mode == "atomic" ? target + ".tmp" : target;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return 1;
    // Small pieces so that a kill can land in the middle.
    for (size_t done = 0; done < content.size(); done += 4096)
        if (::write(fd, content.data() + done, 4096) != 4096)
            return 1;
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        return 1;
    if (mode == "atomic" && std::rename(path.c_str(), target.c_str()) != 0)
        return 1;
    return 0;
}
