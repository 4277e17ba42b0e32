#include "voice/clips.h"

#include "core/draftloop.h"
#include "core/durable.h"
#include "core/errortext.h"
#include "core/filebuffer.h"
#include "core/jsonerror.h"
#include "core/leftout.h"
#include "core/movemerge.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/shellcopy.h"
#include "core/tempname.h"
#include "core/timestamp.h"
#include "core/u8path.h"

#include <simdjson.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace clip::voice {

namespace {

constexpr std::size_t kMaxFileName = 255;  // bytes, as on the usual file systems

// One buffer with the parser's padding behind the text, not filled before
// the read (a string stream copies the text twice and zero-fills once).
FileBuffer read_whole(const std::string& file)
{
    FileBuffer text;
    if (const std::error_code ec = text.read(file, simdjson::SIMDJSON_PADDING))
        throw FileError(file, "无法读取：" + system_error_text(ec));
    return text;
}

// Length of the UTF-8 sequence starting with `b`, or 0 when `b` cannot start one.
std::size_t sequence_length(unsigned char b)
{
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return b >= 0xC2 ? 2 : 0;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return b <= 0xF4 ? 4 : 0;
    return 0;
}

// Characters a Windows file name cannot hold become "_"; broken UTF-8 too.
std::string safe_part(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        std::size_t len = sequence_length(b);
        bool whole = len && i + len <= s.size();
        for (std::size_t k = 1; whole && k < len; ++k)
            whole = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (!whole) {
            out += '_';
            ++i;
            continue;
        }
        if (len == 1 && (b < 0x20 || b == 0x7F || std::strchr("\\/:*?\"<>|", b)))
            out += '_';
        else
            out.append(s.substr(i, len));
        i += len;
    }
    return out;
}

// The longest prefix of a valid UTF-8 string that fits `max` bytes without splitting a character.
std::string cut_utf8(const std::string& s, std::size_t max)
{
    if (s.size() <= max) return s;
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

void drop_trailing_dots_and_blanks(std::string& s)
{
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
}

}  // namespace

namespace {

// `capacity`: the readable bytes at `data`, at least size + SIMDJSON_PADDING.
bool analyse_text(const char* data, std::size_t size, std::size_t capacity, const std::string& draft_path,
                  const std::string& file, std::vector<VoiceClip>& audios)
{
    namespace od = simdjson::ondemand;
    audios.clear();
    // A byte-order mark is not part of the JSON text (the pack reads it so too).
    if (size >= 3 && std::string_view(data, 3) == "\xEF\xBB\xBF") {
        data += 3;
        size -= 3;
        capacity -= 3;
    }
    const auto bad_json = [&](simdjson::error_code err) {
        return FileError(file, "不是有效的 JSON：" + json_error_text(err));
    };

    // Read as it is walked, building no document: a draft of 1 GB needs little
    // more memory than its text. The whole document is still walked, so a
    // truncated or unbalanced file fails as before.
    od::parser parser;
    od::document doc;
    if (auto err = parser.iterate(data, size, capacity).get(doc))
        throw bad_json(err);
    od::json_type type;
    if (auto err = doc.type().get(type)) throw bad_json(err);
    if (type != od::json_type::object) throw FileError(file, "内容不是 JSON 对象");
    od::object root;
    if (auto err = doc.get_object().get(root)) throw bad_json(err);

    const std::string folder = draft_path + platform::kSeparator + "textReading" + platform::kSeparator;
    int count = 0;
    bool seen_materials = false, seen_audios = false;
    for (auto field : root) {
        std::string_view key;
        if (auto err = field.unescaped_key().get(key)) throw bad_json(err);
        // The first of repeated keys counts, as a lookup by key finds it.
        if (key != "materials" || seen_materials) continue;
        seen_materials = true;
        od::value materials_value = field.value();
        if (auto err = materials_value.type().get(type)) throw bad_json(err);
        if (type != od::json_type::object) throw FileError(file, "materials 不是对象");
        od::object materials;
        if (auto err = materials_value.get_object().get(materials)) throw bad_json(err);
        for (auto mfield : materials) {
            if (auto err = mfield.unescaped_key().get(key)) throw bad_json(err);
            if (key != "audios" || seen_audios) continue;
            seen_audios = true;
            od::value list = mfield.value();
            if (auto err = list.type().get(type)) throw bad_json(err);
            if (type != od::json_type::array) throw FileError(file, "materials.audios 不是列表");
            od::array items;
            if (auto err = list.get_array().get(items)) throw bad_json(err);
            for (auto element : items) {
                od::value item_value;
                if (auto err = element.get(item_value)) throw bad_json(err);
                if (auto err = item_value.type().get(type)) throw bad_json(err);
                if (type != od::json_type::object) continue;
                od::object item;
                if (auto err = item_value.get_object().get(item)) throw bad_json(err);
                // The first of each key; a value that is not a string counts as empty.
                std::string fields[4];  // type, name, path, tone_type
                bool seen[4] = {};
                static constexpr std::string_view kKeys[4] = {"type", "name", "path", "tone_type"};
                for (auto ifield : item) {
                    if (auto err = ifield.unescaped_key().get(key)) throw bad_json(err);
                    for (int k = 0; k < 4; ++k) {
                        if (key != kKeys[k] || seen[k]) continue;
                        seen[k] = true;
                        std::string_view v;
                        const auto err = ifield.value().get_string().get(v);
                        if (!err) fields[k] = v;
                        else if (err != simdjson::INCORRECT_TYPE) throw bad_json(err);
                        break;
                    }
                }
                if (fields[0] != "text_to_audio") continue;
                VoiceClip c;
                c.serial = ++count;
                c.txt = std::move(fields[1]);
                c.path = folder + last_component(fields[2]);
                c.tune = std::move(fields[3]);
                audios.push_back(std::move(c));
            }
        }
    }
    // Nothing may follow the document.
    const char* rest = nullptr;
    if (doc.current_location().get(rest) == simdjson::SUCCESS) throw bad_json(simdjson::TRAILING_CONTENT);
    return !audios.empty();
}

}  // namespace

bool find_clips(const std::string& draft_path, std::vector<VoiceClip>& audios)
{
    audios.clear();
    const std::string file = draft_path + platform::kSeparator + "draft_content.json";
    const FileBuffer text = read_whole(file);
    return analyse_text(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING, draft_path, file, audios);
}

bool find_clips_in_json(std::string_view json, const std::string& draft_path, std::vector<VoiceClip>& audios)
{
    const simdjson::padded_string text(json);
    return analyse_text(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING, draft_path,
                        draft_path + platform::kSeparator + "draft_content.json", audios);
}

std::string clip_file_name(const VoiceClip& clip)
{
    static constexpr std::string_view kEnding = ".wav";
    const std::string serial = std::to_string(clip.serial);
    std::string txt = safe_part(clip.txt);
    std::string tune = safe_part(clip.tune);

    // Room for "{txt}-{tune}"; the serial and ".wav" always stay.
    const std::size_t room = kMaxFileName - kEnding.size() - serial.size() - 2;
    if (txt.size() + tune.size() > room) {
        // Shorten the text first so that the voice stays readable.
        tune = cut_utf8(tune, std::max(room / 2, room - std::min(room, txt.size())));
        txt = cut_utf8(txt, room - tune.size());
    }
    std::string stem = serial + "-" + txt + "-" + tune;
    drop_trailing_dots_and_blanks(stem);
    return stem + std::string(kEnding);
}

namespace {

// Gives the clips collected in `work` their place in `out` once they are on
// the disk: the whole folder by one rename, or, when `out` exists (a run of
// the same second), clip by clip after the questions a copy into it asks.
// The number of clips that stayed behind (the user cancelled).
int place_clips(const std::string& work, const std::string& out, const std::map<std::string, std::string>& sources,
                Reporter& reporter)
{
    std::error_code ec;
    if (!fs::is_directory(to_path(work), ec) || fs::is_empty(to_path(work), ec)) return 0;
    flush_to_disk(work, reporter, out);
    if (publish(work, out, ec)) return 0;
    if (ec != std::errc::file_exists) throw FileError(out, "无法建立输出文件夹：" + system_error_text(ec));
    const bool all = move_into(work, out, reporter, [&](const std::string& rel) {
        const auto it = sources.find(rel);
        return it != sources.end() ? it->second : work + platform::kSeparator + rel;
    });
    if (all) return 0;
    int left = 0;
    for (fs::directory_iterator it(to_path(work), ec), end; !ec && it != end; it.increment(ec)) ++left;
    return left;
}

}  // namespace

RunResult export_voice(const VoiceOptions& options, Reporter& reporter)
{
    reporter.status("正在收集配音...");
    save_settings_or_fail(options.save_settings, {}, "config.ini");

    RunResult result;
    std::set<std::string> swept;
    for_each_draft(options.group, result, reporter, "未导出", [&](DraftTurn& turn, const std::string& draft) {
        const std::string& name = turn.name();
        LeftOut left_out;
        const LeftOutScope named{left_out, result.skipped, name};
        std::vector<VoiceClip> audios;
        if (!turn.step([&] { return find_clips(draft, audios); })) {
            reporter.warning("缺少内容", "你选择的草稿" + name + "中没有找到配音！");
            return Turn::Next;
        }

        const std::string out = options.export_dir + platform::kSeparator + stamped_name(name, "-收集的配音-", time_stamp());
        // Collected under a temporary name; the clips take their place once on the disk.
        if (swept.insert(options.export_dir).second) remove_stale_temps(options.export_dir);
        const std::string work = options.export_dir + platform::kSeparator + temp_name("voice");
        std::map<std::string, std::string> sources;  // file name in the output: the clip it comes from
        // The clips come from the draft's own textReading folder; a link there
        // would lead out of the draft.
        const std::string reading = draft + platform::kSeparator + "textReading";
        std::error_code ec;
        const bool reading_is_link = platform::is_link(reading);
        std::vector<CopyJob> jobs;
        for (const auto& clip : audios) {
            if (reading_is_link) {
                left_out.add(SkipKind::Link, reading);
                continue;
            }
            // A link, a folder, or a stored path without a file name ("x/..") is
            // no clip: skipped and named. A missing clip fails at its copy.
            if (leave_out(left_out, file_entry_skip(clip.path), clip.path)) continue;
            const std::string file = clip_file_name(clip);
            sources.emplace(file, clip.path);
            jobs.push_back({{clip.path}, work + platform::kSeparator + file});
        }
        bool stopped = false;
        int cancelled = 0;
        if (!jobs.empty() && reporter.stop_requested()) {
            stopped = true;
        } else if (!jobs.empty()) {
            std::vector<bool> done;
            try {
                // A clip the user cancelled is left out; the others still go.
                done = shell_copy_batch(jobs, reporter);
            } catch (const ShellCopyError& e) {
                // The clips copied before the failure stay, as they would in place.
                try {
                    place_clips(work, out, sources, reporter);
                } catch (const std::exception&) {
                }
                platform::remove_tree(work, ec);
                throw copy_failure(name, jobs.front().sources.front(), e);
            }
            for (bool d : done) cancelled += d ? 0 : 1;
            if (cancelled && reporter.stop_requested()) stopped = true;
        }
        cancelled += turn.step([&] {
            try {
                return place_clips(work, out, sources, reporter);
            } catch (...) {
                // What did not reach the output folder is of no use under a hidden name.
                std::error_code rm;
                platform::remove_tree(work, rm);
                throw;
            }
        });
        platform::remove_tree(work, ec);
        if (fs::is_directory(to_path(out), ec)) turn.made(out);
        if (stopped) {
            if (fs::is_directory(to_path(out), ec)) reporter.kept(out);
            return turn.interrupted("配音复制被中断" +
                                    (fs::is_directory(to_path(out), ec) ? "，已复制的保留在 " + out : std::string()));
        }
        if (cancelled) turn.cancelled("已取消 " + std::to_string(cancelled) + " 个配音文件的复制");
        if (options.open_after) reporter.open_folder(options.export_dir);
        return Turn::Next;
    });
    reporter.status(final_status(result, "语音导出完毕！", "语音导出未全部完成：", "语音导出已中断："));
    if (!result.skipped.empty()) reporter.skipped(result.skipped);
    return result;
}

}  // namespace clip::voice
