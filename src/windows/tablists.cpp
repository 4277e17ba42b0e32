/*
 * Hands out the lists of a tab kind by key and fills them when the first tab of that kind opens.
 * The map has its own lock, released before a TabState's lock is taken; the reading methods return
 * copies, so callers need no lock afterwards.
 */
#include "windows/tablists.h"

#include "host/pathmanager.h"

namespace clip {

std::vector<std::string> TabState::names()
{
    std::lock_guard l(m);
    return names2name(groups);
}

DraftGroup TabState::lookup(const std::string& name)
{
    std::lock_guard l(m);
    const DraftGroup* g = find_group(groups, name);
    return g ? *g : DraftGroup{};
}

std::vector<std::string> TabState::remembered()
{
    std::lock_guard l(m);
    return remembered_list();
}

TabState& TabLists::operator[](const std::string& key)
{
    std::lock_guard l(m_);
    auto& slot = states_[key];
    // The map holds pointers, so the returned reference stays valid when other keys are added.
    if (!slot) slot = std::make_unique<TabState>();
    return *slot;
}

TabState& TabLists::open(const std::string& key, ListStyle style, const PathManager& store)
{
    // Everything from the store first: no store call under the tab's lock.
    const std::string desktop = store.desktop();
    const std::string media = style == ListStyle::Import ? default_media_folder(store) : std::string();
    TabState& st = (*this)[key];
    std::lock_guard l(st.m);
    if (!st.made) {
        st.made = true;
        st.style = style;
        st.groups.clear();
        st.paths.clear();
        st.import_path.clear();
        if (style == ListStyle::Import) {
            st.groups.push_back({desktop});
            st.import_path.push_back(desktop);
        } else {
            st.paths.push_back(desktop);
        }
    }
    // Outside the first-tab block on purpose: a folder chosen in an earlier import tab is dropped,
    // while groups and import_path are kept.
    if (style == ListStyle::Import) st.paths = {media};
    return st;
}

}  // namespace clip
