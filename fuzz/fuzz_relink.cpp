// Relink's scan and rewrite over a draft whose draft_meta_info.json and
// draft_content.json come from the input (split at its first NUL), against a
// small fixed tree of found files (one of a name, two alike, two that differ).
// The missing paths are each named once and name no file here; a draft the
// scan refuses is refused by the relink too; a dry run changes no byte and
// tells what the real run then does; after the run the draft still parses
// and no linked path is missing any more.
#include "transfer/relink.h"
#include "core/fileerror.h"
#include "core/platform.h"
#include "fuzzsupport.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include <sys/stat.h>

namespace fs = std::filesystem;
namespace tr = clip::transfer;

namespace {

using Outcome = std::vector<std::pair<std::string, std::string>>;  // missing path, linked file

Outcome outcome(const std::vector<tr::RelinkItem>& items)
{
    Outcome out;
    for (const auto& i : items) out.emplace_back(i.missing.path, i.linked);
    return out;
}

bool regular_file(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string found = fuzz::scratch() + "/found", draft = fuzz::scratch() + "/草稿";
    static const bool ready = [] {
        clip::platform::set_flush_mode(clip::platform::FlushMode::Off);  // the scratch is no disk to keep
        for (const char* d : {"/sub", "/x", "/y"}) fs::create_directories(found + d);
        fuzz::put_file(found + "/a.mp4", "A");
        fuzz::put_file(found + "/sub/b.mp4", "B");
        fuzz::put_file(found + "/x/c.mp4", "C1");
        fuzz::put_file(found + "/y/c.mp4", "C2");
        fuzz::put_file(found + "/x/d.mp4", "D");
        fuzz::put_file(found + "/y/d.mp4", "D");
        fuzz::put_file(found + "/sub/font.ttf", "F");
        fuzz::put_file(found + "/sub/voice.wav", "V");
        fs::create_symlink(found + "/a.mp4", found + "/sub/e.mp4");
        return true;
    }();
    (void)ready;
    std::error_code ec;
    clip::platform::remove_tree(draft, ec);
    fs::create_directories(draft);
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto cut = input.find('\0');
    const std::string meta_file = draft + "/draft_meta_info.json", content_file = draft + "/draft_content.json";
    fuzz::put_file(meta_file, input.substr(0, cut));
    fuzz::put_file(content_file, cut == std::string::npos ? std::string("{}") : input.substr(cut + 1));

    fuzz::QuietReporter reporter;
    std::vector<tr::MissingFile> missing;
    try {
        missing = tr::missing_files(draft);
    } catch (const clip::FileError&) {
        bool refused = false;
        try {
            tr::relink_draft({draft, {found}, true}, reporter);
        } catch (const clip::OperationError&) {
            refused = true;
        }
        FUZZ_CHECK(refused);
        return 0;
    }
    std::set<std::string> seen;
    for (const auto& m : missing) {
        FUZZ_CHECK(!m.path.empty() && m.path.find('\0') == std::string::npos);
        FUZZ_CHECK(seen.insert(m.path).second);
        FUZZ_CHECK(m.path.front() != '/' || !regular_file(m.path));
    }

    const std::string meta_before = fuzz::slurp(meta_file), content_before = fuzz::slurp(content_file);
    const tr::RelinkResult dry = tr::relink_draft({draft, {found}, true}, reporter);
    FUZZ_CHECK(fuzz::slurp(meta_file) == meta_before && fuzz::slurp(content_file) == content_before);
    FUZZ_CHECK(dry.linked.size() + dry.ambiguous.size() + dry.not_found.size() == missing.size());

    const tr::RelinkResult run = tr::relink_draft({draft, {found}, false}, reporter);
    FUZZ_CHECK(outcome(run.linked) == outcome(dry.linked));
    FUZZ_CHECK(outcome(run.ambiguous) == outcome(dry.ambiguous));
    FUZZ_CHECK(outcome(run.not_found) == outcome(dry.not_found));
    FUZZ_CHECK(run.changed_files == dry.changed_files);
    if (run.linked.empty()) FUZZ_CHECK(fuzz::slurp(meta_file) == meta_before && fuzz::slurp(content_file) == content_before);
    for (const auto& item : run.linked) {
        FUZZ_CHECK(item.linked.rfind(found + "/", 0) == 0 && regular_file(item.linked));
        FUZZ_CHECK(item.distinct == 1);
    }

    std::vector<tr::MissingFile> after;
    try {
        after = tr::missing_files(draft);
    } catch (const clip::FileError&) {
        FUZZ_CHECK(!"the rewritten draft no longer parses");
    }
    for (const auto& item : run.linked)
        for (const auto& m : after) FUZZ_CHECK(m.path != item.missing.path);
    return 0;
}
