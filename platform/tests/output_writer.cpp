// A child that writes its standard output as curl writes a download: the given number of bytes
// in 16 KiB writes. Exit 0 when all were written, 23 (curl's code) when a write failed.
#include <cstdio>
#include <cstdlib>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    long long left = std::atoll(argv[1]);
    const std::vector<char> block(16 * 1024, 'w');
    while (left > 0) {
        const unsigned chunk = unsigned(left < (long long)block.size() ? left : (long long)block.size());
#ifdef _WIN32
        DWORD wrote = 0;
        if (!::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), block.data(), chunk, &wrote, nullptr) || wrote == 0)
            return 23;
#else
        const ssize_t wrote = ::write(STDOUT_FILENO, block.data(), chunk);
        if (wrote <= 0)
            return 23;
#endif
        left -= (long long)wrote;
    }
    return 0;
}
