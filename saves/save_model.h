#pragma once
// The one in-memory model that every supported save is parsed into.
#include "saves/flat_containers.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace HalvaneLauncher {

// Content layout of a parsed save; any other value reads as Usa.
enum class SaveLayout : int32_t {
    Usa = 0,
    Pal = 1,
    Trilogy = 2,
    TrilogyCard = 3,
};

inline constexpr int kItemCount = 41;
inline constexpr int kUnstoredItem = 26;
inline constexpr int kOptionValueCount = 9;
inline constexpr int kOptionFlagCount = 6;
inline constexpr int kEntryCount = 32;

// Largest value of each item; decides the item's width in a slot stream.
extern const std::array<uint32_t, kItemCount> kItemMaximum;
extern const std::array<int, kOptionValueCount> kOptionValueBits;

// 1 plus the number of halvings that bring maximum down to 1 or less.
int BitsFor(uint32_t maximum);

struct ScanEntry
{
    uint32_t id = 0;
    int32_t category = 0; // -1 stands for any category

    bool operator==(const ScanEntry&) const = default;
    bool operator<(const ScanEntry& o) const
    {
        if (id != o.id)
            return id < o.id;
        return uint32_t(category) < uint32_t(o.category);
    }
};

struct CinematicKey
{
    uint32_t worldId = 0;
    uint32_t cinematicId = 0;

    bool operator==(const CinematicKey&) const = default;
    auto operator<=>(const CinematicKey&) const = default;
};

// A layer name. Names are interned: equal names share one stored entry that lives as long as the
// program, and each entry carries its rank in bytewise name order, so keys copy without
// allocating and compare as numbers.
class LayerName
{
public:
    struct Entry
    {
        std::string text;
        uint32_t rank = 0;
    };

    LayerName();
    LayerName(std::string_view text);
    LayerName(const char* text) : LayerName(std::string_view(text)) {}
    LayerName(const std::string& text) : LayerName(std::string_view(text)) {}

    const std::string& str() const { return entry_->text; }
    operator const std::string&() const { return entry_->text; }

    bool operator==(const LayerName& o) const { return entry_ == o.entry_; }
    // Bytewise, the shorter first when one is a prefix of the other.
    bool operator<(const LayerName& o) const { return entry_->rank < o.entry_->rank; }

private:
    const Entry* entry_;
};

// Names a layer by area and name, so its state survives layers being inserted or reordered.
struct LayerKey
{
    int32_t occurrence = 0;
    LayerName name;
    uint32_t areaId = 0;

    // One combined test: a slot's every layer key is compared when it is written.
    bool operator==(const LayerKey& o) const
    {
        const bool numbers = ((uint32_t(occurrence) ^ uint32_t(o.occurrence)) | (areaId ^ o.areaId)) == 0;
        return numbers & (name == o.name);
    }
    bool operator<(const LayerKey& o) const
    {
        if (areaId != o.areaId)
            return areaId < o.areaId;
        if (!(name == o.name))
            return name < o.name;
        return occurrence < o.occurrence;
    }
};

using IdSet = TableSet<uint32_t>;
using ScanSet = TableSet<ScanEntry>;
using CinematicSet = FlatSet<CinematicKey>;
using LayerMap = FlatMap<LayerKey, uint8_t>;

struct WorldState
{
    bool present = false;
    bool areaKnown = false;
    uint32_t areaIndex = 0;
    uint32_t areaId = 0;
    uint32_t area2Id = 0;
    IdSet relays;
    IdSet doors;
    IdSet areasA;
    IdSet areasB;
    bool worldFlag = false;
    LayerMap layers;
};

using WorldMap = FlatMap<uint32_t, WorldState>;

struct Apx4Block
{
    bool present = false;
    std::array<uint32_t, 15> values{};
};

struct PksnBlock
{
    bool present = false;
    std::array<uint32_t, 4> values{};
};

struct SaveSlot
{
    bool used = false;
    uint32_t stamp = 0;
    bool flagA = false;
    bool flagB = false;
    uint32_t worldId = 0;
    uint32_t value1 = 0, value2 = 0, value3 = 0, value4 = 0;
    uint32_t small1 = 0, small2 = 0;
    std::array<uint32_t, kItemCount> itemAmount{};
    std::array<uint32_t, kItemCount> itemCapacity{};
    ScanSet scans;
    uint32_t nine1 = 0, nine2 = 0;
    std::array<uint8_t, 64> bytes64{};
    std::array<uint32_t, kOptionValueCount> optionValues{1, 4, 30, 30, 10, 127, 127, 255, 255};
    std::array<bool, kOptionFlagCount> optionFlags{true, true, false, true, false, false};
    std::array<uint32_t, kEntryCount> entryState{};
    std::array<uint32_t, kEntryCount> entryValue{};
    WorldMap worlds;
    Apx4Block apx4;
    PksnBlock pksn;
    std::vector<uint16_t> rmmk;
    std::optional<CinematicSet> ownCinematics;
};

struct SaveOptions
{
    bool present = false;
    int32_t sourceLayout = 0; // 0 none, 1 USA, 2 PAL, 3 Trilogy
    std::vector<uint8_t> rawPrefix;
    int32_t optA = 0, optB = 0, optC = 0, optD = 0;
    bool optE = false, optF = false, optG = false, optH = false, optI = false;
    int32_t optJ = 0;
    int32_t optP = 0;
    CinematicSet cinematics;
};

struct ParsedSave
{
    SaveLayout layout = SaveLayout::Usa;
    std::array<SaveSlot, 3> slots;
    SaveOptions options;
};

// Puts the three slots back to their defaults.
void InitSaveSlots(std::array<SaveSlot, 3>& slots);

} // namespace HalvaneLauncher
