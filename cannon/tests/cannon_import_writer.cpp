// Imports one Custom cannon texture, as the tab does, so a test can kill it.
// Usage: cannon_import_writer <slot root> <texture index> <source file>
#include "cannon/cannon_slot_store.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <slot root> <texture index> <source file>\n", argv[0]);
        return 2;
    }
    std::string error;
    const auto target = HalvaneLauncher::ImportCannonTexture(argv[1], HalvaneLauncher::kCannonCustomSlot,
                                                             std::atoi(argv[2]), argv[3], error);
    if (target.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
