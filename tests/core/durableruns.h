#pragma once
// The fixtures of the durable-ending suite (kept out of the suite's file,
// whose raw strings the meta-object compiler cannot read): a reporter that
// logs the platform's durable steps with the run's texts, and one run of each
// writer.
#include "host/pathmanager.h"
#include "core/platform.h"
#include "fakereporter.h"
#include "subtitles/subtitleexport.h"
#include "testutil.h"
#include "transfer/importer.h"
#include "transfer/package.h"
#include "transfer/ziparchive.h"
#include "voice/clips.h"

#include <filesystem>
#include <regex>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace durabletest {

namespace fs = std::filesystem;
using clip::platform::DurableStep;
using testutil::write_file;

// For Status, `path` holds the text shown; `to` stays empty for Status and Created. The order of
// Kind must match the names array in dump(), which is indexed by it.
struct Event {
    enum Kind { Flush, Rename, FlushFolder, Status, Created } kind;
    std::string path, to;
};

// A reporter whose status texts and outputs go into the same log as the
// platform's durable steps, in the order they happen.
// A made name with its time stamp taken out: a run in the next second makes
// the same name with another stamp.
inline std::string unstamped(const std::string& path)
{
    static const std::regex stamp(R"(\d\d\.\d\d\.\d\d-\d\d-\d\d)");
    return std::regex_replace(path, stamp, "<stamp>");
}

struct Recorder : FakeReporter {
    std::mutex log_m;
    std::vector<Event> log;
    int fail_flush_with = 0;  // the flush numbered `fail_flush_at` (from 0) fails with this error
    int fail_flush_at = -1;
    int flushes = 0;
    // The flush of the folder holding this name, right after the rename to it, fails with EIO.
    std::string fail_folder_after_rename_to;
    bool renamed_to_it = false;

    Recorder()
    {
        clip::platform::set_durable_observer([this](DurableStep step, const std::string& path, const std::string& to) {
            std::lock_guard l(log_m);
            const Event::Kind kind = step == DurableStep::Flush    ? Event::Flush
                                     : step == DurableStep::Rename ? Event::Rename
                                                                   : Event::FlushFolder;
            log.push_back({kind, path, to});
            if (step == DurableStep::Flush && flushes++ == fail_flush_at) return fail_flush_with;
            if (step == DurableStep::Rename && !fail_folder_after_rename_to.empty() && unstamped(to) == unstamped(fail_folder_after_rename_to))
                renamed_to_it = true;
            if (step == DurableStep::FlushFolder && renamed_to_it) {
                renamed_to_it = false;
                fail_folder_after_rename_to.clear();
                return EIO;
            }
            return 0;
        });
    }
    ~Recorder() override { clip::platform::set_durable_observer({}); }

    void status(const std::string& t) override
    {
        // The base class is called before the lock is taken, so log_m is never held while its code
        // runs.
        FakeReporter::status(t);
        std::lock_guard l(log_m);
        log.push_back({Event::Status, t, {}});
    }
    void created(const std::string& p) override
    {
        std::lock_guard l(log_m);
        log.push_back({Event::Created, p, {}});
    }

    std::string dump()
    {
        std::lock_guard l(log_m);
        static const char* names[] = {"flush", "rename", "flush-folder", "status", "created"};
        std::string s;
        for (const auto& e : log) s += std::string(names[e.kind]) + " " + e.path + (e.to.empty() ? "" : " -> " + e.to) + "\n";
        return s;
    }
};

// The added slash keeps a sibling out: "/out/pkg2" is not inside "/out/pkg", while "/out/pkg"
// itself counts as inside. `folder` must come without a trailing slash, or nothing below it
// matches.
inline bool inside(const std::string& path, const std::string& folder)
{
    return path == folder || path.rfind(folder + "/", 0) == 0;
}

inline std::string parent_of(const std::string& p)
{
    return fs::path(p).parent_path().string();
}

// What one writer's run left to check.
struct Outcome {
    std::vector<std::string> finals;  // what the run published
    std::string success;              // the status text that says it is done ("" when none)
    std::string named;                // a part of the final name that a failure names
};

// The configuration goes to disk before the store is built on the same work folder.
inline std::unique_ptr<clip::PathManager> store_for(const testutil::HostEnv& env)
{
    env.write_config();
    return std::make_unique<clip::PathManager>(env.workdir, env.desktop.string());
}

// A draft with two media files and a sub-folder.
inline fs::path draft_with_media(const testutil::HostEnv& env, const fs::path& media)
{
    write_file(media / "a.mp4", std::string(100000, 'a'));
    write_file(media / "b.jpg", "image");
    // The paths are spliced into the JSON unescaped, so `media` must contain no quote or
    // backslash.
    const std::string meta = R"({"draft_materials":[{"type":0,"value":[{"file_Path":")" + (media / "a.mp4").string() +
                             R"("},{"file_Path":")" + (media / "b.jpg").string() + R"("}]}]})";
    const fs::path d = env.make_draft("Trip", "{}", meta);
    write_file(d / "textReading" / "1.wav", "wave");
    return d;
}

// A package folder as the pack writes it, made on a machine with its folders under D:/Old.
inline fs::path package(const fs::path& folder)
{
    // The old path D:/Shoot/a.mp4 stands both here and in the draft's JSON, while the bytes lie in
    // meta/a.mp4; the three have to agree on the file name. What is returned is the draft folder
    // inside the package, not the package.
    write_file(folder / "config.ini",
               "[paths]\ndraft_path = D:/Old/Drafts\ncache_path = D:/Old/Cache\nequip_path = D:/Old/Res\n"
               "meta_path = D:/Shoot/a.mp4\nmeta_path_simp = D:/Shoot\n\n");
    write_file(folder / "Trip" / "draft_content.json", R"({"videos":[{"path":"D:/Shoot/a.mp4"}]})");
    write_file(folder / "Trip" / "draft_meta_info.json", R"({"draft_materials":[{"value":[]}]})");
    write_file(folder / "Trip" / "draft_agency_config.json", "{}");
    write_file(folder / "meta" / "a.mp4", std::string(50000, 'v'));
    return folder / "Trip";
}

inline Outcome pack(const fs::path& base, Recorder& r, bool zip)
{
    testutil::HostEnv env(base);
    auto store = store_for(env);
    const fs::path draft = draft_with_media(env, base / "素材");
    clip::transfer::PackOptions o;
    o.export_dir = (base / "out").string();
    o.group = {draft.string()};
    o.zip = zip;
    fs::create_directories(o.export_dir);
    const auto made = clip::transfer::pack_drafts(*store, o, r);
    // at(0) throws when the pack reports no path, so an Outcome from here always names a published
    // result.
    return {{made.paths.at(0)}, "草稿打包完毕！", "-收集的草稿-"};
}

inline Outcome import(const fs::path& base, Recorder& r, bool zip)
{
    testutil::HostEnv env(base);
    auto store = store_for(env);
    const fs::path media = env.cache / "metas";
    fs::create_directories(media);
    const fs::path folder = base / "in" / "pkg";
    std::string entry = package(folder).string();
    if (zip) {
        const std::string archive = (base / "in" / "pkg.zip").string();
        // A separate reporter keeps the archive's texts out of `r`, but its durable steps still
        // reach `r` through the platform's observer, hence the reset below. Removing the folder
        // leaves the archive as the import's one source.
        FakeReporter quiet;
        clip::transfer::write_zip(folder.string(), archive, quiet);
        fs::remove_all(folder);
        entry = archive;
    }
    r.log.clear();  // the package's own making is no part of the import
    // Restarted so that fail_flush_at numbers the import's own flushes from 0.
    r.flushes = 0;
    clip::transfer::ImportOptions o;
    o.media_dir = media.string();
    o.group = {entry};
    clip::transfer::import_drafts(*store, o, r);
    // An import publishes in two places: the draft under the Draft root, and its media in a folder
    // of the draft's name under media_dir.
    return {{(env.draft_root / "Trip").string(), (media / "Trip").string()}, "导入完成！", "com.quintamo.draft/Trip"};
}

inline Outcome subtitles(const fs::path& base, Recorder& r)
{
    const std::string font = (base / "serif.ttf").string();
    write_file(font, "font data");
    const fs::path draft = base / "drafts" / "Trip";
    write_file(draft / "draft_content.json", R"({"materials":{"texts":[
        {"type":"subtitle","id":"m1","content":"[Hello]","font_path":")" + font + R"("}]},
        "tracks":[{"type":"text","segments":[{"material_id":"m1","target_timerange":{"start":0,"duration":1000000}}]}]})");
    clip::subtitles::SubtitleOptions o;
    o.export_dir = (base / "out").string();
    o.group = {draft.string()};
    o.srt = o.lrc = o.font = true;
    fs::create_directories(o.export_dir);
    const auto made = clip::subtitles::export_subtitles(o, r);
    return {{made.paths.at(0)}, "导出字体成功！", "-导出的字幕-"};
}

inline Outcome voice(const fs::path& base, Recorder& r)
{
    const fs::path draft = base / "drafts" / "Trip";
    // The JSON puts the clips under x/, yet the files are written to textReading/; the two share
    // just the file names 1.wav and 2.wav.
    write_file(draft / "draft_content.json",
               R"({"materials":{"audios":[{"type":"text_to_audio","name":"你好","path":"x/1.wav","tone_type":"女声"},
                                          {"type":"text_to_audio","name":"再见","path":"x/2.wav","tone_type":"男声"}]}})");
    write_file(draft / "textReading" / "1.wav", "one");
    write_file(draft / "textReading" / "2.wav", "two");
    clip::voice::VoiceOptions o;
    o.export_dir = (base / "out").string();
    o.group = {draft.string()};
    fs::create_directories(o.export_dir);
    const auto made = clip::voice::export_voice(o, r);
    return {{made.paths.at(0)}, "语音导出完毕！", "-收集的配音-"};
}

inline Outcome settings(const fs::path& base, Recorder& r)
{
    testutil::HostEnv env(base);
    auto store = store_for(env);
    // Cleared once the store is ready, so the log starts with the save below. The store is never
    // given `r`; its steps arrive through the observer alone.
    r.log.clear();
    r.flushes = 0;
    // Changes a list before write_path(), so the save has a new value to put into config.ini.
    store->set_list(clip::kMediaFiles, {"/x/a.mp4"});
    store->write_path();
    return {{(env.workdir / "config.ini").string()}, "", "work/config.ini"};
}

}  // namespace durabletest
