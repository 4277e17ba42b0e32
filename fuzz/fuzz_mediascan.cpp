// The pack's media scan on any draft_meta_info.json, against a small fixed
// tree of media (a file, a folder, links, odd names): a FileError or lists in
// which every file is a regular file (itself or through a link) named by a
// usable last component, every folder is the folder of a listed file, once;
// the saved config.ini reads back to the same lists.
#include "host/pathmanager.h"
#include "core/settings.h"
#include "transfer/package.h"
#include "core/fileerror.h"
#include "fuzzsupport.h"

#include <algorithm>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Seeds in fuzz/corpus/mediascan name these paths.
const char* const kMedia = "/tmp/cliptessa-fuzz-media";

void make_media_tree()
{
    std::error_code ec;
    fs::create_directories(std::string(kMedia) + "/folder", ec);
    fs::create_directories(std::string(kMedia) + "/day, 1", ec);
    for (const char* f : {"/a.mp4", "/folder/b.mp4", "/day, 1/c.mp4"})
        if (!fs::exists(std::string(kMedia) + f)) fuzz::put_file(std::string(kMedia) + f, "media");
    fs::create_symlink("/etc/hostname", std::string(kMedia) + "/link.mp4", ec);
    fs::create_symlink("missing", std::string(kMedia) + "/dangling.mp4", ec);
    fs::create_directory_symlink(kMedia, std::string(kMedia) + "/loop", ec);
}

bool usable_name(const std::string& file)
{
    const auto sep = file.find_last_of("/\\");
    const std::string last = sep == std::string::npos ? file : file.substr(sep + 1);
    return !last.empty() && last != "." && last != ".." && file.find_first_of("\r\n") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = (make_media_tree(), true);
    (void)ready;
    static const std::string work = fuzz::scratch() + "/work";
    static const std::string draft = fuzz::scratch() + "/draft";
    // One store for all runs, as in the program: each scan saves its lists.
    static clip::PathManager& store = [] () -> clip::PathManager& {
        fs::create_directories(work);
        fs::create_directories(draft);
        static clip::PathManager s(work, "/home/u/Desktop");
        return s;
    }();
    fuzz::put_file(draft + "/draft_meta_info.json", std::string_view(reinterpret_cast<const char*>(data), size));
    ::unlink((work + "/config.ini").c_str());  // so that what is read back was written by this scan

    try {
        clip::transfer::save_media_lists(store, draft);
    } catch (const clip::FileError&) {
        return 0;
    }
    const auto files = store.list(clip::kMediaFiles);
    const auto folders = store.list(clip::kMediaFolders);
    for (const auto& f : files) {
        struct stat st;
        // A link to a file is packed with that file's bytes.
        FUZZ_CHECK(::stat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode));
        FUZZ_CHECK(usable_name(f));
        FUZZ_CHECK(std::find(folders.begin(), folders.end(), clip::transfer::media_folder_of(f)) != folders.end());
    }
    for (std::size_t i = 0; i < folders.size(); ++i) {
        FUZZ_CHECK(std::count(folders.begin(), folders.end(), folders[i]) == 1);
        FUZZ_CHECK(std::any_of(files.begin(), files.end(),
                               [&](const std::string& f) { return clip::transfer::media_folder_of(f) == folders[i]; }));
    }
    // What the scan saved reads back as the same two lists.
    clip::Settings saved;
    saved.merge_text(fuzz::slurp(work + "/config.ini"));
    FUZZ_CHECK(clip::split_list(saved.get("paths", "meta_path").value_or("")) == files);
    FUZZ_CHECK(clip::split_list(saved.get("paths", "meta_path_simp").value_or("")) == folders);
    return 0;
}
