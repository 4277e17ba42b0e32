// The zip reader on any bytes written as a .zip: the package check and the
// unpack into a scratch media folder. Nothing appears beside the media folder
// nor, from a hostile name, at the absolute path the seeds aim at; a refused
// archive leaves nothing in the media folder; an accepted one unpacks into
// one new folder exactly its entries (names read as UTF-8 or code page 936),
// every one a plain file or a folder at a safe relative name, each file of
// its stated size; when the check names a draft, the unpack holds it.
#include "transfer/zipunpack.h"
#include "core/platform.h"
#include "fuzzsupport.h"

#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// The seeds' absolute and "../" names aim here and at the scratch's "outside".
const char* const kEscape = "/tmp/cliptessa-fuzz-escape";

bool safe_relative(const std::string& name)
{
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos || !fuzz::valid_utf8(name))
        return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    for (std::size_t a = 0, b; a <= name.size(); a = b + 1) {
        b = name.find('/', a);
        if (b == std::string::npos) b = name.size();
        const std::string_view part(name.data() + a, b - a);
        if (part.empty() || part == "." || part == "..") return false;
    }
    return true;
}

// Entry names as the reader decodes them ("/" ended for folders), with sizes.
// `strict` as the unpack opens it, else as the package check does.
std::map<std::string, zip_uint64_t> entries_of(const std::string& zip_path, bool strict)
{
    std::map<std::string, zip_uint64_t> out;
    int err = 0;
    zip_t* za = zip_open(zip_path.c_str(), ZIP_RDONLY | (strict ? ZIP_CHECKCONS : 0), &err);
    FUZZ_CHECK(za);  // the unpack opened it
    for (zip_int64_t i = 0, n = zip_get_num_entries(za, 0); i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        FUZZ_CHECK(zip_stat_index(za, zip_uint64_t(i), ZIP_FL_ENC_RAW, &st) == 0);
        std::string name = st.name;
        if (!fuzz::valid_utf8(name)) {
            std::string utf8;
            FUZZ_CHECK(clip::platform::gbk_to_utf8(name, utf8) || !strict);
            name = utf8;
        }
        out[name] = st.size;
    }
    zip_discard(za);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string base = fuzz::scratch() + "/zip";
    static const std::string zip_path = base + "/in.zip", media = base + "/media", outside = base + "/outside";
    static const bool ready = [] {
        fs::create_directories(media);
        fs::create_directories(outside);
        return true;
    }();
    (void)ready;
    fuzz::put_file(zip_path, std::string_view(reinterpret_cast<const char*>(data), size));

    const std::string draft = clip::transfer::zip_package_draft(zip_path);
    fuzz::QuietReporter reporter;
    std::string folder;
    bool refused = false;
    try {
        folder = clip::transfer::unpack_package(zip_path, media, reporter);
    } catch (const clip::transfer::UnpackError&) {
        refused = true;
    }
    // Beside the zip and the two folders only the unpack's own folder.
    const std::string mine = folder.empty() ? std::string() : "media/" + fs::path(folder).filename().string() + "/";
    for (const auto& rel : fuzz::tree(base))
        FUZZ_CHECK(rel == "in.zip" || rel == "media/" || rel == "outside/" || (!mine.empty() && rel.rfind(mine, 0) == 0));
    std::error_code ec;
    FUZZ_CHECK(!fs::exists(fs::symlink_status(kEscape, ec)));
    if (refused) {
        FUZZ_CHECK(fuzz::tree(media).empty());
        return 0;
    }
    FUZZ_CHECK(!folder.empty());  // the quiet reporter never cancels
    FUZZ_CHECK(fs::path(folder).parent_path() == fs::path(media));

    const auto entries = entries_of(zip_path, true);
    const auto unpacked = fuzz::tree(folder);
    for (const auto& [name, bytes] : entries) {
        FUZZ_CHECK(safe_relative(name.back() == '/' ? name.substr(0, name.size() - 1) : name));
        const std::string path = folder + "/" + name;
        struct stat st;
        FUZZ_CHECK(::lstat(path.c_str(), &st) == 0);
        if (name.back() == '/') {
            FUZZ_CHECK(S_ISDIR(st.st_mode));
        } else {
            FUZZ_CHECK(S_ISREG(st.st_mode));
            FUZZ_CHECK(zip_uint64_t(st.st_size) == bytes);
        }
    }
    // Nothing but the entries and the folders above them.
    for (const auto& rel : unpacked) {
        const bool listed = entries.count(rel) != 0 ||
                            std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.first.rfind(rel, 0) == 0 && rel.back() == '/'; });
        FUZZ_CHECK(listed);
    }
    // The check read the archive that was unpacked.
    if (!draft.empty()) {
        FUZZ_CHECK(entries_of(zip_path, false) == entries);
        FUZZ_CHECK(fs::is_regular_file(fs::symlink_status(folder + "/config.ini", ec)));
        FUZZ_CHECK(fs::is_regular_file(fs::symlink_status(folder + "/" + draft + "/draft_content.json", ec)));
    }
    clip::platform::remove_tree(folder, ec);
    FUZZ_CHECK(!ec);
    return 0;
}
