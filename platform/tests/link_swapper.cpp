// Another user's program, for the removal tests: once started it says "ready", waits a
// random moment, then swaps each sub-folder of a tree for a link to a target folder
// (the folder itself moved aside), as fast as it can, until none is left to swap.
//
//   link_swapper <tree> <target> <seed> <sub-folder count>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    const std::string tree = argv[1];
    const std::string target = argv[2];
    std::mt19937 random(static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)));
    const int count = std::atoi(argv[4]);
    std::vector<int> order(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        order[static_cast<size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), random);
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    ::usleep(std::uniform_int_distribution<unsigned>(0, 4000)(random));
    int swapped = 0;
    for (const int i : order) {
        const std::string sub = tree + "/sub" + std::to_string(i);
        if (::rename(sub.c_str(), (tree + "/moved" + std::to_string(i)).c_str()) != 0)
            continue; // already removed
        if (::symlink(target.c_str(), sub.c_str()) == 0)
            ++swapped;
        ::usleep(std::uniform_int_distribution<unsigned>(0, 300)(random));
    }
    std::printf("%d\n", swapped);
    return 0;
}
