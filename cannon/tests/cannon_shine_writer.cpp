// Presses Remove Shine on one slot, as the tab does, so a test can kill it.
// Usage: cannon_shine_writer <user cannon folder> <shipped cannon folder> <slot>
#include "cannon/cannon_slot_store.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <user cannon folder> <shipped cannon folder> <slot>\n", argv[0]);
        return 2;
    }
    HalvaneLauncher::CannonTextureStore store;
    store.userRoot = argv[1];
    store.appRoot = argv[2];
    std::string error;
    if (HalvaneLauncher::RemoveSlotShine(store, std::atoi(argv[3]), error).empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
