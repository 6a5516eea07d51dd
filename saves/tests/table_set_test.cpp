#include "saves/flat_containers.h"
#include "saves/save_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace HalvaneLauncher {
namespace {

std::vector<uint32_t> Items(const TableSet<uint32_t>& set)
{
    return {set.begin(), set.end()};
}

// A bound set keeps list members as bits by list position and the rest aside, yet must behave
// exactly like the unbound set: same members, ascending order, lookups and equality.
TEST(TableSet, BoundAndUnboundHoldTheSameValues)
{
    const TableList<uint32_t> list({30, 10, 20, 50}); // not in value order, as game lists are
    const std::vector<uint32_t> members = {60, 5, 30, 25, 10};
    TableSet<uint32_t> plain(members.begin(), members.end());
    TableSet<uint32_t> boundFirst;
    boundFirst.bind(&list);
    for (uint32_t id : members)
        EXPECT_TRUE(boundFirst.insert(id));
    TableSet<uint32_t> boundLater = plain;
    boundLater.bind(&list); // members already held keep their place

    const std::vector<uint32_t> expected = {5, 10, 25, 30, 60};
    for (const TableSet<uint32_t>* set : {&plain, &boundFirst, &boundLater}) {
        EXPECT_EQ(Items(*set), expected);
        EXPECT_EQ(set->size(), 5u);
        EXPECT_FALSE(set->empty());
        for (uint32_t id : {5u, 10u, 25u, 30u, 60u})
            EXPECT_TRUE(set->contains(id) && *set->find(id) == id) << id;
        for (uint32_t id : {0u, 20u, 50u, 61u})
            EXPECT_TRUE(!set->contains(id) && set->find(id) == set->end()) << id;
        // find gives a position to walk on from, list member or not
        EXPECT_EQ(std::vector<uint32_t>(set->find(25), set->end()), (std::vector<uint32_t>{25, 30, 60}));
        EXPECT_EQ(std::vector<uint32_t>(set->find(10), set->end()), (std::vector<uint32_t>{10, 25, 30, 60}));
    }
    EXPECT_EQ(plain, boundFirst);
    EXPECT_EQ(boundFirst, boundLater);
    EXPECT_EQ(boundLater, plain);

    EXPECT_FALSE(boundFirst.insert(30)) << "already held";
    EXPECT_EQ(boundFirst.erase(30), 1u);
    EXPECT_EQ(boundFirst.erase(30), 0u);
    EXPECT_EQ(boundFirst.erase(60), 1u);
    EXPECT_EQ(boundFirst.erase(20), 0u) << "in the list but not held";
    EXPECT_EQ(Items(boundFirst), (std::vector<uint32_t>{5, 10, 25}));
    EXPECT_FALSE(boundFirst == boundLater);
    EXPECT_FALSE(boundFirst == plain);
    boundFirst.clear();
    EXPECT_TRUE(boundFirst.empty());
    EXPECT_EQ(boundFirst.begin(), boundFirst.end());
    EXPECT_EQ(boundFirst.list(), &list) << "clearing keeps the binding";
}

// The slot stream copies words as stream bits: bit k of the list sits at 63 - k % 64 of word k / 64.
TEST(TableSet, WordsFollowListPositions)
{
    std::vector<uint32_t> ids(70);
    for (size_t k = 0; k < ids.size(); ++k)
        ids[k] = uint32_t(1000 - k); // descending
    const TableList<uint32_t> list(ids);
    TableSet<uint32_t> set;
    set.bind(&list);
    set.insert(ids[0]);
    set.insert(ids[65]);
    set.insert(7); // not in the list: no bit
    EXPECT_EQ(set.words()[0], uint64_t(1) << 63);
    EXPECT_EQ(set.words()[1], uint64_t(1) << 62);
    EXPECT_EQ(Items(set), (std::vector<uint32_t>{7, ids[65], ids[0]}));

    set.words()[0] |= uint64_t(1) << 60; // as a read run sets position 3
    EXPECT_TRUE(set.contains(ids[3]));
    EXPECT_EQ(set.size(), 4u);
}

TEST(TableSet, ListsWithAnEntryTwiceAreNotBound)
{
    EXPECT_TRUE(TableList<uint32_t>::Distinct({3, 1, 2}));
    EXPECT_FALSE(TableList<uint32_t>::Distinct({2, 7, 2}));
    EXPECT_TRUE(TableList<ScanEntry>::Distinct({{0x150, 4}, {0x150, 2}}));
    EXPECT_FALSE(TableList<ScanEntry>::Distinct({{0x150, 4}, {0x140, 1}, {0x150, 4}}));
}

// A mark stands for a set of keys: whatever adds or removes a key must drop it, or a writer would
// take stale keys for the marked ones.
TEST(FlatMap, KeyMarksLastOnlyWhileTheKeysStay)
{
    using Map = FlatMap<uint32_t, uint8_t>;
    const auto marked = [] {
        Map m{{10, 1}, {20, 0}, {30, 1}};
        m.mark_keys(7);
        return m;
    };
    const std::pair<const char*, std::function<void(Map&)>> keeps[] = {
        {"value edit", [](Map& m) { m.begin()->second = 0; }},
        {"existing key", [](Map& m) { m[20] = 1; }},
        {"existing insert",
         [](Map& m) {
             m.insert({30, 0});
         }},
        {"missing erase", [](Map& m) { m.erase(25); }},
        {"copy", [](Map& m) { m = Map(m); }},
        {"move", [](Map& m) { m = Map(std::move(m)); }},
    };
    for (const auto& [name, edit] : keeps) {
        Map m = marked();
        edit(m);
        EXPECT_EQ(m.key_mark(), 7u) << name;
    }
    const std::pair<const char*, std::function<void(Map&)>> drops[] = {
        {"new key", [](Map& m) { m[25] = 1; }},
        {"new key at the end", [](Map& m) { m.try_emplace(40, uint8_t(1)); }},
        {"append", [](Map& m) { m.append_ascending(40, 1); }},
        {"erase by key", [](Map& m) { m.erase(20); }},
        {"erase at", [](Map& m) { m.erase(m.begin()); }},
        {"clear", [](Map& m) { m.clear(); }},
        {"moved from", [](Map& m) { Map taken(std::move(m)); }},
        {"move assigned from",
         [](Map& m) {
             Map taken;
             taken = std::move(m);
         }},
    };
    for (const auto& [name, edit] : drops) {
        Map m = marked();
        edit(m);
        EXPECT_EQ(m.key_mark(), 0u) << name;
    }
    EXPECT_EQ(marked(), (Map{{10, 1}, {20, 0}, {30, 1}})) << "a mark is no part of the contents";
}

} // namespace
} // namespace HalvaneLauncher
