/*
 * Turns a folder, or the text of the draft box, into a draft group. chosen_import_group goes
 * through pick_out_draft only for the Desktop's entry; other names are looked up directly in the
 * shared lists.
 */
#include "windows/importchoice.h"

#include "host/pathmanager.h"
#include "core/settings.h"
#include "transfer/importer.h"

namespace clip::transfer {

DraftGroup pick_out_draft(const PathManager& store, TabState& lists, const std::string& folder, Reporter& reporter,
                          const std::function<void()>& lists_changed)
{
    // An empty folder must not scan the working directory.
    DraftGroup group;
    if (!folder.empty()) group = scan_for_drafts(folder, store.list(kDraftRoots));
    if (group.empty()) {
        reporter.warning("操作有误", "未找到草稿文件！");
        return {};
    }
    {
        // Both lists change under one lock, so other holders of it never see the folder without
        // its group. The lock ends before lists_changed runs, leaving the callback free to take
        // it.
        std::lock_guard l(lists.m);
        put_in_front(lists.import_path, {folder});
        lists.groups.insert(lists.groups.begin(), group);
    }
    if (lists_changed) lists_changed();
    reporter.status("草稿选择完毕！");
    return group;
}

std::optional<DraftGroup> chosen_import_group(const PathManager& store, TabState& lists, const std::string& draft_text,
                                              Reporter& reporter, const std::function<void()>& lists_changed)
{
    std::string name = draft_text;
    if (name == last_component(store.desktop())) {
        const DraftGroup found = pick_out_draft(store, lists, store.desktop(), reporter, lists_changed);
        if (found.empty()) return std::nullopt;
        name = display_name(found);
    }
    return lists.lookup(name);
}

}  // namespace clip::transfer
