// The package's config.ini as its path map. What the pack writes (moved
// media, what it left out, cancelled copies, from the input) reads back as
// written: each moved file whose place is not "meta/<name>" with its place,
// the missing and the cancelled media in order, a line break in a path kept
// as "\n". Any text is refused with a FileError or read so that every place
// lies inside the media folder, and reads the same once written again.
#include "transfer/package.h"
#include "transfer/packagefile.h"
#include "core/fileerror.h"
#include "fuzzsupport.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>

namespace tr = clip::transfer;

namespace {

bool inside(const std::string& place)
{
    if (place.empty() || place.front() == '/' || place.front() == '\\' || (place.size() >= 2 && place[1] == ':'))
        return false;
    for (std::size_t a = 0, b; a <= place.size(); a = b + 1) {
        b = place.find_first_of("/\\", a);
        if (b == std::string::npos) b = place.size();
        const std::string_view part(place.data() + a, b - a);
        if (part.empty() || part == "." || part == "..") return false;
    }
    return true;
}

std::string one_line(const std::string& path)
{
    std::string v;
    for (char c : path) v += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
    return v;
}

// A path as a draft's JSON names it: UTF-8 without NUL.
std::string path_from(FuzzedDataProvider& in)
{
    std::string p = in.ConsumeRandomLengthString(40);
    if (!fuzz::valid_utf8(p) || p.find('\0') != std::string::npos) return {};
    return p;
}

bool same_places(const std::vector<tr::MetaPlace>& a, const std::vector<tr::MetaPlace>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) { return x.source == y.source && x.relative == y.relative; });
}

void any_text(const std::string& root, std::string_view text)
{
    fuzz::put_file(root + "/config.ini", text);
    std::vector<tr::MetaPlace> places;
    std::vector<std::string> missing, cancelled;
    try {
        const auto file = tr::PackageFile::read(root);
        missing = file.missing();
        cancelled = file.cancelled();
        places = file.moved_files();
        // Written again and read, the map is the same.
        fuzz::put_file(root + "/config.ini", file.settings().to_text());
        const auto again = tr::PackageFile::read(root);
        FUZZ_CHECK(again.missing() == missing && again.cancelled() == cancelled);
        FUZZ_CHECK(same_places(again.moved_files(), places));
    } catch (const clip::FileError&) {
        return;
    }
    for (const auto& p : places) FUZZ_CHECK(inside(p.relative) && !p.source.empty());
}

void written(const std::string& root, FuzzedDataProvider& in)
{
    std::vector<tr::MetaPlace> places;
    std::vector<std::string> fonts;
    std::vector<clip::Skipped> left_out;
    std::vector<std::string> cancelled;
    clip::Settings snapshot;
    if (in.ConsumeBool())
        if (const std::string folders = path_from(in); folders.find_first_of("\r\n") == std::string::npos)
            snapshot.set("paths", "meta_path_simp", folders);
    for (int i = 0, n = in.ConsumeIntegralInRange(0, 6); i < n; ++i) {
        const std::string source = path_from(in);
        // The scan leaves out a path that holds a line break or no file name.
        if (source.empty() || source.find_first_of("\r\n") != std::string::npos || tr::media_name_of(source).empty()) continue;
        const std::string name = tr::travelling_name(tr::media_name_of(source));
        places.push_back({source, in.ConsumeBool() ? name : std::to_string(i + 2) + "/" + name});
        if (in.ConsumeBool()) fonts.push_back(source);
    }
    for (int i = 0, n = in.ConsumeIntegralInRange(0, 4); i < n; ++i) {
        const auto kind = clip::SkipKind(in.ConsumeIntegralInRange(0, int(clip::SkipKind::NoManifest)));
        left_out.push_back({kind, "Trip", path_from(in)});
    }
    for (int i = 0, n = in.ConsumeIntegralInRange(0, 3); i < n; ++i) cancelled.push_back(path_from(in));

    fuzz::put_file(root + "/config.ini", tr::package_config_text(snapshot, places, left_out, fonts, cancelled));
    const auto file = tr::PackageFile::read(root);

    std::vector<tr::MetaPlace> moved;
    for (const auto& p : places) {
        const bool is_font = std::find(fonts.begin(), fonts.end(), p.source) != fonts.end();
        if (p.relative != tr::media_name_of(p.source) || clip::split_list(tr::media_folder_of(p.source)).size() != 1 || is_font)
            moved.push_back(p);
    }
    FUZZ_CHECK(same_places(file.moved_files(), moved));
    std::vector<std::string> missing;
    for (const auto& s : left_out)
        if (s.kind == clip::SkipKind::MissingMedia || s.kind == clip::SkipKind::DanglingPath || s.kind == clip::SkipKind::NoManifest)
            missing.push_back(one_line(s.path));
    FUZZ_CHECK(file.missing() == missing);
    std::vector<std::string> want_cancelled;
    for (const auto& c : cancelled) want_cancelled.push_back(one_line(c));
    FUZZ_CHECK(file.cancelled() == want_cancelled);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string& root = fuzz::scratch();
    if (size == 0) return 0;
    if (data[0] & 1) {
        any_text(root, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
        return 0;
    }
    FuzzedDataProvider in(data + 1, size - 1);
    written(root, in);
    return 0;
}
