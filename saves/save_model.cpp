#include "saves/save_model.h"

namespace HalvaneLauncher {

const std::array<uint32_t, kItemCount> kItemMaximum = {
    1,  1, 1, 1, 250, 1, 1, 8,                         // 0 to 7
    1,  1, 1, 1, 1,   1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, // 8 to 23
    14, 1, 0,                                          // 24 to 26
    1,  1, 1, 1, 1,   1, 1, 1, 1, 1, 1, 1, 1, 1,       // 27 to 40
};

const std::array<int, kOptionValueCount> kOptionValueBits = {2, 4, 6, 6, 5, 7, 7, 8, 8};

int BitsFor(uint32_t maximum)
{
    int bits = 1;
    while (maximum > 1) {
        maximum /= 2;
        ++bits;
    }
    return bits;
}

void InitSaveSlots(std::array<SaveSlot, 3>& slots)
{
    for (auto& slot : slots)
        slot = SaveSlot{};
}

} // namespace HalvaneLauncher
