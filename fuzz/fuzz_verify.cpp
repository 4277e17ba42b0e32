// The package check over a small package made from the input (its draft
// file, its media, a cancelled copy in its config.ini), its manifest written
// by the program, then one change from the input: none, a listed file
// altered, removed or replaced by a link, a file added, the manifest itself
// replaced. Unchanged it is whole; a change to a file is named; the package
// and its draft folder give the same answer, and so, for what a zip can hold,
// does its zip, which leaves nothing in the scratch folder it unpacks into.
#include "transfer/verify.h"
#include "transfer/package.h"
#include "transfer/packagefile.h"
#include "transfer/ziparchive.h"
#include "core/fileerror.h"
#include "core/platform.h"
#include "fuzzsupport.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
namespace tr = clip::transfer;

namespace {

enum Change { None, Alter, Remove, Link, Add, Manifest, kChanges };

// A media file's name in "meta" as the pack gives it.
std::string media_name(FuzzedDataProvider& in, std::size_t i)
{
    std::string n = in.ConsumeRandomLengthString(12);
    if (!fuzz::valid_utf8(n)) n = "clip" + std::to_string(i) + ".mp4";
    return tr::travelling_name(n);
}

bool names(const tr::PackageCheck& check, const std::string& file)
{
    return std::any_of(check.problems.begin(), check.problems.end(),
                       [&](const std::string& line) { return line.rfind(file + "：", 0) == 0; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string base = fuzz::scratch() + "/verify";
    static const std::string root = base + "/pkg", zip = base + "/pkg.zip", unzip = base + "/unzip";
    static const bool ready = [] {
        clip::platform::set_flush_mode(clip::platform::FlushMode::Off);  // the scratch is no disk to keep
        fs::create_directories(unzip);
        return true;
    }();
    (void)ready;
    std::error_code ec;
    clip::platform::remove_tree(root, ec);
    fs::remove(zip, ec);
    fs::create_directories(root + "/Trip");
    fs::create_directories(root + "/meta");

    FuzzedDataProvider in(data, size);
    const Change change = Change(in.ConsumeIntegralInRange<int>(0, kChanges - 1));
    const bool zipped = in.ConsumeBool();
    std::vector<std::string> cancelled;
    // A path as a draft names it: UTF-8 without a line break or NUL.
    std::string c = in.ConsumeRandomLengthString(24);
    if (!c.empty() && fuzz::valid_utf8(c) && c.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos)
        cancelled.push_back(c);
    fuzz::put_file(root + "/" + tr::kConfigName, tr::package_config_text(clip::Settings(), {}, {}, {}, cancelled));
    fuzz::put_file(root + "/Trip/draft_content.json", in.ConsumeRandomLengthString(64));
    std::vector<std::string> files{"config.ini", "Trip/draft_content.json"};
    for (std::size_t i = 0, n = in.ConsumeIntegralInRange(0, 3); i < n; ++i) {
        const std::string rel = "meta/" + media_name(in, i);
        if (std::find(files.begin(), files.end(), rel) != files.end()) continue;
        fuzz::put_file(root + "/" + rel, in.ConsumeRandomLengthString(64));
        files.push_back(rel);
    }
    tr::write_manifest(root);

    const std::string& target = files[in.ConsumeIntegralInRange<std::size_t>(0, files.size() - 1)];
    const std::string file = root + "/" + target;
    switch (change) {
    case None: break;
    case Alter: fuzz::put_file(file, fuzz::slurp(file) + in.ConsumeBytesAsString(1) + "!"); break;
    case Remove: fs::remove(file); break;
    case Link: fs::remove(file); fs::create_symlink("/etc/hostname", file); break;
    case Add: fuzz::put_file(root + "/meta/" + media_name(in, 9) + ".new", "x"); break;
    case Manifest: fuzz::put_file(root + "/" + tr::kManifestName, in.ConsumeRemainingBytesAsString()); break;
    case kChanges: break;
    }

    fuzz::QuietReporter reporter;
    tr::PackageCheck check;
    try {
        check = tr::verify_package(root, unzip, reporter);
    } catch (const clip::FileError&) {
        FUZZ_CHECK(change == Manifest);  // only a manifest not in its format is refused
        return 0;
    }
    // Without its draft file the draft folder is no package's draft.
    const bool draft_there = !((change == Remove || change == Link) && target == "Trip/draft_content.json");
    if (draft_there) {
        const tr::PackageCheck draft = tr::verify_package(root + "/Trip", unzip, reporter);
        FUZZ_CHECK(check.problems == draft.problems && check.cancelled == draft.cancelled);
    }
    FUZZ_CHECK(check.has_manifest);
    // An altered config.ini may no longer read; without one nothing is recorded.
    if (target != tr::kConfigName || change == None || change == Add || change == Manifest)
        FUZZ_CHECK(check.cancelled == cancelled);
    else if (change != Alter)
        FUZZ_CHECK(check.cancelled.empty());
    switch (change) {
    case None: FUZZ_CHECK(check.problems.empty()); break;
    case Alter:
    case Remove:
    case Link: FUZZ_CHECK(names(check, file)); break;
    case Add: FUZZ_CHECK(!check.problems.empty()); break;
    case Manifest:
    case kChanges: break;
    }
    for (const auto& line : check.problems) FUZZ_CHECK(line.rfind(root + "/", 0) == 0);

    // A zip holds no link: the link and the manifest of its own cases stay folders.
    if (!zipped || change == Link || change == Manifest) return 0;
    FUZZ_CHECK(tr::write_zip(root, zip, reporter));
    tr::PackageCheck unpacked;
    try {
        unpacked = tr::verify_package(zip, unzip, reporter);
    } catch (const clip::FileError&) {
        // Without its config.ini or draft file a zip is no package at all.
        FUZZ_CHECK(change == Remove && (target == "config.ini" || !draft_there));
        return 0;
    }
    FUZZ_CHECK(unpacked.problems.empty() == check.problems.empty());
    FUZZ_CHECK(unpacked.problems.size() == check.problems.size());
    FUZZ_CHECK(unpacked.cancelled == check.cancelled);
    FUZZ_CHECK(fuzz::tree(unzip).empty());
    return 0;
}
