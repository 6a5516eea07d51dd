#include "saves/save_model.h"

#include <algorithm>
#include <mutex>

namespace HalvaneLauncher {

const std::array<uint32_t, kItemCount> kItemMaximum = {
    1,  1, 1, 1, 250, 1, 1, 8,                         // 0 to 7
    1,  1, 1, 1, 1,   1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, // 8 to 23
    14, 1, 0,                                          // 24 to 26
    1,  1, 1, 1, 1,   1, 1, 1, 1, 1, 1, 1, 1, 1,       // 27 to 40
};

const std::array<int, kOptionValueCount> kOptionValueBits = {2, 4, 6, 6, 5, 7, 7, 8, 8};

namespace {

// Only the world tables and tests make names, so the pool stays small and a new name may
// renumber the ranks after it. Entries are never freed: keys may outlive any static owner.
const LayerName::Entry* Intern(std::string_view text)
{
    static std::mutex lock;
    static auto* sorted = new std::vector<LayerName::Entry*>;
    const std::lock_guard guard(lock);
    const auto at =
        std::lower_bound(sorted->begin(), sorted->end(), text,
                         [](const LayerName::Entry* e, std::string_view t) { return e->text < t; });
    if (at != sorted->end() && (*at)->text == text)
        return *at;
    const auto placed = sorted->insert(at, new LayerName::Entry{std::string(text), 0});
    for (auto it = placed; it != sorted->end(); ++it)
        (*it)->rank = uint32_t(it - sorted->begin());
    return *placed;
}

} // namespace

LayerName::LayerName()
{
    static const Entry* const empty = Intern({});
    entry_ = empty;
}

LayerName::LayerName(std::string_view text) : entry_(Intern(text)) {}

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
