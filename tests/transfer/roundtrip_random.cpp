// A randomized round trip of the whole transfer: a messy draft on machine A
// is packed (folder or zip), imported on machine B (with its own folders, and
// sometimes a draft or media folder of that name already there), and what
// must hold for any draft on any machine is checked:
//  - every media, font and voice path of the imported draft names a file with
//    the bytes that the same path named on A; a path that named no file on A
//    stays as it was (or follows its editor folder), names no file on B and is
//    reported;
//  - nothing but the run's own outputs changed (A, the package, B's folders);
//  - the result, the exception and the final status agree with what happened,
//    and a draft that was skipped, cancelled or failed left nothing published
//    and no temporary names behind.
//
//   roundtrip_random --ci-part K --ci-parts N   the fixed CI list, part K of N
//   roundtrip_random --seed S --cases N          cases S .. S+N-1, every feature
//   roundtrip_random --seed S --cases 1          replays one case
//   roundtrip_random --open-faults               the cases of faults still open
// More: --ci-mask (leave out the features of open faults; --lift FEATURE
// lets one in again), --seconds T (stop
// after T seconds), --no-shrink, --keep (keep the case's folders), --verbose.
#include "fakereporter.h"
#include "host/pathmanager.h"
#include "core/tempname.h"
#include "transfer/importer.h"
#include "transfer/package.h"
#include "transfer/zipunpack.h"

#if __has_include("core/namefold.h")
#include "core/namefold.h"
#define CLIP_HAVE_NAMEFOLD 1
#endif

#include <simdjson.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- randomness

struct Rng {
    std::uint64_t s;
    explicit Rng(std::uint64_t seed) : s(seed)
    {
        s = next() ^ 0x632BE59BD9B4E019ull;  // neighbouring seeds, unrelated streams
    }
    std::uint64_t next()
    {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return int(next() % std::uint64_t(n)); }
    bool chance(int percent) { return below(100) < percent; }
    template <class T> const T& pick(const std::vector<T>& v) { return v[std::size_t(below(int(v.size())))]; }
};

// ---------------------------------------------------------------- the case

enum class Kind { Video, Audio, Font, Voice };
// Where a media path points on A.
enum class Where {
    Own,        // {A}/Videos/<folder>/<name>
    Draft,      // inside the draft folder (<folder> may be empty)
    Cache,      // inside the Cache folder (<folder> may be empty)
    DraftRoot,  // inside the Draft root, beside the drafts (<folder> may be empty)
    Resources,  // an editor font in the Resources folder, on both machines
    Relative,   // "Videos/<folder>/<name>": names no file, whatever the current folder holds
    Windows,    // "C:\Users\old\Videos\<folder>\<name>": another machine's path
};
// What is at that path on A.
enum class Exists { File, Missing, LinkFile, LinkDangling, LinkFolder, Folder };
enum class Answer { None, Replace, Merge, Skip, Cancel, Abort };
enum class Disk { Plenty, Ample, Short };  // the media folder on a small file system of its own

struct Media {
    Kind kind = Kind::Video;
    Where where = Where::Own;
    std::string folder;  // "/"-separated, may be empty where allowed
    std::string name;
    Exists exists = Exists::File;
    int size = 16;       // bytes; -1 sparse (1 MiB, a few bytes written)
    int content = 0;     // same content id, same bytes
    bool twice = false;  // listed twice
};

struct DraftDraw {
    std::string name;
    std::vector<Media> media;
    bool link_file_inside = false, link_folder_inside = false, deep = false, empty_file = false,
         sparse_file = false;
    bool temp_named_file = false;  // a file of the draft named like this program's temporary names
    Answer draft_answer = Answer::None;  // a draft of that name on B, answered so
    Answer media_answer = Answer::None;  // "{media}/{name}" on B, answered so
    bool for_all = false;                // answers given for all
};

struct CaseDraw {
    std::uint64_t seed = 0;
    std::vector<DraftDraw> drafts;
    bool zip = false;
    int escape = 0;            // bit 1: "\/", bit 2: "\uXXXX" for every non-ASCII character
    bool folding_target = false;
    bool media_in_cache = true;  // media folder {B cache}/metas, else {B}/Imported media
    Disk disk = Disk::Plenty;
};

// Features that the CI list leaves out while their fault is open on main
// (the open-faults list below runs them). Empty once every mend has landed.
struct Mask {
    bool non_ascii_twins = false;     // case twins beyond ASCII, NFD forms
    bool missing_beside_media = false;      // a missing entry in the folder of a packed one
    bool left_out_beside_media = false;     // a link or a folder entry there
    bool skip_answers = false;
    bool link_media = false;
    bool relative_paths = false;
    bool windows_paths = false;
    bool media_at_editor_top = false;        // directly in the Cache or the Draft root
    bool media_at_draft_top = false;         // directly in the draft folder
    bool missing_fonts_in_editor = false;    // a missing font inside an editor folder
    bool font_beside_draft_media = false;    // a font in a folder of the draft that also holds a packed clip
    bool long_names = false;
    bool disk = false;
    bool bad_inner_names = false;
    bool draft_twins = false;               // two names inside the draft that differ only by case
    bool temp_named_draft_file = false;     // a file inside the draft named like a temporary name
};

// The features by name, for --lift and the open faults.
const std::vector<std::pair<const char*, bool Mask::*>> kMaskFlags = {
    {"non_ascii_twins", &Mask::non_ascii_twins},
    {"missing_beside_media", &Mask::missing_beside_media},
    {"left_out_beside_media", &Mask::left_out_beside_media},
    {"skip_answers", &Mask::skip_answers},
    {"link_media", &Mask::link_media},
    {"relative_paths", &Mask::relative_paths},
    {"windows_paths", &Mask::windows_paths},
    {"media_at_editor_top", &Mask::media_at_editor_top},
    {"media_at_draft_top", &Mask::media_at_draft_top},
    {"missing_fonts_in_editor", &Mask::missing_fonts_in_editor},
    {"font_beside_draft_media", &Mask::font_beside_draft_media},
    {"long_names", &Mask::long_names},
    {"disk", &Mask::disk},
    {"bad_inner_names", &Mask::bad_inner_names},
    {"draft_twins", &Mask::draft_twins},
    {"temp_named_draft_file", &Mask::temp_named_draft_file},
};

bool Mask::* mask_flag(const std::string& name)
{
    for (const auto& [n, f] : kMaskFlags)
        if (name == n) return f;
    return nullptr;
}

// ---------------------------------------------------------------- names

const std::vector<std::vector<std::string>> kNameGroups = {
    // each group: names that some system takes for one
    {"C0001.MP4"},
    {"a.mp4", "A.mp4"},
    {"\xC3\x84.mp4", "\xC3\xA4.mp4"},                                   // Ä ä
    {"\xCE\xA3.png", "\xCF\x83.png", "\xCF\x82.png"},                   // Σ σ ς
    {"caf\xC3\xA9.mov", "cafe\xCC\x81.mov", "CAF\xC3\x89.mov"},        // NFC, NFD, upper
    {"2023-05-01 10:30:00.mp4"},
    {" lead.mp4", "trail.mp4 "},
    {"con.mp4", "x.", "a\\b.mp4"},
    {"\xF0\x9F\x8E\xAC clip.mp4"},                                     // emoji
    {"song.mp3", "Song.MP3"},
    {"trip, day 1.mp4"},
    {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.mp4"},                      // 日本語
    {"\xD0\x96.mp4", "\xD0\xB6.mp4"},                                   // Ж ж
};
const std::vector<std::string> kAsciiGroups = {"C0001.MP4", "a.mp4", "2023-05-01 10:30:00.mp4", " lead.mp4",
                                               "trail.mp4 ", "con.mp4", "song.mp3", "trip, day 1.mp4", "x."};
const std::vector<std::string> kFontNames = {"x.ttf", "X.TTF", "\xE6\x80\x9D\xE6\xBA\x90.otf", "font one.ttf"};
const std::vector<std::string> kVoiceNames = {"v1.wav", "\xE9\x85\x8D\xE9\x9F\xB3 2.wav", "V4.WAV", "tts 3.mp3"};
// A name inside the draft folder that another system cannot hold: the pack refuses it.
const std::vector<std::string> kBadInnerNames = {"tts:3.mp3", "aux.wav", "end.", "v\\5.wav"};
const std::vector<std::string> kFolders = {
    "Shoot", "Card A", "Card B", "Trip, day 1", "A,/B", "\xC3\x84", "\xC3\xA4", "\xCE\xA3", "\xE6\x97\xA5\xE6\x9C\xAC",
    "folder ", " lead", "a:b", "Caf\x65\xCC\x81", "deep/1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16", "Day2/sub"};
const std::vector<std::string> kAsciiFolders = {"Shoot", "Card A", "Card B", "Trip, day 1", "A,/B",
                                                "folder ", "a:b", "deep/1/2/3/4/5/6/7/8", "Day2/sub"};

std::string long_draft_name()
{
    std::string s;
    for (int i = 0; i < 80; ++i) s += "\xE8\x8D\x89";  // 草 x80: 240 bytes
    return s;
}

// ---------------------------------------------------------------- generation

std::string fold_for_target(const std::string& s);

// Every case draws the same random numbers whatever the mask, so that a
// seed names the same case once a feature is let in again: the mask only
// changes what the draws give.
Media gen_media(Rng& r, const Mask& m, int content)
{
    Media x;
    x.content = content;
    const int k = r.below(100), zero = r.below(100), sparse = r.below(100), size = r.below(3000);
    const int twice = r.below(100), group = r.below(1000), variant = r.below(1000), folder = r.below(1000);
    const int bad = r.below(100), w = r.below(100), top = r.below(100), e = r.below(100);
    x.kind = k < 45 ? Kind::Video : k < 62 ? Kind::Audio : k < 82 ? Kind::Font : Kind::Voice;
    x.size = zero < 10 ? 0 : sparse < 5 ? -1 : 1 + size;
    x.twice = twice < 10;
    auto at = [](const auto& v, int i) { return v[std::size_t(i) % v.size()]; };
    if (x.kind == Kind::Voice) {
        x.name = (bad < 4 && !m.bad_inner_names) ? at(kBadInnerNames, variant) : at(kVoiceNames, variant);
        x.where = (w < 30 && !m.windows_paths) ? Where::Windows : Where::Draft;
        x.folder = "textReading";
        x.exists = Exists::File;
        return x;
    }
    if (x.kind == Kind::Font) x.name = at(kFontNames, variant);
    else x.name = m.non_ascii_twins ? at(kAsciiGroups, group) : at(at(kNameGroups, group), variant);
    x.folder = m.non_ascii_twins ? at(kAsciiFolders, folder) : at(kFolders, folder);
    if (w < 60) x.where = Where::Own;
    else if (w < 68) x.where = Where::Draft;
    else if (w < 76) x.where = Where::Cache;
    else if (w < 82) x.where = Where::DraftRoot;
    else if (w < 88) x.where = x.kind == Kind::Font ? Where::Resources : Where::Own;
    else if (w < 94) x.where = Where::Relative;
    else x.where = Where::Windows;
    if (m.relative_paths && x.where == Where::Relative) x.where = Where::Own;
    if (m.windows_paths && x.where == Where::Windows) x.where = Where::Own;
    // A font in the editor's Cache or Draft root is the editor's, like one in
    // its Resources, but only Resources is on every machine.
    if (x.kind == Kind::Font && (x.where == Where::Cache || x.where == Where::DraftRoot)) x.where = Where::Own;
    if ((x.where == Where::Draft || x.where == Where::Cache || x.where == Where::DraftRoot) && top < 40 &&
        !(x.where == Where::Draft ? m.media_at_draft_top : m.media_at_editor_top))
        x.folder.clear();
    if (x.where == Where::Draft && x.folder.find(':') != std::string::npos) x.folder = "assets";
    if (x.where == Where::Draft && m.bad_inner_names)
        for (std::size_t a = 0, b; a <= x.folder.size(); a = b + 1) {
            b = std::min(x.folder.find('/', a), x.folder.size());
            if (b > a && !clip::transfer::name_travels(x.folder.substr(a, b - a))) x.folder = "assets";
        }
    if (x.where == Where::Resources) x.folder = "fonts";
    x.exists = e < 72 ? Exists::File : e < 84 ? Exists::Missing : e < 91 ? Exists::LinkFile : e < 94 ? Exists::LinkDangling
               : e < 97                                                                      ? Exists::LinkFolder
                                                                                             : Exists::Folder;
    if (m.link_media && (x.exists == Exists::LinkFile)) x.exists = Exists::File;
    // The draft folder itself must travel: only plain files of names that travel go in it.
    if (x.where == Where::Draft && x.exists != Exists::File && x.exists != Exists::Missing) x.exists = Exists::File;
    if (x.where == Where::Draft && !clip::transfer::name_travels(x.name)) x.name = "clip " + std::to_string(content) + ".mp4";
    if (x.where == Where::Resources) x.exists = Exists::File;
    if (m.missing_fonts_in_editor && x.kind == Kind::Font && x.where == Where::Draft) x.exists = Exists::File;
    if (m.font_beside_draft_media && x.where == Where::Draft) {
        if (x.kind == Kind::Font) x.folder = "fonts";
        else if (x.folder == "fonts") x.folder = "assets";
    }
    return x;
}

CaseDraw generate(std::uint64_t seed, const Mask& m)
{
    Rng r(seed);
    CaseDraw s;
    s.seed = seed;
    s.zip = r.chance(40);
    s.escape = r.chance(50) ? 0 : 1 + r.below(3);
    s.folding_target = r.chance(25);
    s.media_in_cache = r.chance(60);
    const int disk = r.below(100), room = r.below(100);
    if (disk < 6 && !m.disk) s.disk = room < 50 ? Disk::Ample : Disk::Short;
    const int drafts = r.chance(20) ? 2 : 1;
    const std::vector<std::string> names = {"Trip", "\xE6\x97\x85\xE8\xA1\x8C 2024", "My Trip", "\xF0\x9F\x8E\xAC Vlog",
                                            "Cafe\xCC\x81 draft", "trip"};
    int content = 0;
    for (int d = 0; d < drafts; ++d) {
        DraftDraw ds;
        const int longer = r.below(100), which = r.below(int(names.size()));
        ds.name = longer < 5 && !m.long_names ? long_draft_name() : names[std::size_t(which)];
        if (d > 0 && ds.name == s.drafts[0].name) ds.name = names[std::size_t(which + 1) % names.size()];
        const int n = 1 + r.below(8);
        for (int i = 0; i < n; ++i) {
            Media x = gen_media(r, m, content++);
            // Now and then a twin has the same bytes as an earlier file.
            const int same = r.below(100), which_one = r.below(1000);
            if (!ds.media.empty() && same < 10) x.content = ds.media[std::size_t(which_one) % ds.media.size()].content;
            ds.media.push_back(std::move(x));
        }
        if (m.draft_twins) {
            // Inside the draft, a name that folds like an earlier one is that one.
            std::map<std::string, std::string> folders, names;  // fold -> first spelling
            for (auto& x : ds.media) {
                if (x.where != Where::Draft || x.kind == Kind::Voice) continue;
                x.folder = folders.emplace(fold_for_target(x.folder), x.folder).first->second;
                const std::string key = fold_for_target(x.folder + "/" + x.name);
                if (auto [it, fresh] = names.emplace(key, x.name); !fresh && it->second != x.name)
                    x.name = "clip " + std::to_string(x.content) + ".mp4";
            }
        }
        ds.link_file_inside = r.chance(15);
        ds.link_folder_inside = r.chance(10);
        ds.deep = r.chance(20);
        ds.empty_file = r.chance(20);
        ds.sparse_file = r.chance(10);
        const int a = r.below(100);
        ds.draft_answer = a < 75 ? Answer::None : a < 85 ? Answer::Replace : a < 91 ? Answer::Skip : a < 96 ? Answer::Cancel
                                                                                                     : Answer::Abort;
        const int b = r.below(100);
        ds.media_answer = b < 65   ? Answer::None
                          : b < 76 ? Answer::Replace
                          : b < 87 ? Answer::Merge
                          : b < 93 ? Answer::Skip
                          : b < 97 ? Answer::Cancel
                                   : Answer::Abort;
        if (m.skip_answers) {
            if (ds.draft_answer == Answer::Skip) ds.draft_answer = Answer::Cancel;
            if (ds.media_answer == Answer::Skip) ds.media_answer = Answer::Cancel;
        }
        ds.for_all = r.chance(30);
        s.drafts.push_back(std::move(ds));
    }
    // Features added later draw from a stream of their own, so that the
    // cases of the seeds above stay as they were.
    Rng later(seed ^ 0x5DEECE66Dull);
    for (auto& d : s.drafts) {
        for (auto& x : d.media) {
            const bool temp_like = later.chance(3);
            // A media file named like a temporary name of ours (which every copy passes over).
            if (temp_like && x.where == Where::Own && x.kind != Kind::Voice)
                x.name = ".cliptessa-1-" + std::string("00c0ffee0000beef").substr(0, 16) + ".meta";
        }
        d.temp_named_file = later.chance(5) && !m.temp_named_draft_file;
    }
    // A path of A named by two drafts is what the first made of it.
    std::map<std::tuple<int, std::string, std::string>, Exists> made;
    for (auto& d : s.drafts)
        for (auto& x : d.media) {
            if (x.where == Where::Draft || x.where == Where::Relative || x.where == Where::Windows) continue;
            x.exists = made.emplace(std::tuple{int(x.where), x.folder, x.name}, x.exists).first->second;
        }
    if (m.missing_beside_media || m.left_out_beside_media)
        for (auto& d : s.drafts) {
            // An entry that is no file never shares its folder with a file that travels.
            std::set<std::pair<int, std::string>> present;
            for (const auto& x : d.media)
                if (x.exists == Exists::File || x.exists == Exists::LinkFile) present.insert({int(x.where), x.folder});
            for (auto& x : d.media) {
                if (x.exists == Exists::File || x.exists == Exists::LinkFile || !present.count({int(x.where), x.folder}))
                    continue;
                if (x.exists == Exists::Missing ? m.missing_beside_media : m.left_out_beside_media) x.folder = "gone";
            }
        }
    return s;
}

// ---------------------------------------------------------------- text helpers

std::string slash(const fs::path& p) { return p.string(); }

bool starts_with_path(const std::string& p, const std::string& folder)
{
    return p.size() > folder.size() && p.compare(0, folder.size(), folder) == 0 && p[folder.size()] == '/';
}

// The bytes of content `id` of the case: different for different ids.
std::string bytes_of(std::uint64_t seed, int id, int size)
{
    Rng r(seed * 1000003ull + std::uint64_t(id) + 7);
    std::string s;
    if (size < 0) return s;
    s.resize(std::size_t(size));
    for (auto& c : s) c = char(r.next());
    if (size >= 8) std::memcpy(s.data(), &id, sizeof id);  // never two ids alike
    return s;
}

void write_bytes(const fs::path& f, const std::string& data)
{
    fs::create_directories(f.parent_path());
    std::ofstream out(f, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
    if (!out) throw std::runtime_error("cannot write " + f.string());
}

void write_sparse(const fs::path& f, int id)
{
    fs::create_directories(f.parent_path());
    const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot write " + f.string());
    const std::string mark = "sparse " + std::to_string(id);
    if (::pwrite(fd, mark.data(), mark.size(), 512 * 1024) < 0 || ::ftruncate(fd, 1 << 20) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot write " + f.string());
    }
    ::close(fd);
}

std::optional<std::string> read_regular(const std::string& path)
{
    struct stat st;
    if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

std::string json_string(const std::string& s, int escape)
{
    std::string o = "\"";
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"') o += "\\\"";
        else if (c == '\\') o += "\\\\";
        else if (c == '/' && (escape & 1)) o += "\\/";
        else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            o += b;
        } else if (c >= 0x80 && (escape & 2)) {
            // Decode one UTF-8 sequence (the case's names are valid UTF-8).
            unsigned cp = 0;
            int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            cp = c & (len == 4 ? 0x07 : len == 3 ? 0x0F : 0x1F);
            for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + std::size_t(k)]) & 0x3F);
            i += std::size_t(len - 1);
            char b[16];
            if (cp >= 0x10000) {
                cp -= 0x10000;
                std::snprintf(b, sizeof b, "\\u%04x\\u%04x", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
            } else {
                std::snprintf(b, sizeof b, "\\u%04X", cp);
            }
            o += b;
        } else {
            o += char(c);
        }
    }
    return o + "\"";
}

const char* kind_text(Kind k)
{
    switch (k) {
    case Kind::Video: return "video";
    case Kind::Audio: return "audio";
    case Kind::Font: return "font";
    case Kind::Voice: return "voice";
    }
    return "?";
}
const char* where_text(Where w)
{
    switch (w) {
    case Where::Own: return "{A}/Videos";
    case Where::Draft: return "{draft}";
    case Where::Cache: return "{A cache}";
    case Where::DraftRoot: return "{A draft root}";
    case Where::Resources: return "{A resources}";
    case Where::Relative: return "relative Videos";
    case Where::Windows: return "C:\\Users\\old\\Videos";
    }
    return "?";
}
const char* exists_text(Exists e)
{
    switch (e) {
    case Exists::File: return "file";
    case Exists::Missing: return "missing";
    case Exists::LinkFile: return "link to a file";
    case Exists::LinkDangling: return "dangling link";
    case Exists::LinkFolder: return "link to a folder";
    case Exists::Folder: return "a folder";
    }
    return "?";
}
const char* answer_text(Answer a)
{
    switch (a) {
    case Answer::None: return "none";
    case Answer::Replace: return "replace";
    case Answer::Merge: return "merge";
    case Answer::Skip: return "skip";
    case Answer::Cancel: return "cancel";
    case Answer::Abort: return "abort";
    }
    return "?";
}

// Bytes shown so that a person can read them: non-ASCII as \xNN beside the text.
std::string shown(const std::string& s)
{
    std::string o = "'" + s + "'";
    bool plain = std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    if (plain) return o;
    o += " (";
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F) o += char(c);
        else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            o += b;
        }
    }
    return o + ")";
}

std::string describe(const CaseDraw& s)
{
    std::ostringstream o;
    o << "  package: " << (s.zip ? "zip" : "folder") << ", JSON escapes: "
      << (s.escape == 0 ? "none" : s.escape == 1 ? "\\/" : s.escape == 2 ? "\\uXXXX" : "\\/ and \\uXXXX")
      << ", media folder: " << (s.media_in_cache ? "{B cache}/metas" : "{B}/Imported media")
      << (s.folding_target ? ", target folds names" : "")
      << (s.disk == Disk::Ample ? ", media folder on a small disk with room" : s.disk == Disk::Short ? ", media folder on a nearly full disk" : "")
      << "\n";
    for (const auto& d : s.drafts) {
        o << "  draft " << shown(d.name);
        if (d.draft_answer != Answer::None) o << ", B has a draft of that name (answered " << answer_text(d.draft_answer) << ")";
        if (d.media_answer != Answer::None)
            o << ", B has {media}/" << "<name> (answered " << answer_text(d.media_answer) << ")";
        if (d.for_all) o << ", answers for all";
        if (d.link_file_inside) o << ", a link to a file inside";
        if (d.link_folder_inside) o << ", a link to a folder inside";
        if (d.deep) o << ", a deep folder inside";
        if (d.empty_file) o << ", an empty file inside";
        if (d.sparse_file) o << ", a sparse file inside";
        if (d.temp_named_file) o << ", a file named like a temporary name inside";
        o << "\n";
        for (const auto& m : d.media) {
            o << "    " << kind_text(m.kind) << " " << where_text(m.where) << (m.folder.empty() ? "" : "/")
              << shown(m.folder.empty() ? m.name : m.folder + "/" + m.name) << ": " << exists_text(m.exists);
            if (m.exists == Exists::File || m.exists == Exists::LinkFile)
                o << ", " << (m.size < 0 ? std::string("sparse 1 MiB") : std::to_string(m.size) + " B") << ", content #"
                  << m.content;
            if (m.twice) o << ", listed twice";
            o << "\n";
        }
    }
    return o.str();
}

// ---------------------------------------------------------------- trees

// Every entry below `root`, links not followed: relative path -> what it is.
std::map<std::string, std::string> snapshot(const fs::path& root, const std::set<std::string>& skip = {})
{
    std::map<std::string, std::string> t;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root, ec))) return t;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (skip.count(rel)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) it.disable_recursion_pending();
            continue;
        }
        const auto st = it->symlink_status(ec);
        if (fs::is_symlink(st)) t[rel] = "link " + fs::read_symlink(it->path(), ec).string();
        else if (fs::is_directory(st)) t[rel] = "folder";
        else {
            auto b = read_regular(it->path().string());
            t[rel] = b ? "file " + std::to_string(b->size()) + " " + std::to_string(std::hash<std::string>{}(*b))
                       : std::string("other");
        }
    }
    return t;
}

std::string tree_diff(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after)
{
    std::string o;
    int n = 0;
    for (const auto& [k, v] : before) {
        auto it = after.find(k);
        if (it == after.end()) o += "\n      gone: " + k;
        else if (it->second != v) o += "\n      changed: " + k;
        else continue;
        if (++n > 8) return o + "\n      ...";
    }
    for (const auto& [k, v] : after)
        if (!before.count(k)) {
            o += "\n      new: " + k;
            if (++n > 8) return o + "\n      ...";
        }
    return o;
}

// Regular files below `root` reached without following a link: relative path -> bytes.
std::map<std::string, std::string> files_of(const fs::path& root)
{
    std::map<std::string, std::string> t;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const auto st = it->symlink_status(ec);
        if (!fs::is_regular_file(st)) continue;
        if (auto b = read_regular(it->path().string())) t[fs::relative(it->path(), root).string()] = *b;
    }
    return t;
}

// ---------------------------------------------------------------- name folding

#ifndef CLIP_HAVE_NAMEFOLD
// What NTFS and exFAT take for one name, for the names this check makes:
// ASCII, Latin-1, Greek and Cyrillic letters without case, the NFD forms of
// Latin-1 letters composed.
std::string fold_for_target(const std::string& s)
{
    std::vector<unsigned> cps;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const int len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        unsigned cp = len == 1 ? c : c & (len == 4 ? 0x07u : len == 3 ? 0x0Fu : 0x1Fu);
        for (int k = 1; k < len && i + std::size_t(k) < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + std::size_t(k)]) & 0x3Fu);
        i += std::size_t(len);
        // Compose a base letter with the accents these names use.
        static const std::map<std::pair<unsigned, unsigned>, unsigned> compose = {
            {{'e', 0x301}, 0xE9}, {{'E', 0x301}, 0xC9}, {{'a', 0x308}, 0xE4}, {{'A', 0x308}, 0xC4},
            {{'o', 0x308}, 0xF6}, {{'u', 0x308}, 0xFC}, {{'a', 0x301}, 0xE1}, {{'e', 0x300}, 0xE8}};
        if (!cps.empty()) {
            if (auto it = compose.find({cps.back(), cp}); it != compose.end()) {
                cps.back() = it->second;
                continue;
            }
        }
        cps.push_back(cp);
    }
    std::string o;
    for (unsigned cp : cps) {
        if (cp >= 'A' && cp <= 'Z') cp += 32;
        else if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) cp += 32;
        else if (cp >= 0x391 && cp <= 0x3A9) cp += 32;
        else if (cp == 0x3C2) cp = 0x3C3;
        else if (cp >= 0x410 && cp <= 0x42F) cp += 32;
        o += std::to_string(cp) + ",";
    }
    return o;
}
#else
std::string fold_for_target(const std::string& s) { return clip::fold_name(s); }
#endif

template <class O>
void set_folding(O& o, bool folds)
{
    if constexpr (requires { o.target_folds_names = folds; }) o.target_folds_names = folds;
}

// ---------------------------------------------------------------- running a case

struct Failure {
    std::string kind;  // which invariant: the shrink keeps to it
    std::string text;
};

class Abort : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Answers each question as the case says: the draft's own questions by the
// case's answers, every other one (a file inside a merge) with replace.
struct ScriptedReporter : FakeReporter {
    std::map<std::string, std::pair<Answer, bool>> by_target;  // target -> answer, for all
    int asked = 0;
    std::vector<std::string> made;
    std::vector<clip::Skipped> told_skipped;  // what the run told it left out, also when it failed
    void skipped(const std::vector<clip::Skipped>& list) override
    {
        std::lock_guard l(m);
        told_skipped.insert(told_skipped.end(), list.begin(), list.end());
    }
    void created(const std::string& path) override
    {
        std::lock_guard l(m);
        made.push_back(path);
    }
    clip::ConflictReply ask_conflict(clip::ConflictKind k, const std::string& s, const std::string& t) override
    {
        {
            std::lock_guard l(m);
            conflicts.push_back({k, s, t});
            ++asked;
        }
        auto it = by_target.find(t);
        if (it == by_target.end()) return {clip::ConflictAnswer::Replace, false};
        const bool all = it->second.second;
        switch (it->second.first) {
        case Answer::Abort: throw Abort("abgebrochen");
        case Answer::Skip: return {clip::ConflictAnswer::Skip, all};
        case Answer::Cancel: return {clip::ConflictAnswer::Cancel, all};
        case Answer::Merge: return {clip::ConflictAnswer::Merge, all};
        case Answer::Replace:
        case Answer::None: break;
        }
        return {clip::ConflictAnswer::Replace, all};
    }
};

struct PathInfo {
    enum Class { Media, Font, Voice, Self, Editor } cls;
    std::optional<std::string> bytes;  // what the path named on A
    bool missing = false;              // nothing at all there (not a link, not a folder)
    std::string editor_mapped;         // the path with A's editor folder replaced by B's, or empty
    std::string draft;                 // whose path
};

struct Machine {
    fs::path base, root, cache, resources, workdir, desktop;
    explicit Machine(const fs::path& b)
        : base(b), root(b / "AppData/Local/MontaviPro/User Data/Projects/com.quintamo.draft"),
          cache(b / "AppData/Local/MontaviPro/User Data/Cache"), resources(b / "AppData/Local/MontaviPro/Apps/5.9.0.11632/Resources"),
          workdir(b / "work"), desktop(b / "Desktop")
    {
        for (const auto& p : {root, cache, resources, workdir, desktop}) fs::create_directories(p);
        std::ofstream(workdir / "config.ini", std::ios::binary)
            << "[paths]\ndraft_path = " << root.string() << "\ncache_path = " << cache.string()
            << "\nequip_path = " << resources.string() << "\nmeta_path = \nmeta_path_simp = \n\n";
    }
};

fs::path case_root()
{
    static const fs::path root = [] {
        // A memory file system where there is one: the runs flush their file
        // system, and /tmp is a disk shared with builds.
        std::error_code ec;
        fs::path base = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm")
                                                                                           : fs::temp_directory_path();
        // What a killed run of this program left there goes first.
        const std::string prefix = "cliptessa-random-";
        for (const auto& e : fs::directory_iterator(base, ec)) {
            const std::string n = e.path().filename().string();
            if (n.rfind(prefix, 0) != 0) continue;
            const long pid = std::strtol(n.c_str() + prefix.size(), nullptr, 10);
            std::error_code rm;
            if (pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH) fs::remove_all(e.path(), rm);
        }
        return base;
    }();
    return root;
}

struct Options {
    bool keep = false, verbose = false;
};

// Whether the draft's questions, answered as the case says, let it be published.
struct Expect {
    bool published = false;
    bool asked_abort = false;
    Answer media = Answer::None;  // the answer the media folder's question gets (for all included)
};

class CaseRun {
public:
    CaseRun(const CaseDraw& s, const Options& o) : s_(s), o_(o) {}
    std::optional<Failure> run();

private:
    void fail(const std::string& kind, const std::string& text)
    {
        if (!failure_) failure_ = Failure{kind, text};
    }
    std::string path_of(const DraftDraw& d, const Media& m) const;
    void build_a();
    void build_media(const DraftDraw& d, const Media& m, int& link_id);
    void build_draft_extras(const DraftDraw& d);
    void build_b();
    std::string content_json(const DraftDraw& d) const;
    std::string meta_json(const DraftDraw& d) const;
    void check_json(const DraftDraw& d, const fs::path& a_file, const fs::path& b_file,
                    const std::vector<clip::Skipped>& skipped);
    void check_import(const clip::RunResult* result, bool threw, const std::string& error, ScriptedReporter& rb);
    bool run_import(clip::RunResult& result, std::string& error, ScriptedReporter& rb);
    bool pack_on_a();
    void check_pack();
    void read_packages();
    void import_on_b();
    void check_outcome();
    void check_untouched();
    void check_published(std::size_t draft);
    void check_folding(const DraftDraw& d);
    std::optional<Failure> mount_small_disk(const std::vector<std::map<std::string, std::string>>& metas);

    const CaseDraw& s_;
    const Options& o_;
    std::optional<Failure> failure_;
    fs::path base_, carry_, media_dir_;
    std::optional<Machine> a_, b_;
    std::map<std::string, PathInfo> info_;  // A's path strings
    std::vector<std::string> inside_links_;
    std::map<std::string, std::string> a_before_, b_before_, pkg_before_;
    std::map<std::string, std::map<std::string, std::string>> b_draft_before_, b_media_before_;
    std::vector<std::string> packages_;
    clip::RunResult pack_result_;
    ScriptedReporter ra_, rb_;
    std::vector<std::map<std::string, std::string>> metas_;  // per package: what its meta holds
    std::vector<bool> has_meta_;
    clip::RunResult result_;
    std::string error_;  // why the import threw; "abort" for the answer abort
    bool ran_ = false;   // the import returned
    std::vector<Expect> expect_;
    std::set<std::string> made_;  // the drafts the import published
public:
    bool mounted_ = false;
};

// The media folder becomes a small memory file system of its own (in the
// namespace that in_small_disk made), holding what it held before: with
// room for the package's media, or with a third of the room they need.
std::optional<Failure> CaseRun::mount_small_disk(const std::vector<std::map<std::string, std::string>>& metas)
{
    auto pages = [](std::size_t bytes) { return (bytes + 4095) / 4096; };
    std::size_t need = 0, have = 0;
    for (const auto& m : metas)
        for (const auto& [k, v] : m) need += pages(v.size());
    if (s_.zip)  // unpacked beside the media first: the draft too
        for (const auto& d : s_.drafts)
            for (const auto& [k, v] : files_of(a_->root / d.name)) need += pages(v.size());
    for (const auto& [k, v] : files_of(media_dir_)) have += pages(v.size());
    const std::size_t size = s_.disk == Disk::Ample ? have + need * 2 + 256 : have + 2 + need / 3;
    const fs::path aside = base_ / "media aside";
    std::error_code ec;
    fs::rename(media_dir_, aside, ec);
    if (ec) return Failure{"harness", "cannot set the media folder aside: " + ec.message()};
    fs::create_directories(media_dir_);
    const std::string opts = "size=" + std::to_string(size * 4096) + ",mode=0755";
    if (::mount("tmpfs", media_dir_.c_str(), "tmpfs", 0, opts.c_str()) != 0)
        return Failure{"harness", std::string("cannot mount a small file system: ") + std::strerror(errno)};
    mounted_ = true;
    fs::copy(aside, media_dir_, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) return Failure{"harness", "cannot fill the small file system: " + ec.message()};
    fs::remove_all(aside, ec);
    return std::nullopt;
}

std::string CaseRun::path_of(const DraftDraw& d, const Media& m) const
{
    const std::string sub = m.folder.empty() ? m.name : m.folder + "/" + m.name;
    switch (m.where) {
    case Where::Own: return slash(a_->base / "Videos") + "/" + sub;
    case Where::Draft: return slash(a_->root) + "/" + d.name + "/" + sub;
    case Where::Cache: return slash(a_->cache) + "/" + sub;
    case Where::DraftRoot: return slash(a_->root) + "/" + sub;
    case Where::Resources: return slash(a_->resources) + "/" + sub;
    case Where::Relative: return "Videos/" + sub;
    case Where::Windows: {
        std::string w = "C:\\Users\\old\\Videos\\" + sub;
        std::replace(w.begin(), w.end(), '/', '\\');
        return w;
    }
    }
    return {};
}

std::string editor_mapping(const std::string& p, const Machine& a, const Machine& b)
{
    // The Draft root and the Cache folder are not inside each other here.
    for (const auto& [from, to] : {std::pair{a.root, b.root}, {a.cache, b.cache}, {a.resources, b.resources}})
        if (starts_with_path(p, from.string())) return to.string() + p.substr(from.string().size());
    return {};
}

// One media entry on A, as its draw says, and what its path names there.
void CaseRun::build_media(const DraftDraw& d, const Media& m, int& link_id)
{
    const Machine& a = *a_;
    const fs::path draft = a.root / d.name;
    const std::string p = path_of(d, m);
    PathInfo pi{m.kind == Kind::Font ? PathInfo::Font : m.kind == Kind::Voice ? PathInfo::Voice : PathInfo::Media,
                std::nullopt, false, {}, d.name};
    const fs::path fp = m.where == Where::Relative ? a.base / "here" / p : fs::path(p);
    const std::string data = bytes_of(s_.seed, m.content, m.size);
    auto write_content = [&](const fs::path& f) {
        if (m.size < 0) write_sparse(f, m.content);
        else write_bytes(f, data);
    };
    std::error_code ec;
    if (m.kind == Kind::Voice) {
        // The clip lies in the draft's textReading whatever its stored path says.
        const fs::path f = draft / "textReading" / m.name;
        if (!fs::exists(fs::symlink_status(f, ec))) write_content(f);
        if (m.where == Where::Draft) pi.bytes = read_regular(f.string());
        pi.missing = m.where != Where::Draft;
    } else if (m.where == Where::Relative) {
        write_content(fp);  // found only by one who looks in the current folder
        pi.missing = true;
    } else if (m.where == Where::Windows) {
        pi.missing = true;
    } else {
        // An earlier entry of the same path decides what is there.
        const bool taken = fs::exists(fs::symlink_status(fp, ec));
        if (!taken && m.exists != Exists::Missing && m.exists != Exists::Folder) fs::create_directories(fp.parent_path());
        switch (taken ? Exists::Missing : m.exists) {
        case Exists::File: write_content(fp); break;
        case Exists::Missing: break;
        case Exists::LinkFile: {
            const fs::path t = a.base / "linked" / std::to_string(link_id++);
            write_content(t);
            fs::create_symlink(t, fp, ec);
            break;
        }
        case Exists::LinkDangling: fs::create_symlink(a.base / "nowhere" / std::to_string(link_id++), fp, ec); break;
        case Exists::LinkFolder: {
            const fs::path t = a.base / "linked dirs" / std::to_string(m.content);
            write_bytes(t / "inside.mp4", "in a linked folder");
            fs::create_symlink(t, fp, ec);
            break;
        }
        case Exists::Folder: write_bytes(fp / "inside.mp4", "in a folder"); break;
        }
        pi.bytes = read_regular(p);
        pi.missing = !fs::exists(fs::symlink_status(fp, ec));
        // The editor's own font: installed on both machines.
        if (m.where == Where::Resources && pi.bytes) write_bytes(fs::path(editor_mapping(p, a, *b_)), *pi.bytes);
    }
    pi.editor_mapped = m.where == Where::Relative || m.where == Where::Windows ? std::string() : editor_mapping(p, a, *b_);
    info_[p] = pi;
}

// What else a draft folder holds: a cover, a timeline, and what the draw adds.
void CaseRun::build_draft_extras(const DraftDraw& d)
{
    const Machine& a = *a_;
    const fs::path draft = a.root / d.name;
    write_bytes(draft / "cover.jpg", bytes_of(s_.seed, 10000, 300));
    write_bytes(draft / "Timelines" / "project.json", "{\"t\":1}");
    if (d.deep) {
        fs::path deep = draft;
        for (int i = 0; i < 24; ++i) deep /= "level " + std::to_string(i);
        write_bytes(deep / "deep.txt", "deep");
    }
    if (d.empty_file) write_bytes(draft / "empty.dat", "");
    if (d.temp_named_file) write_bytes(draft / ".cliptessa-1-0123456789abcdef.draft", "the user's own file");
    if (d.sparse_file) write_sparse(draft / "sparse.bin", 99);
    std::error_code ec;
    if (d.link_file_inside) {
        write_bytes(a.base / "outside" / "secret.txt", "not part of the draft");
        fs::create_symlink(a.base / "outside" / "secret.txt", draft / "link to file", ec);
        inside_links_.push_back(d.name + "/link to file");
    }
    if (d.link_folder_inside) {
        write_bytes(a.base / "outside dir" / "private.txt", "not part of the draft either");
        fs::create_symlink(a.base / "outside dir", draft / "link to folder", ec);
        inside_links_.push_back(d.name + "/link to folder");
    }
}

void CaseRun::build_a()
{
    const Machine& a = *a_;
    int link_id = 0;  // each link its own target, over all drafts
    for (const auto& d : s_.drafts) {
        const fs::path draft = a.root / d.name;
        fs::create_directories(draft);
        const std::string draft_s = slash(draft);
        info_[draft_s] = {PathInfo::Self, std::nullopt, false, {}, d.name};
        const std::string effect = slash(a.resources) + "/effects/12";
        info_[effect] = {PathInfo::Editor, std::nullopt, false, editor_mapping(effect, a, *b_), d.name};
        const std::string thumb = slash(a.cache) + "/thumbs/" + d.name + ".jpg";
        info_[thumb] = {PathInfo::Editor, std::nullopt, false, editor_mapping(thumb, a, *b_), d.name};
        for (const auto& m : d.media) build_media(d, m, link_id);
        build_draft_extras(d);
        write_bytes(draft / "draft_content.json", content_json(d));
        write_bytes(draft / "draft_meta_info.json", meta_json(d));
        write_bytes(draft / "draft_agency_config.json", "{\"draft_path\":" + json_string(draft_s, s_.escape) +
                                                            ",\"is_cloud\":false,\"note\":\"day 1, A/B\"}");
    }
    // The user's own files beside, and the folder the pack is started in.
    write_bytes(a.desktop / "todo.txt", "a desktop file");
    fs::create_directories(a.base / "here");
    write_bytes(a.base / "Videos" / "unrelated.mp4", "not in any draft");
}

std::string CaseRun::content_json(const DraftDraw& d) const
{
    const int e = s_.escape;
    std::string videos, audios, texts;
    int n = 0;
    for (const auto& m : d.media) {
        const std::string p = json_string(path_of(d, m), e);
        for (int rep = 0; rep < (m.twice ? 2 : 1); ++rep) {
            const std::string id = json_string("id-" + std::to_string(n++), e);
            if (m.kind == Kind::Video)
                videos += std::string(videos.empty() ? "" : ",") + "{\"id\":" + id + ",\"path\":" + p +
                          ",\"material_name\":" + json_string(m.name, e) + "}";
            else if (m.kind == Kind::Audio)
                audios += std::string(audios.empty() ? "" : ",") + "{\"id\":" + id + ",\"type\":\"music\",\"path\":" + p + "}";
            else if (m.kind == Kind::Voice)
                audios += std::string(audios.empty() ? "" : ",") + "{\"id\":" + id +
                          ",\"type\":\"text_to_audio\",\"name\":\"hello\",\"tone_type\":\"soft\",\"path\":" + p + "}";
            else
                texts += std::string(texts.empty() ? "" : ",") + "{\"id\":" + id + ",\"font_path\":" + p +
                         ",\"content\":\"<font>day 1</font>\"}";
        }
    }
    const std::string draft_s = slash(a_->root / d.name);
    return "{\"id\":\"D-1\",\"draft_path\":" + json_string(draft_s, e) + ",\"materials\":{\"videos\":[" + videos +
           "],\"audios\":[" + audios + "],\"texts\":[" + texts + "],\"effects\":[{\"path\":" +
           json_string(slash(a_->resources) + "/effects/12", e) + "}],\"thumb\":" +
           json_string(slash(a_->cache) + "/thumbs/" + d.name + ".jpg", e) +
           "},\"link\":\"https://example.org/x\",\"note\":" + json_string("Caf\xC3\xA9, day 1", e) + "}";
}

std::string CaseRun::meta_json(const DraftDraw& d) const
{
    const int e = s_.escape;
    std::string value;
    for (const auto& m : d.media) {
        if (m.kind == Kind::Font || m.kind == Kind::Voice) continue;
        for (int rep = 0; rep < (m.twice ? 2 : 1); ++rep)
            value += std::string(value.empty() ? "" : ",") + "{\"file_Path\":" + json_string(path_of(d, m), e) +
                     ",\"extra_info\":" + json_string(m.name, e) + "}";
    }
    return "{\"draft_name\":" + json_string(d.name, e) + ",\"draft_fold_path\":" +
           json_string(slash(a_->root / d.name), e) + ",\"draft_materials\":[{\"type\":0,\"value\":[" + value +
           "]},{\"type\":1,\"value\":[]}]}";
}

void CaseRun::build_b()
{
    const Machine& b = *b_;
    media_dir_ = s_.media_in_cache ? b.cache / "metas" : b.base / "Imported media";
    fs::create_directories(media_dir_);
    write_bytes(b.desktop / "mine.txt", "the user's own");
    write_bytes(b.base / "Videos" / "Trip" / "a.mp4", "the user's own Trip");
    for (const auto& d : s_.drafts) {
        if (d.draft_answer != Answer::None) {
            const fs::path t = b.root / d.name;
            write_bytes(t / "draft_content.json", "{\"old\":true}");
            write_bytes(t / "draft_meta_info.json", "{\"draft_materials\":[{\"value\":[]}]}");
            write_bytes(t / "draft_agency_config.json", "{}");
            write_bytes(t / "user notes.txt", "kept by the user");
        }
        if (d.media_answer != Answer::None) {
            const fs::path t = media_dir_ / d.name;
            write_bytes(t / "user clip.mp4", "the user's clip");
            // One of the package's names, with the user's bytes.
            for (const auto& m : d.media)
                if (m.kind != Kind::Voice && clip::transfer::name_travels(m.name)) {
                    write_bytes(t / m.name, "the user's " + m.name);
                    break;
                }
        }
    }
}

bool CaseRun::run_import(clip::RunResult& result, std::string& error, ScriptedReporter& rb)
{
    clip::PathManager store_b(b_->workdir, b_->desktop.string());
    clip::transfer::ImportOptions io;
    io.media_dir = media_dir_.string();
    io.group = clip::transfer::scan_for_drafts(carry_.string(), store_b.list(clip::kDraftRoots));
    set_folding(io, s_.folding_target);
    if (io.group.size() != s_.drafts.size()) {
        fail("scan", "the scan of the export folder found " + std::to_string(io.group.size()) + " packages, not " +
                         std::to_string(s_.drafts.size()));
        return false;
    }
    // The scan lists them in the reverse of the walk: import in the case's order.
    std::vector<std::string> ordered;
    for (const auto& d : s_.drafts)
        for (const auto& g : io.group)
            if (fs::path(g).filename().string() == d.name ||
                (s_.zip && g == packages_[std::size_t(&d - s_.drafts.data())]))
                ordered.push_back(g);
    if (ordered.size() == io.group.size()) io.group = ordered;
    try {
        result = clip::transfer::import_drafts(store_b, io, rb);
        return true;
    } catch (const Abort&) {
        error = "abort";
    } catch (const clip::OperationError& e) {
        error = e.file() + ": " + e.cause();
    } catch (const std::exception& e) {
        error = std::string("exception: ") + e.what();
    }
    return false;
}


std::vector<Expect> expected_outcome(const CaseDraw& s, const std::vector<bool>& has_meta)
{
    std::vector<Expect> out;
    std::optional<Answer> draft_all, media_all;
    bool stopped = false;
    for (std::size_t i = 0; i < s.drafts.size(); ++i) {
        const DraftDraw& d = s.drafts[i];
        Expect e;
        if (stopped) {
            out.push_back(e);
            continue;
        }
        Answer a = Answer::None;
        if (d.draft_answer != Answer::None) {
            a = draft_all ? *draft_all : d.draft_answer;
            if (!draft_all && d.for_all && a != Answer::Abort) draft_all = a;
        }
        if (a == Answer::Abort) {
            e.asked_abort = true;
            stopped = true;
            out.push_back(e);
            continue;
        }
        if (a == Answer::Skip || a == Answer::Cancel) {
            out.push_back(e);
            continue;
        }
        Answer m = Answer::None;
        if (d.media_answer != Answer::None && has_meta[i]) {
            m = media_all ? *media_all : d.media_answer;
            if (!media_all && d.for_all && m != Answer::Abort) media_all = m;
        }
        if (m == Answer::Abort) {
            e.asked_abort = true;
            stopped = true;
            out.push_back(e);
            continue;
        }
        e.published = !(m == Answer::Skip || m == Answer::Cancel);
        e.media = m;
        out.push_back(e);
    }
    return out;
}

void CaseRun::check_json(const DraftDraw& d, const fs::path& a_file, const fs::path& b_file,
                         const std::vector<clip::Skipped>& skipped)
{
    simdjson::dom::parser pa, pb;
    simdjson::dom::element ea, eb;
    const std::string ta = *read_regular(a_file.string());
    auto tb_opt = read_regular(b_file.string());
    if (!tb_opt) return fail("draft-tree", "the imported draft lacks " + b_file.filename().string());
    const std::string tb = *tb_opt;
    if (pa.parse(ta).get(ea)) return fail("harness", "cannot parse " + a_file.string());
    if (pb.parse(tb).get(eb))
        return fail("json", "the imported " + b_file.filename().string() + " is no valid JSON:\n      " + tb.substr(0, 300));
    const std::string b_draft = slash(b_->root / d.name);
    auto reported = [&](const std::string& x) {
        for (const auto& k : skipped)
            if (k.path == x) return true;
        return false;
    };
    std::function<void(simdjson::dom::element, simdjson::dom::element, const std::string&)> walk =
        [&](simdjson::dom::element x, simdjson::dom::element y, const std::string& where) {
            if (failure_) return;
            if (x.type() != y.type()) return fail("json", where + ": the JSON's shape changed");
            if (x.is_object()) {
                auto ox = x.get_object().value(), oy = y.get_object().value();
                auto ix = ox.begin(), iy = oy.begin();
                for (; ix != ox.end() && iy != oy.end(); ++ix, ++iy) {
                    if ((*ix).key != (*iy).key) return fail("json", where + ": a key changed");
                    walk((*ix).value, (*iy).value, where + "." + std::string((*ix).key));
                }
                if ((ix == ox.end()) != (iy == oy.end())) return fail("json", where + ": members added or lost");
            } else if (x.is_array()) {
                auto ax = x.get_array().value(), ay = y.get_array().value();
                if (ax.size() != ay.size()) return fail("json", where + ": an array changed its length");
                for (std::size_t i = 0; i < ax.size(); ++i)
                    walk(ax.at(i).value(), ay.at(i).value(), where + "[" + std::to_string(i) + "]");
            } else if (x.is_string()) {
                const std::string sa(x.get_string().value()), sb(y.get_string().value());
                auto it = info_.find(sa);
                const std::string at = b_file.filename().string() + " " + where;
                if (it == info_.end()) {
                    if (sa != sb) fail("plain-text", at + ": text that is no path changed: " + shown(sa) + " -> " + shown(sb));
                    return;
                }
                const PathInfo& pi = it->second;
                if (pi.cls == PathInfo::Self) {
                    if (sb != b_draft)
                        fail("self-path", at + ": the draft's own path " + shown(sa) + " became " + shown(sb) +
                                              ", not the imported draft " + shown(b_draft));
                    return;
                }
                if (pi.cls == PathInfo::Editor) {
                    if (sb != pi.editor_mapped)
                        fail("editor-path", at + ": the editor path " + shown(sa) + " became " + shown(sb) + ", not " +
                                                shown(pi.editor_mapped));
                    return;
                }
                const std::string what = pi.cls == PathInfo::Font ? "font" : pi.cls == PathInfo::Voice ? "voice clip" : "media";
                if (pi.bytes) {
                    const auto now = read_regular(sb);
                    const bool away = starts_with_path(sb, a_->base.string()) || starts_with_path(sb, carry_.string()) ||
                                      !starts_with_path(sb, b_->base.string());
                    if (!now || away)
                        fail("file-lost", at + ": the " + what + " " + shown(sa) + " (a file on A) became " + shown(sb) +
                                              (away ? ", which is no path of machine B" : ", which names no file on B"));
                    else if (*now != *pi.bytes)
                        fail("wrong-bytes", at + ": the " + what + " " + shown(sa) + " became " + shown(sb) +
                                                ", which holds other bytes (" + std::to_string(now->size()) + " B, not " +
                                                std::to_string(pi.bytes->size()) + " B)");
                    return;
                }
                // No file on A.
                if (pi.cls == PathInfo::Voice) {
                    if (sb != sa) fail("missing-rewritten", at + ": the voice clip's placeholder " + shown(sa) + " became " + shown(sb));
                    return;
                }
                if (read_regular(sb) && sb != sa)
                    return fail("missing-rewritten", at + ": the " + what + " " + shown(sa) +
                                                         " named no file on A but now names a file on B: " + shown(sb));
                if (pi.missing && sb != sa && sb != pi.editor_mapped)
                    return fail("missing-rewritten", at + ": the missing " + what + " " + shown(sa) +
                                                         " was rewritten to " + shown(sb));
                if (!reported(sa) && !reported(sb))
                    fail("not-reported", at + ": the " + what + " " + shown(sa) +
                                             " named no file on A, and the import does not name it among the missing (now " +
                                             shown(sb) + ")");
            }
        };
    walk(ea, eb, "");
}

// What differs between two trees of files, for a person.
std::string files_diff(const std::map<std::string, std::string>& want, const std::map<std::string, std::string>& got)
{
    std::string diff;
    for (const auto& [k, v] : want)
        if (!got.count(k)) diff += "\n      missing: " + k;
        else if (got.at(k) != v) diff += "\n      other bytes: " + k;
    for (const auto& [k, v] : got)
        if (!want.count(k)) diff += "\n      extra: " + k;
    return diff;
}

const char* const kDraftFiles[] = {"draft_agency_config.json", "draft_content.json", "draft_meta_info.json"};
const std::set<std::string> kOwnSettings{"work/config.ini", "work/.config.ini.lock"};

std::optional<Failure> CaseRun::run()
{
    base_ = case_root() / ("cliptessa-random-" + std::to_string(::getpid()) + "-" + std::to_string(s_.seed));
    std::error_code ec;
    fs::remove_all(base_, ec);
    fs::create_directories(base_);
    const fs::path old_cwd = fs::current_path();
    struct Cleanup {
        CaseRun& run;
        const fs::path& cwd;
        bool keep;
        ~Cleanup()
        {
            std::error_code e;
            fs::current_path(cwd, e);
            if (run.mounted_) ::umount2(run.media_dir_.c_str(), MNT_DETACH);
            if (!keep) fs::remove_all(run.base_, e);
        }
    } cleanup{*this, old_cwd, o_.keep};
    try {
        a_.emplace(base_ / "A");
        b_.emplace(base_ / "B");
        carry_ = base_ / "carry";
        fs::create_directories(carry_);
        build_a();
        build_b();
    } catch (const std::exception& e) {
        return Failure{"harness", std::string("building the case: ") + e.what()};
    }
    a_before_ = snapshot(a_->base, kOwnSettings);
    b_before_ = snapshot(b_->base, kOwnSettings);
    for (const auto& d : s_.drafts) {
        b_draft_before_[d.name] = files_of(b_->root / d.name);
        b_media_before_[d.name] = files_of(media_dir_ / d.name);
    }

    if (!pack_on_a() || failure_) return failure_;
    check_pack();
    if (failure_) return failure_;
    read_packages();
    if (failure_) return failure_;
    if (s_.disk != Disk::Plenty)
        if (auto f = mount_small_disk(metas_)) return f;
    import_on_b();
    if (failure_) return failure_;
    check_outcome();
    check_untouched();
    for (std::size_t i = 0; i < s_.drafts.size() && !failure_; ++i)
        if (made_.count(slash(b_->root / s_.drafts[i].name))) check_published(i);
    if (o_.verbose) {
        std::fprintf(stderr, "seed %llu: pack status %s, import status %s, %zu questions, error %s\n",
                     static_cast<unsigned long long>(s_.seed), ra_.last_status().c_str(), rb_.last_status().c_str(),
                     rb_.conflicts.size(), error_.c_str());
        for (const auto& b : rb_.boxes) std::fprintf(stderr, "  box %s: %s\n", b.title.c_str(), b.text.c_str());
        for (const auto& u : result_.unfinished) std::fprintf(stderr, "  unfinished: %s\n", u.c_str());
    }
    return failure_;
}

// The pack, in a current folder that holds what the relative paths name
// (they must not find it). False when the case ends with the pack: a name
// inside a draft that cannot travel is refused, naming it, and nothing else
// is checked then.
bool CaseRun::pack_on_a()
{
    std::string refused;
    for (const auto& d : s_.drafts)
        for (const auto& m : d.media) {
            // A voice clip lies in the draft's textReading whatever its stored path says.
            if ((m.where != Where::Draft && m.kind != Kind::Voice) || m.exists == Exists::Missing || !refused.empty())
                continue;
            const std::string rel = m.kind == Kind::Voice ? "textReading/" + m.name
                                    : m.folder.empty()    ? m.name
                                                          : m.folder + "/" + m.name;
            for (std::size_t a = 0, b; a <= rel.size() && refused.empty(); a = b + 1) {
                b = std::min(rel.find('/', a), rel.size());
                if (!clip::transfer::name_travels(rel.substr(a, b - a))) refused = rel.substr(a, b - a);
            }
        }
    fs::current_path(a_->base / "here");
    struct Back {
        const fs::path& to;
        ~Back()
        {
            std::error_code e;
            fs::current_path(to, e);
        }
    } back{base_};
    clip::PathManager store_a(a_->workdir, a_->desktop.string());
    clip::transfer::PackOptions po;
    po.export_dir = carry_.string();
    for (const auto& d : s_.drafts) po.group.push_back(slash(a_->root / d.name));
    po.zip = s_.zip;
    try {
        pack_result_ = clip::transfer::pack_drafts(store_a, po, ra_);
    } catch (const clip::OperationError& e) {
        const std::string text = e.file() + ": " + e.cause();
        if (refused.empty()) fail("pack-failed", "the pack failed: " + text);
        else if (text.find(refused) == std::string::npos)
            fail("pack-refusal", "the pack's refusal does not name " + shown(refused) + ": " + text);
        else if (!fs::is_empty(carry_)) fail("leftover", "a refused pack left something in the export folder");
        else if (auto now = snapshot(a_->base, kOwnSettings); now != a_before_)
            fail("outside-changed", "the pack changed machine A's files:" + tree_diff(a_before_, now));
        return false;
    } catch (const std::exception& e) {
        fail("pack-failed", std::string("the pack failed: ") + e.what());
        return false;
    }
    packages_ = pack_result_.paths;
    if (!refused.empty())
        fail("name-cannot-travel", "the pack accepted the name " + shown(refused) +
                                       " inside the draft, a name that Windows or a zip does not keep");
    return true;
}

void CaseRun::check_pack()
{
    if (packages_.size() != s_.drafts.size() || !pack_result_.complete())
        fail("pack-result", "the pack made " + std::to_string(packages_.size()) + " of " + std::to_string(s_.drafts.size()) +
                                " packages (unfinished: " + std::to_string(pack_result_.unfinished.size()) + ")");
    if (ra_.last_status() != "草稿打包完毕！") fail("status", "the pack ended with the status " + shown(ra_.last_status()));
    if (!ra_.conflicts.empty()) fail("pack-question", "the pack asked " + ra_.conflicts[0].target);
    // Only the packages are in the export folder.
    std::set<std::string> want;
    for (const auto& p : packages_) want.insert(fs::path(p).filename().string());
    for (const auto& e : fs::directory_iterator(carry_))
        if (!want.count(e.path().filename().string()))
            fail("leftover", "the export folder holds " + shown(e.path().filename().string()) + " besides the packages");
    // Every entry that names no file on A, and every link inside a draft, is named by the pack.
    auto pack_named = [&](const std::string& x) {
        for (const auto& k : pack_result_.skipped)
            if (k.path == x || (x.size() < k.path.size() && k.path.compare(k.path.size() - x.size(), x.size(), x) == 0 &&
                                k.path[k.path.size() - x.size() - 1] == '/'))
                return true;
        return false;
    };
    for (const auto& d : s_.drafts)
        for (const auto& m : d.media) {
            const std::string p = path_of(d, m);
            const PathInfo& pi = info_[p];
            if (pi.cls == PathInfo::Voice || pi.bytes) continue;
            if (!pack_named(p))
                fail("not-reported", "the pack does not name " + shown(p) + " (" + exists_text(m.exists) +
                                         (m.where == Where::Relative ? ", relative" : "") + ") as left out");
        }
    for (const auto& l : inside_links_)
        if (!pack_named(l)) fail("not-reported", "the pack does not name the link " + shown(l) + " inside the draft");
    if (auto now = snapshot(a_->base, kOwnSettings); now != a_before_)
        fail("outside-changed", "the pack changed machine A's files:" + tree_diff(a_before_, now));
}

// What each package carries in meta, read from the package itself, and
// whether every name in it is one that every system keeps as it is.
void CaseRun::read_packages()
{
    pkg_before_ = snapshot(carry_);
    auto names_travel = [&](const std::string& folder) {
        std::error_code e2;
        for (auto it = fs::recursive_directory_iterator(folder, e2); !e2 && it != fs::recursive_directory_iterator();
             it.increment(e2)) {
            if (!clip::transfer::name_travels(it->path().filename().string()))
                fail("name-cannot-travel", "the package holds " + shown(fs::relative(it->path(), folder).string()) +
                                               ", a name that Windows or a zip does not keep");
        }
    };
    for (const auto& p : packages_) {
        std::string folder = p;
        const fs::path scratch = base_ / "scratch";
        if (s_.zip) {
            ScriptedReporter rz;
            fs::create_directories(scratch);
            try {
                folder = clip::transfer::unpack_package(p, scratch.string(), rz);
            } catch (const std::exception& e) {
                return fail("zip", std::string("the package's archive does not unpack: ") + e.what());
            }
        }
        metas_.push_back(files_of(fs::path(folder) / "meta"));
        has_meta_.push_back(fs::is_directory(fs::path(folder) / "meta"));
        names_travel(folder);
        std::error_code ec;
        if (s_.zip) fs::remove_all(scratch, ec);
    }
}

void CaseRun::import_on_b()
{
    for (const auto& d : s_.drafts) {
        if (d.draft_answer != Answer::None) rb_.by_target[slash(b_->root / d.name)] = {d.draft_answer, d.for_all};
        if (d.media_answer != Answer::None) rb_.by_target[slash(media_dir_ / d.name)] = {d.media_answer, d.for_all};
    }
    // Machine A is out of reach while B imports: a path left pointing there names nothing.
    const fs::path a_away = base_ / "A away";
    fs::rename(a_->base, a_away);
    ran_ = run_import(result_, error_, rb_);
    fs::rename(a_away, a_->base);
    expect_ = expected_outcome(s_, has_meta_);
    // What the run published: its result, or what it said it made before it failed.
    made_.insert(result_.paths.begin(), result_.paths.end());
    if (!ran_) made_.insert(rb_.made.begin(), rb_.made.end());
    if (ran_ && std::set<std::string>(rb_.made.begin(), rb_.made.end()) != made_)
        fail("status", "the drafts the import told as made are not those in its result");
    if (ran_ && rb_.told_skipped.size() != result_.skipped.size())
        fail("status", "the import told " + std::to_string(rb_.told_skipped.size()) +
                           " entries as left out, its result lists " + std::to_string(result_.skipped.size()));
}

// The exception, the drafts published and the final status agree with the answers given.
// Two names of one folder of the draft on A that a folding target takes for one.
std::optional<std::pair<std::string, std::string>> twins_in(const fs::path& draft)
{
    std::map<std::string, std::string> seen;  // parent + fold -> name
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(draft, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), draft).string();
        const std::string key = it->path().parent_path().string() + "/" + fold_for_target(it->path().filename().string());
        if (auto [pos, fresh] = seen.emplace(key, rel); !fresh) return std::pair{pos->second, rel};
    }
    return std::nullopt;
}

void CaseRun::check_outcome()
{
    const bool expect_abort = std::any_of(expect_.begin(), expect_.end(), [](const Expect& e) { return e.asked_abort; });
    // On a target that folds names, a draft holding twins is refused.
    bool expect_refusal = false;
    for (const auto& d : s_.drafts)
        if (s_.folding_target && twins_in(a_->root / d.name)) expect_refusal = true;
    if (!ran_ && !(expect_abort && error_ == "abort") && s_.disk != Disk::Short && !expect_refusal)
        fail("import-failed", "the import failed: " + error_);
    if (ran_ && expect_abort) fail("status", "the answer abort did not end the import");
    bool all = true;
    for (std::size_t i = 0; i < s_.drafts.size(); ++i) {
        const DraftDraw& d = s_.drafts[i];
        const bool published = made_.count(slash(b_->root / d.name)) > 0;
        bool want = expect_[i].published;
        if (s_.folding_target)
            if (const auto t = twins_in(a_->root / d.name)) {
                if (published)
                    fail("fold-clash", "the draft " + shown(d.name) + " holds " + shown(t->first) + " and " + shown(t->second) +
                                           ", one name on a target that folds names, and was imported onto such a target");
                want = false;
            }
        // A run that failed for want of space: what it published is checked like any output.
        if (published != want && !(s_.disk == Disk::Short && !ran_))
            fail(want ? "not-published" : "published-after-skip",
                 "draft " + shown(d.name) +
                     (want ? " was not imported, though nothing stopped it"
                           : " is listed as imported, though its answers (draft: " + std::string(answer_text(d.draft_answer)) +
                                 ", media folder: " + answer_text(d.media_answer) + ") say it must not be"));
        if (!published) all = false;
    }
    const std::string last = rb_.last_status();
    if (!ran_ && last == "导入完成！") fail("status", "a failed import ended with the status " + shown(last));
    if (ran_ && all && (last != "导入完成！" || !result_.complete()))
        fail("status", "an import of every draft ended with the status " + shown(last));
    if (ran_ && !all && (last == "导入完成！" || result_.complete()))
        fail("status", "an import that left a draft out ended with the status " + shown(last));
}

// Nothing changed but the published outputs, and no temporary name is left.
void CaseRun::check_untouched()
{
    std::set<std::string> skip = kOwnSettings;
    const fs::path media_rel = fs::relative(media_dir_, b_->base);
    for (const auto& d : s_.drafts) {
        if (!made_.count(slash(b_->root / d.name))) continue;
        skip.insert(fs::relative(b_->root / d.name, b_->base).string());
        skip.insert((media_rel / d.name).string());
    }
    auto now = snapshot(b_->base, skip);
    auto before = b_before_;
    for (auto it = before.begin(); it != before.end();) {
        bool under = false;
        for (const auto& k : skip)
            if (it->first == k || it->first.rfind(k + "/", 0) == 0) under = true;
        it = under ? before.erase(it) : std::next(it);
    }
    if (now != before) fail("outside-changed", "the import changed what it does not own on B:" + tree_diff(before, now));
    if (auto p = snapshot(carry_); p != pkg_before_)
        fail("package-changed", "the import changed the package:" + tree_diff(pkg_before_, p));
    if (auto a = snapshot(a_->base, kOwnSettings); a != a_before_)
        fail("outside-changed", "the import changed machine A:" + tree_diff(a_before_, a));
    for (const fs::path& dir : {b_->root, media_dir_, carry_}) {
        std::error_code e2;
        for (auto it = fs::recursive_directory_iterator(dir, e2); !e2 && it != fs::recursive_directory_iterator();
             it.increment(e2))
            if (clip::is_temp_name(it->path().filename().string()))
                fail("leftover", "a temporary name is left: " + it->path().string());
    }
}

// A published draft: its folder arrived whole (links left out), its media
// folder holds what the package carried, its paths name the right bytes.
void CaseRun::check_published(std::size_t i)
{
    const DraftDraw& d = s_.drafts[i];
    const fs::path target = b_->root / d.name;
    auto want = files_of(a_->root / d.name);
    if (d.draft_answer != Answer::None)
        for (const auto& [k, v] : b_draft_before_[d.name]) want.emplace(k, v);
    auto got = files_of(target);
    for (const char* j : kDraftFiles) {
        want.erase(j);
        got.erase(j);
    }
    if (got != want)
        fail("draft-tree", "the imported draft " + shown(d.name) + " is not the draft that was packed:" + files_diff(want, got));
    if (has_meta_[i]) {
        // Merged, what the user had stays beside.
        auto wm = metas_[i];
        if (expect_[i].media == Answer::Merge)
            for (const auto& [k, v] : b_media_before_[d.name]) wm.emplace(k, v);
        auto gm = files_of(media_dir_ / d.name);
        if (gm != wm)
            fail(ran_ ? "media-folder" : "published-then-failed",
                 "the media folder of " + shown(d.name) + " is not what the package carried" +
                     (ran_ ? std::string(":") : ", yet the draft is published and the import failed (" + error_ + "):") +
                     files_diff(wm, gm));
    }
    std::vector<clip::Skipped> skipped;
    for (const auto& k : rb_.told_skipped)
        if (k.draft == d.name) skipped.push_back(k);
    for (const char* j : kDraftFiles) check_json(d, a_->root / d.name / j, target / j, skipped);
    if (s_.folding_target) check_folding(d);
}

// A target that folds names would take two placed names of one folder for
// one file. Only names that the import placed: one beside a user's file is
// the copy's question on such a target, which this system never asks.
void CaseRun::check_folding(const DraftDraw& d)
{
    const fs::path target = b_->root / d.name;
    for (const fs::path& top : {target, media_dir_ / d.name}) {
        const auto& users = top == target ? b_draft_before_[d.name] : b_media_before_[d.name];
        std::map<std::string, std::map<std::string, std::string>> seen;  // folder -> fold -> name
        std::error_code e2;
        for (auto it = fs::recursive_directory_iterator(top, e2); !e2 && it != fs::recursive_directory_iterator();
             it.increment(e2)) {
            const std::string n = it->path().filename().string();
            if (users.count(fs::relative(it->path(), top).string())) continue;
            auto [pos, fresh] = seen[it->path().parent_path().string()].emplace(fold_for_target(n), n);
            if (!fresh)
                fail("fold-clash", "on a target that folds names, " + shown(pos->second) + " and " + shown(n) + " in " +
                                       fs::relative(it->path().parent_path(), b_->base).string() + " would be one file");
        }
    }
}

// ---------------------------------------------------------------- shrinking

std::vector<CaseDraw> smaller(const CaseDraw& s)
{
    std::vector<CaseDraw> out;
    auto push = [&](auto&& change) {
        CaseDraw t = s;
        if (change(t)) out.push_back(std::move(t));
    };
    for (std::size_t d = 0; d < s.drafts.size() && s.drafts.size() > 1; ++d)
        push([&](CaseDraw& t) { t.drafts.erase(t.drafts.begin() + std::ptrdiff_t(d)); return true; });
    for (std::size_t d = 0; d < s.drafts.size(); ++d)
        for (std::size_t i = 0; i < s.drafts[d].media.size(); ++i)
            push([&](CaseDraw& t) { t.drafts[d].media.erase(t.drafts[d].media.begin() + std::ptrdiff_t(i)); return true; });
    push([](CaseDraw& t) { return std::exchange(t.zip, false); });
    push([](CaseDraw& t) { return std::exchange(t.escape, 0) != 0; });
    push([](CaseDraw& t) { return std::exchange(t.folding_target, false); });
    push([](CaseDraw& t) { return !std::exchange(t.media_in_cache, true); });
    push([](CaseDraw& t) { return std::exchange(t.disk, Disk::Plenty) != Disk::Plenty; });
    for (std::size_t d = 0; d < s.drafts.size(); ++d) {
        push([&](CaseDraw& t) { return std::exchange(t.drafts[d].draft_answer, Answer::None) != Answer::None; });
        push([&](CaseDraw& t) { return std::exchange(t.drafts[d].media_answer, Answer::None) != Answer::None; });
        push([&](CaseDraw& t) { return std::exchange(t.drafts[d].for_all, false); });
        push([&](CaseDraw& t) { return std::exchange(t.drafts[d].link_file_inside, false); });
        push([&](CaseDraw& t) { return std::exchange(t.drafts[d].link_folder_inside, false); });
        push([&](CaseDraw& t) { return std::exchange(t.drafts[d].deep, false); });
        push([&](CaseDraw& t) { return std::exchange(t.drafts[d].empty_file, false); });
        push([&](CaseDraw& t) { return std::exchange(t.drafts[d].sparse_file, false); });
        push([&](CaseDraw& t) { return std::exchange(t.drafts[d].temp_named_file, false); });
        push([&](CaseDraw& t) { return t.drafts[d].name != "Trip" && (t.drafts[d].name = "Trip", d == 0); });
        for (std::size_t i = 0; i < s.drafts[d].media.size(); ++i) {
            push([&](CaseDraw& t) { return std::exchange(t.drafts[d].media[i].twice, false); });
            push([&](CaseDraw& t) {
                auto& m = t.drafts[d].media[i];
                return (m.size < 0 || m.size > 16) && (m.size = 16, true);
            });
            push([&](CaseDraw& t) {
                auto& m = t.drafts[d].media[i];
                if (m.folder.empty() || m.folder == "F" || m.where == Where::Resources || m.kind == Kind::Voice) return false;
                m.folder = "F";
                return true;
            });
            push([&](CaseDraw& t) {
                auto& m = t.drafts[d].media[i];
                const std::string ext = m.name.substr(std::min(m.name.size(), m.name.rfind('.')));
                const std::string shorter = "m" + ext;
                if (m.name == shorter || m.kind == Kind::Voice) return false;
                m.name = shorter;
                return true;
            });
        }
    }
    return out;
}

// ---------------------------------------------------------------- the small disk

// Runs `body` in a child process whose media folder is a small memory file
// system of its own (a user and mount namespace: no root needed). The child's
// result comes back through a pipe. nullopt when the system allows no such
// namespace (the case is then skipped).
std::optional<std::optional<Failure>> in_small_disk(const std::function<std::optional<Failure>()>& body)
{
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::close(fds[0]);
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        std::string out;
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            out = "X";
        } else {
            auto put = [](const char* f, const std::string& s) {
                std::ofstream o(f);
                o << s;
                return bool(o);
            };
            put("/proc/self/setgroups", "deny");
            put("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
            put("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
            std::optional<Failure> f = body();
            out = f ? "F" + f->kind + "\n" + f->text : "P";
        }
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += std::size_t(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string in;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) in.append(buf, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (in.empty()) return std::optional<Failure>(Failure{"crash", "the case's process ended without a word (status " + std::to_string(status) + ")"});
    if (in[0] == 'X') return std::nullopt;
    if (in[0] == 'P') return std::optional<Failure>();
    const auto nl = in.find('\n');
    return std::optional<Failure>(Failure{in.substr(1, nl - 1), in.substr(nl + 1)});
}

}  // namespace

namespace {

std::optional<Failure> run_draw(const CaseDraw& s, const Options& o);

std::optional<Failure> run_draw_plain(const CaseDraw& s, const Options& o)
{
    CaseRun run(s, o);
    try {
        return run.run();
    } catch (const std::exception& e) {
        return Failure{"harness", std::string("the check itself failed: ") + e.what()};
    }
}

std::optional<Failure> run_draw(const CaseDraw& s, const Options& o)
{
    if (s.disk == Disk::Plenty) return run_draw_plain(s, o);
    auto r = in_small_disk([&] { return run_draw_plain(s, o); });
    if (!r) return std::nullopt;  // no namespaces here: skipped
    return *r;
}

}  // namespace

namespace {

// Features leaving out the faults still open on main, and the cases that found them.
// Each runs with the CI list's mask but for its own feature.
struct OpenFault {
    std::uint64_t seed;
    const char* feature;  // the Mask flag that keeps it out of the CI list
    const char* item;     // the DESIGN item, or "new"
};
const std::vector<OpenFault> kOpenFaults = {
    // a file of the draft named like a temporary name of ours: the folder package passes it
    // over without a word (the zip keeps it, though no copy of ours carries it further)
    {18, "temp_named_draft_file", "new"},
};

// Seeds that found a fault on the code before its mend, kept: CI runs them
// with the others (most lie in its range of seeds anyway).
const std::vector<std::uint64_t> kFixedSeeds = {
    3,    // a media entry that links to a file: packed without its bytes
    17,   // a relative path: looked up in the current folder and packed
    23,   // "skip" for an existing media folder: the draft was still published
    123,  // case twins beyond ASCII (café, CAFÉ) met in one place in meta
    96,   // a nearly full disk: the draft was published before its media failed
    9,    // a draft name of 240 bytes: the pack failed at its last rename
    19,   // "v\5.wav" inside the draft: packed, though no Windows keeps it
    21,   // a missing font beside a packed clip: rewritten into the media folder
    127,  // a folder entry beside a packed clip: rewritten onto the user's own file of its name
    3,    // a clip directly in the Draft root: rewritten to B's Draft root, where it is not
    47,   // a clip directly in the draft folder: the draft's own paths went to the media folder
    11807,  // a font beside a clip in the draft folder: rewritten onto another font of its name
    37,   // a missing font inside the draft folder: not named by the pack
    18732,  // the folders "ä" and "Ä" in the draft, imported onto a target that folds names
};

constexpr std::uint64_t kCiCases = 1000;

Mask ci_mask()
{
    Mask m;
    m.temp_named_draft_file = true;
    return m;
}

struct Tally {
    int run = 0, failed = 0;
    std::map<std::string, std::vector<std::uint64_t>> by_kind;
};

bool run_one(std::uint64_t seed, const Mask& mask, const Options& o, bool shrink, Tally& t)
{
    const CaseDraw s = generate(seed, mask);
    ++t.run;
    std::optional<Failure> f = run_draw(s, o);
    if (!f) return true;
    ++t.failed;
    t.by_kind[f->kind].push_back(seed);
    std::printf("FAIL seed %llu: %s\n  %s\n  the case:\n%s", static_cast<unsigned long long>(seed), f->kind.c_str(),
                f->text.c_str(), describe(s).c_str());
    if (shrink) {
        CaseDraw best = s;
        Failure bf = *f;
        int tries = 0;
        for (bool progress = true; progress && tries < 300;) {
            progress = false;
            for (const CaseDraw& c : smaller(best)) {
                if (++tries > 300) break;
                auto g = run_draw(c, o);
                if (g && g->kind == bf.kind) {
                    best = c;
                    bf = *g;
                    progress = true;
                    break;
                }
            }
        }
        std::printf("  the smallest case found (%d tries): %s\n  %s\n%s", tries, bf.kind.c_str(), bf.text.c_str(),
                    describe(best).c_str());
    }
    std::fflush(stdout);
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    std::optional<std::uint64_t> seed;
    std::uint64_t cases = 1;
    int part = -1, parts = 1;
    bool use_mask = false, shrink = true, open_faults = false;
    std::vector<std::string> lifted;  // features of the mask let in again
    double seconds = 0;
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--seed") seed = std::stoull(next());
        else if (a == "--cases") cases = std::stoull(next());
        else if (a == "--ci-part") part = std::stoi(next());
        else if (a == "--ci-parts") parts = std::stoi(next());
        else if (a == "--ci-mask") use_mask = true;
        else if (a == "--lift") {
            lifted.push_back(next());
            use_mask = true;
            if (!mask_flag(lifted.back())) {
                std::fprintf(stderr, "no feature %s\n", lifted.back().c_str());
                return 2;
            }
        }
        else if (a == "--no-shrink") shrink = false;
        else if (a == "--open-faults") open_faults = true;
        else if (a == "--seconds") seconds = std::stod(next());
        else if (a == "--keep") o.keep = true;
        else if (a == "--verbose") o.verbose = true;
        else {
            std::fprintf(stderr,
                         "usage: %s [--ci-part K --ci-parts N] [--seed S] [--cases N] [--ci-mask] [--open-faults]\n"
                         "          [--lift FEATURE] [--seconds T] [--no-shrink] [--keep] [--verbose]\n",
                         argv[0]);
            return 2;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    Tally t;
    bool ok = true;
    if (part >= 0) {
        // The CI list: seeds 1..kCiCases and the fixed ones, this part's share.
        const Mask m = ci_mask();
        std::vector<std::uint64_t> list;
        for (std::uint64_t s = 1; s <= kCiCases; ++s) list.push_back(s);
        for (const auto f : kFixedSeeds)
            if (f > kCiCases) list.push_back(f);
        for (std::size_t i = 0; i < list.size(); ++i)
            if (int(i % std::size_t(parts)) == part) ok = run_one(list[i], m, o, shrink, t) && ok;
    } else if (open_faults) {
        for (const auto& f : kOpenFaults) {
            std::printf("open fault %s (%s), seed %llu:\n", f.item, f.feature, static_cast<unsigned long long>(f.seed));
            Mask m = ci_mask();
            m.*mask_flag(f.feature) = false;
            ok = run_one(f.seed, m, o, shrink, t) && ok;
        }
    } else {
        Mask m = use_mask ? ci_mask() : Mask{};
        for (const auto& l : lifted) m.*mask_flag(l) = false;
        const std::uint64_t first = seed.value_or(1);
        for (std::uint64_t s = first; s < first + cases; ++s) {
            ok = run_one(s, m, o, shrink, t) && ok;
            if (seconds > 0 &&
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds)
                break;
        }
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d cases, %d failed, %.1f s\n", t.run, t.failed, took);
    for (const auto& [k, seeds] : t.by_kind) {
        std::printf("  %s: %zu, seeds", k.c_str(), seeds.size());
        for (std::size_t i = 0; i < seeds.size() && i < 12; ++i) std::printf(" %llu", static_cast<unsigned long long>(seeds[i]));
        std::printf("%s\n", seeds.size() > 12 ? " ..." : "");
    }
    return ok ? 0 : 1;
}
