#pragma once
// One ordered list of paths, front first, with an index beside it so that
// putting a path in front (and dropping where it stood) costs the same at
// any length: a history of a million folders, or a search that finds a
// hundred thousand, stays linear.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace clip {

class IndexedPaths {
public:
    IndexedPaths() = default;
    explicit IndexedPaths(std::vector<std::string> entries) { assign(std::move(entries)); }
    IndexedPaths(const IndexedPaths& other) { assign(other.entries()); }
    IndexedPaths& operator=(const IndexedPaths& other);
    // A deque's elements stay where they are when it moves: the index stays true.
    IndexedPaths(IndexedPaths&&) noexcept = default;
    IndexedPaths& operator=(IndexedPaths&&) noexcept = default;

    // Entries exactly as given, duplicates too.
    void assign(std::vector<std::string> entries);
    std::vector<std::string> entries() const;  // front first
    std::size_t size() const { return live_; }
    bool empty() const { return live_ == 0; }
    const std::string* first() const;  // null when empty

    // Puts path in front and leaves every path once, at its first place.
    void push_front_unique(const std::string& path);
    // Puts path in front, dropping its first earlier place (if any) only.
    void move_to_front(const std::string& path);

    // Entries visited and compared since the list was made: what the lists'
    // tests bound, since a clock would measure the machine.
    std::uint64_t steps() const { return steps_; }

private:
    struct Slot {
        std::string path;
        bool live = true;
    };
    // Back of the deque is the front of the list. A deque never moves its
    // elements, so the index can hold views of the slots' own text.
    void push_back_slot(std::string path);
    void drop_first_place(const std::string& path);
    void make_unique();
    void compact_if_sparse();
    void rebuild(std::vector<std::string> front_first);

    std::deque<Slot> slots_;
    std::unordered_map<std::string_view, std::size_t> front_most_;  // slot of each path's first place
    std::size_t live_ = 0;
    std::size_t duplicates_ = 0;  // live entries beyond each path's first place
    std::uint64_t steps_ = 0;
};

}  // namespace clip
