#include "voice/clips.h"

#include "core/paths.h"
#include "core/platform.h"
#include "core/shellcopy.h"
#include "core/timestamp.h"

#include <simdjson.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace clip::voice {

namespace {

constexpr std::size_t kMaxFileName = 255;  // bytes, as on the usual file systems

std::string read_whole(const std::string& file)
{
    std::ifstream in(fs::path(file), std::ios::binary);
    if (!in) throw ClipScanError(file, std::string("无法打开：") + std::strerror(errno));
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) throw ClipScanError(file, "无法读取");
    return s.str();
}

std::string string_field(simdjson::dom::object item, const char* key)
{
    std::string_view v;
    if (item[key].get_string().get(v) != simdjson::SUCCESS) return {};
    return std::string(v);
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

bool analyse_meta(const std::string& draft_path, std::vector<VoiceClip>& audios)
{
    audios.clear();
    const std::string file = draft_path + platform::kSeparator + "draft_content.json";
    const simdjson::padded_string text(read_whole(file));

    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (auto err = parser.parse(text).get(root))
        throw ClipScanError(file, std::string("不是有效的 JSON：") + simdjson::error_message(err));

    simdjson::dom::element materials;
    if (root.type() != simdjson::dom::element_type::OBJECT)
        throw ClipScanError(file, "内容不是 JSON 对象");
    if (root["materials"].get(materials) != simdjson::SUCCESS) return false;
    if (materials.type() != simdjson::dom::element_type::OBJECT)
        throw ClipScanError(file, "materials 不是对象");
    simdjson::dom::element list;
    if (materials["audios"].get(list) != simdjson::SUCCESS) return false;
    simdjson::dom::array items;
    if (list.get_array().get(items) != simdjson::SUCCESS)
        throw ClipScanError(file, "materials.audios 不是列表");

    const std::string folder = draft_path + platform::kSeparator + "textReading" + platform::kSeparator;
    int count = 0;
    for (simdjson::dom::element el : items) {
        simdjson::dom::object item;
        if (el.get_object().get(item) != simdjson::SUCCESS) continue;
        std::string_view type;
        if (item["type"].get_string().get(type) != simdjson::SUCCESS || type != "text_to_audio") continue;
        VoiceClip c;
        c.serial = ++count;
        c.txt = string_field(item, "name");
        c.path = folder + last_component(string_field(item, "path"));
        c.tune = string_field(item, "tone_type");
        audios.push_back(std::move(c));
    }
    return !audios.empty();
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

std::vector<std::string> export_voice(const VoiceOptions& options, Reporter& reporter)
{
    reporter.status("正在收集配音...");
    save_settings_or_fail(options.save_settings, {}, "config.ini");

    std::vector<std::string> made;
    for (const auto& draft : options.group) {
        const std::string name = folder_name(draft);
        std::vector<VoiceClip> audios;
        try {
            if (!analyse_meta(draft, audios)) {
                reporter.warning("缺少内容", "你选择的草稿" + name + "中没有找到配音！");
                continue;
            }
        } catch (const ClipScanError& e) {
            throw OperationError(name, e.file(), e.cause());
        }

        const std::string out = options.export_dir + platform::kSeparator + name + "-收集的配音-" + time_stamp();
        for (const auto& clip : audios) {
            const std::string source_name = last_component(clip.path);
            if (source_name.empty() || source_name == "." || source_name == "..")
                throw OperationError(name, clip.path, "配音记录的路径中没有文件名");
            std::error_code ec;
            if (fs::is_directory(fs::path(clip.path), ec))
                throw OperationError(name, clip.path, "配音路径指向的是文件夹，不是文件");
            try {
                // false: the user cancelled this clip; the others still go.
                win32_shell_copy(clip.path, out + platform::kSeparator + clip_file_name(clip), reporter);
            } catch (const ShellCopyError& e) {
                std::string cause = e.what();
                if (!e.detail().empty()) cause += " (" + e.detail() + ")";
                throw OperationError(name, clip.path, cause);
            }
        }
        std::error_code ec;
        if (fs::is_directory(fs::path(out), ec)) made.push_back(out);
        if (options.open_after) reporter.open_folder(options.export_dir);
    }
    reporter.status("语音导出完毕！");
    return made;
}

}  // namespace clip::voice
