#pragma once
// Sorted-vector set and map for the save model. A slot holds a few thousand small entries that
// are filled in order and read in order; one contiguous buffer per container keeps parsing and
// writing free of a heap node per entry.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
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
    void clear() { items_.clear(); }
    void reserve(size_t n) { items_.reserve(n); }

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
            items_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<KK>(key)),
                                std::forward_as_tuple(std::forward<Args>(args)...));
            return {std::prev(end()), true};
        }
        const auto at = lower_bound(key);
        if (at != end() && !Less{}(key, at->first))
            return {at, false};
        const auto offset = at - begin();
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
    void append_ascending(const K& key, const V& value) { items_.emplace_back(key, value); }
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
        items_.erase(it);
        return 1;
    }
    iterator erase(const_iterator at) { return items_.erase(at); }

    bool operator==(const FlatMap& o) const { return items_ == o.items_; }

private:
    static bool KeyLess(const value_type& a, const value_type& b) { return Less{}(a.first, b.first); }
    static bool KeyBelow(const value_type& a, const K& key) { return Less{}(a.first, key); }

    std::vector<value_type> items_;
};

} // namespace HalvaneLauncher
