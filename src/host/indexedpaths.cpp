#include "host/indexedpaths.h"

#include <unordered_set>

namespace clip {

IndexedPaths& IndexedPaths::operator=(const IndexedPaths& other)
{
    if (this != &other) assign(other.entries());
    return *this;
}

void IndexedPaths::assign(std::vector<std::string> entries)
{
    rebuild(std::move(entries));
}

void IndexedPaths::rebuild(std::vector<std::string> front_first)
{
    front_most_.clear();
    slots_.clear();
    live_ = 0;
    duplicates_ = 0;
    front_most_.reserve(front_first.size());
    for (auto it = front_first.rbegin(); it != front_first.rend(); ++it) push_back_slot(std::move(*it));
}

// The new slot is the path's first place; an earlier one, if any, becomes a later duplicate.
void IndexedPaths::push_back_slot(std::string path)
{
    ++steps_;
    slots_.push_back({std::move(path), true});
    ++live_;
    const std::string_view own(slots_.back().path);
    if (auto it = front_most_.find(own); it != front_most_.end()) {
        front_most_.erase(it);
        ++duplicates_;
    }
    front_most_.emplace(own, slots_.size() - 1);
}

std::vector<std::string> IndexedPaths::entries() const
{
    std::vector<std::string> out;
    out.reserve(live_);
    for (auto it = slots_.rbegin(); it != slots_.rend(); ++it)
        if (it->live) out.push_back(it->path);
    return out;
}

const std::string* IndexedPaths::first() const
{
    // The back slot is always live: only a push drops a place, and it then adds one.
    return slots_.empty() ? nullptr : &slots_.back().path;
}

void IndexedPaths::drop_first_place(const std::string& path)
{
    ++steps_;
    const auto it = front_most_.find(path);
    if (it == front_most_.end()) return;
    slots_[it->second].live = false;
    front_most_.erase(it);
    --live_;
}

void IndexedPaths::push_front_unique(const std::string& path)
{
    if (duplicates_) make_unique();
    drop_first_place(path);
    push_back_slot(path);
    compact_if_sparse();
}

void IndexedPaths::move_to_front(const std::string& path)
{
    // Where the path stands more than once, its later places stay (and stay
    // counted as duplicates): only the first place is in the index.
    drop_first_place(path);
    push_back_slot(path);
    compact_if_sparse();
}

// Once per list read with duplicates: every path keeps its first place only.
void IndexedPaths::make_unique()
{
    std::vector<std::string> kept;
    kept.reserve(live_ - duplicates_);
    {
        std::unordered_set<std::string_view> seen;
        seen.reserve(live_);
        for (auto it = slots_.rbegin(); it != slots_.rend(); ++it) {
            ++steps_;
            if (it->live && seen.insert(it->path).second) kept.push_back(it->path);
        }
    }
    rebuild(std::move(kept));
}

// Dropped places are left in the deque until they outnumber the live ones.
void IndexedPaths::compact_if_sparse()
{
    if (slots_.size() < 2 * live_ + 64) return;
    steps_ += slots_.size();
    rebuild(entries());
}

}  // namespace clip
