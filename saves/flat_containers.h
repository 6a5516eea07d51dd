#pragma once
// Sorted-vector set and map for the save model. A slot holds a few thousand small entries that
// are filled in order and read in order; one contiguous buffer per container keeps parsing and
// writing free of a heap node per entry.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

namespace HalvaneLauncher {

template <typename T, typename Less = std::less<T>> class FlatSet
{
public:
    using value_type = T;
    using key_type = T;
    using size_type = size_t;
    using iterator = typename std::vector<T>::const_iterator;
    using const_iterator = iterator;

    FlatSet() = default;
    FlatSet(std::initializer_list<T> values) : FlatSet(values.begin(), values.end()) {}
    template <typename It> FlatSet(It first, It last) : items_(first, last)
    {
        std::stable_sort(items_.begin(), items_.end(), Less{});
        items_.erase(std::unique(items_.begin(), items_.end(), Equal), items_.end());
    }

    iterator begin() const { return items_.begin(); }
    iterator end() const { return items_.end(); }
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void clear() { items_.clear(); }
    void reserve(size_t n) { items_.reserve(n); }

    iterator lower_bound(const T& value) const { return std::lower_bound(begin(), end(), value, Less{}); }
    iterator find(const T& value) const
    {
        const auto at = lower_bound(value);
        return at != end() && !Less{}(value, *at) ? at : end();
    }
    bool contains(const T& value) const { return find(value) != end(); }
    size_t count(const T& value) const { return contains(value) ? 1 : 0; }

    std::pair<iterator, bool> insert(const T& value)
    {
        if (items_.empty() || Less{}(items_.back(), value)) { // the common case: filled in order
            items_.push_back(value);
            return {std::prev(end()), true};
        }
        const auto at = lower_bound(value);
        if (at != end() && !Less{}(value, *at))
            return {at, false};
        return {items_.insert(at, value), true};
    }
    // A hint at the end makes an in-order append cheap; any other hint is ignored.
    iterator insert(iterator hint, const T& value)
    {
        if (hint == end() && (items_.empty() || Less{}(items_.back(), value))) {
            items_.push_back(value);
            return std::prev(end());
        }
        return insert(value).first;
    }

    // For a caller that fills the set from a strictly ascending source: no search, no check.
    void append_ascending(const T& value) { items_.push_back(value); }

    size_t erase(const T& value)
    {
        const auto at = find(value);
        if (at == end())
            return 0;
        items_.erase(at);
        return 1;
    }
    iterator erase(iterator at) { return items_.erase(at); }

    bool operator==(const FlatSet& o) const { return items_ == o.items_; }

private:
    static bool Equal(const T& a, const T& b) { return !Less{}(a, b) && !Less{}(b, a); }

    std::vector<T> items_;
};

template <typename K, typename V, typename Less = std::less<K>> class FlatMap
{
public:
    using key_type = K;
    using mapped_type = V;
    using value_type = std::pair<K, V>;
    using size_type = size_t;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    FlatMap() = default;
    FlatMap(const FlatMap&) = default;
    FlatMap& operator=(const FlatMap&) = default;
    // The moved-from map is left empty, so it loses its mark as well.
    FlatMap(FlatMap&& o) noexcept : items_(std::move(o.items_)), keyMark_(std::exchange(o.keyMark_, 0)) {}
    FlatMap& operator=(FlatMap&& o) noexcept
    {
        items_ = std::move(o.items_);
        keyMark_ = std::exchange(o.keyMark_, 0);
        return *this;
    }
    FlatMap(std::initializer_list<value_type> values) : items_(values)
    {
        std::stable_sort(items_.begin(), items_.end(), KeyLess);
        // Like std::map, the first of equal keys stays.
        items_.erase(std::unique(items_.begin(), items_.end(),
                                 [](const value_type& a, const value_type& b) {
                                     return !Less{}(a.first, b.first) && !Less{}(b.first, a.first);
                                 }),
                     items_.end());
    }

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void clear()
    {
        items_.clear();
        keyMark_ = 0;
    }
    void reserve(size_t n) { items_.reserve(n); }

    // A caller's nonzero number for the present set of keys (say, the table they were copied
    // from), so that a later check for the same keys need not compare them one by one. Copies
    // keep it; adding or removing a key clears it to 0. Keys are never changed through iterators.
    void mark_keys(uint64_t mark) { keyMark_ = mark; }
    uint64_t key_mark() const { return keyMark_; }

    iterator lower_bound(const K& key) { return std::lower_bound(begin(), end(), key, KeyBelow); }
    const_iterator lower_bound(const K& key) const { return std::lower_bound(begin(), end(), key, KeyBelow); }
    iterator find(const K& key)
    {
        const auto at = lower_bound(key);
        return at != end() && !Less{}(key, at->first) ? at : end();
    }
    const_iterator find(const K& key) const
    {
        const auto at = lower_bound(key);
        return at != end() && !Less{}(key, at->first) ? at : end();
    }
    bool contains(const K& key) const { return find(key) != end(); }
    size_t count(const K& key) const { return contains(key) ? 1 : 0; }

    V& at(const K& key)
    {
        const auto it = find(key);
        if (it == end())
            throw std::out_of_range("FlatMap::at");
        return it->second;
    }
    const V& at(const K& key) const
    {
        const auto it = find(key);
        if (it == end())
            throw std::out_of_range("FlatMap::at");
        return it->second;
    }

    // Inserts when the key is missing; like std::map, an existing value stays.
    template <typename KK, typename... Args> std::pair<iterator, bool> try_emplace(KK&& key, Args&&... args)
    {
        if (items_.empty() || Less{}(items_.back().first, key)) { // filled in order
            keyMark_ = 0;
            items_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<KK>(key)),
                                std::forward_as_tuple(std::forward<Args>(args)...));
            return {std::prev(end()), true};
        }
        const auto at = lower_bound(key);
        if (at != end() && !Less{}(key, at->first))
            return {at, false};
        const auto offset = at - begin();
        keyMark_ = 0;
        items_.emplace(at, std::piecewise_construct, std::forward_as_tuple(std::forward<KK>(key)),
                       std::forward_as_tuple(std::forward<Args>(args)...));
        return {begin() + offset, true};
    }
    template <typename KK, typename VV> std::pair<iterator, bool> emplace(KK&& key, VV&& value)
    {
        return try_emplace(std::forward<KK>(key), std::forward<VV>(value));
    }
    template <typename KK, typename VV> iterator emplace_hint(const_iterator, KK&& key, VV&& value)
    {
        return try_emplace(std::forward<KK>(key), std::forward<VV>(value)).first;
    }
    std::pair<iterator, bool> insert(const value_type& item) { return try_emplace(item.first, item.second); }
    // For a caller that fills the map in strictly ascending key order: no search, no check.
    void append_ascending(const K& key, const V& value)
    {
        keyMark_ = 0;
        items_.emplace_back(key, value);
    }
    template <typename VV> std::pair<iterator, bool> insert_or_assign(const K& key, VV&& value)
    {
        auto [it, added] = try_emplace(key, std::forward<VV>(value));
        if (!added)
            it->second = std::forward<VV>(value);
        return {it, added};
    }
    V& operator[](const K& key) { return try_emplace(key).first->second; }

    size_t erase(const K& key)
    {
        const auto it = find(key);
        if (it == end())
            return 0;
        keyMark_ = 0;
        items_.erase(it);
        return 1;
    }
    iterator erase(const_iterator at)
    {
        keyMark_ = 0;
        return items_.erase(at);
    }

    // Marks are no part of the contents.
    bool operator==(const FlatMap& o) const { return items_ == o.items_; }

private:
    static bool KeyLess(const value_type& a, const value_type& b) { return Less{}(a.first, b.first); }
    static bool KeyBelow(const value_type& a, const K& key) { return Less{}(a.first, key); }

    std::vector<value_type> items_;
    uint64_t keyMark_ = 0;
};

// A fixed list of distinct values in its own order, with that order sorted, for TableSet to bind to.
template <typename T> class TableList
{
public:
    // False when two entries are equal: a bit per position could not tell them apart.
    static bool Distinct(const std::vector<T>& items)
    {
        std::vector<T> sorted = items;
        std::sort(sorted.begin(), sorted.end());
        return std::adjacent_find(sorted.begin(), sorted.end(), [](const T& a, const T& b) {
                   return !(a < b) && !(b < a);
               }) == sorted.end();
    }

    // items must be Distinct.
    explicit TableList(std::vector<T> items) : items_(std::move(items)), order_(items_.size())
    {
        for (size_t k = 0; k < order_.size(); ++k)
            order_[k] = uint32_t(k);
        std::sort(order_.begin(), order_.end(),
                  [&](uint32_t a, uint32_t b) { return items_[a] < items_[b]; });
    }

    const std::vector<T>& items() const { return items_; }
    size_t size() const { return items_.size(); }
    // The entry of the given rank in ascending order.
    const T& Ranked(size_t rank) const { return items_[order_[rank]]; }
    size_t PositionOfRank(size_t rank) const { return order_[rank]; }
    // The rank of the first entry not below value.
    size_t LowerRank(const T& value) const
    {
        return size_t(std::lower_bound(order_.begin(), order_.end(), value,
                                       [&](uint32_t k, const T& v) { return items_[k] < v; }) -
                      order_.begin());
    }
    // The rank of value, or size () when the list lacks it.
    size_t RankOf(const T& value) const
    {
        const size_t rank = LowerRank(value);
        return rank < size() && !(value < Ranked(rank)) ? rank : size();
    }

private:
    std::vector<T> items_;
    std::vector<uint32_t> order_;
};

// A set whose members mostly come from one fixed list (a world's relays, the scan list): once
// bound to that list, members of it are kept as bits by list position and anything else in a
// small sorted vector, so a slot stream reads and writes a run of membership bits as whole
// words. Unbound, it is a plain sorted set. Either way it holds the same values and iterates
// them in ascending order.
template <typename T> class TableSet
{
public:
    using value_type = T;
    using key_type = T;
    using size_type = size_t;

    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() = default;
        reference operator*() const
        {
            return FromList() ? set_->list_->Ranked(rank_) : *(set_->extras_.begin() + extra_);
        }
        pointer operator->() const { return &**this; }
        const_iterator& operator++()
        {
            if (FromList())
                rank_ = set_->NextRank(rank_ + 1);
            else
                ++extra_;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator was = *this;
            ++*this;
            return was;
        }
        bool operator==(const const_iterator& o) const { return rank_ == o.rank_ && extra_ == o.extra_; }

    private:
        friend class TableSet;
        const_iterator(const TableSet* set, size_t rank, size_t extra) : set_(set), rank_(rank), extra_(extra)
        {
        }
        // The smaller of the two heads comes first; the two never hold the same value.
        bool FromList() const
        {
            if (extra_ >= set_->extras_.size())
                return true;
            if (rank_ >= set_->ListSize())
                return false;
            return set_->list_->Ranked(rank_) < *(set_->extras_.begin() + extra_);
        }

        const TableSet* set_ = nullptr;
        size_t rank_ = 0; // in the list's ascending order
        size_t extra_ = 0;
    };
    using iterator = const_iterator;

    TableSet() = default;
    TableSet(std::initializer_list<T> values) : extras_(values) {}
    template <typename It> TableSet(It first, It last) : extras_(first, last) {}

    // list must outlive the set. Members already held keep their place.
    void bind(const TableList<T>* list)
    {
        if (list == list_)
            return;
        if (!list_ && extras_.empty()) { // a new set, as every parse makes: nothing to carry over
            list_ = list;
            wordCount_ = list ? (list->size() + 63) / 64 : 0;
            small_.fill(0);
            if (wordCount_ > small_.size())
                large_.assign(wordCount_, 0);
            return;
        }
        TableSet old = std::move(*this);
        list_ = list;
        wordCount_ = list ? (list->size() + 63) / 64 : 0;
        small_.fill(0);
        large_.assign(wordCount_ > small_.size() ? wordCount_ : 0, 0);
        extras_.clear();
        for (const T& value : old)
            insert(value);
    }
    const TableList<T>* list() const { return list_; }
    // Bit k (counted from the top of words[k / 64]) stands for list ()->items ()[k]; bits past
    // the list stay 0. For the slot stream, which copies runs of bits.
    uint64_t* words() { return wordCount_ > small_.size() ? large_.data() : small_.data(); }
    const uint64_t* words() const { return wordCount_ > small_.size() ? large_.data() : small_.data(); }

    const_iterator begin() const { return {this, NextRank(0), 0}; }
    const_iterator end() const { return {this, ListSize(), extras_.size()}; }
    size_t size() const
    {
        size_t n = extras_.size();
        for (size_t i = 0; i < wordCount_; ++i)
            n += size_t(std::popcount(words()[i]));
        return n;
    }
    bool empty() const
    {
        return extras_.empty() &&
               std::all_of(words(), words() + wordCount_, [](uint64_t w) { return w == 0; });
    }
    void clear()
    {
        std::fill(words(), words() + wordCount_, 0);
        extras_.clear();
    }
    void reserve(size_t) {}

    bool contains(const T& value) const
    {
        const size_t rank = RankOf(value);
        return rank < ListSize() ? Test(list_->PositionOfRank(rank)) : extras_.contains(value);
    }
    size_t count(const T& value) const { return contains(value) ? 1 : 0; }
    const_iterator find(const T& value) const
    {
        if (!contains(value))
            return end();
        const size_t rank = RankOf(value);
        const auto extra = size_t(extras_.lower_bound(value) - extras_.begin());
        return {this, rank < ListSize() ? rank : NextRank(list_ ? list_->LowerRank(value) : 0), extra};
    }

    // True when the value was not held yet.
    bool insert(const T& value)
    {
        const size_t rank = RankOf(value);
        if (rank >= ListSize())
            return extras_.insert(value).second;
        const size_t k = list_->PositionOfRank(rank);
        const bool added = !Test(k);
        words()[k / 64] |= Bit(k);
        return added;
    }
    void insert(const_iterator, const T& value) { insert(value); }
    size_t erase(const T& value)
    {
        const size_t rank = RankOf(value);
        if (rank >= ListSize())
            return extras_.erase(value);
        const size_t k = list_->PositionOfRank(rank);
        const bool held = Test(k);
        words()[k / 64] &= ~Bit(k);
        return held ? 1 : 0;
    }

    bool operator==(const TableSet& o) const
    {
        if (list_ == o.list_)
            return std::equal(words(), words() + wordCount_, o.words()) && extras_ == o.extras_;
        return size() == o.size() && std::equal(begin(), end(), o.begin());
    }

private:
    static uint64_t Bit(size_t k) { return uint64_t(1) << (63 - k % 64); }
    size_t ListSize() const { return list_ ? list_->size() : 0; }
    bool Test(size_t k) const { return (words()[k / 64] & Bit(k)) != 0; }
    size_t RankOf(const T& value) const { return list_ ? list_->RankOf(value) : 0; }
    // The first rank at or after rank whose entry is held, or ListSize ().
    size_t NextRank(size_t rank) const
    {
        const size_t n = ListSize();
        while (rank < n && !Test(list_->PositionOfRank(rank)))
            ++rank;
        return rank;
    }

    const TableList<T>* list_ = nullptr;
    // Most worlds' lists fit the inline words, which spares a parse an allocation per set.
    size_t wordCount_ = 0;
    std::array<uint64_t, 4> small_{};
    std::vector<uint64_t> large_;
    FlatSet<T> extras_;
};

} // namespace HalvaneLauncher
