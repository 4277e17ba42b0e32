// The manifest and sizes files (checksums.xxh128, checksums.size). Entries
// such as a pack lists (any names but a line break or a backslash, sizes and
// hashes from the input) are written by the builder and read back by the
// package check equal, with the sizes file listed by its hash. Texts from the
// input are either refused with a FileError or read as entries whose every
// name stays inside the package, and every problem names a file in it.
#include "transfer/manifest.h"
#include "core/fileerror.h"
#include "fuzzsupport.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using clip::transfer::ManifestEntry;

namespace {

bool safe_relative(const std::string& path)
{
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos) return false;
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) return false;
    for (std::size_t a = 0, b; a <= path.size(); a = b + 1) {
        b = path.find('/', a);
        if (b == std::string::npos) b = path.size();
        const std::string_view part(path.data() + a, b - a);
        if (part.empty() || part == "." || part == "..") return false;
    }
    return true;
}

// One name as a file system gives it: no "/", NUL, line break or backslash
// (the pack leaves such a name out), never "." or "..".
std::string part_name(FuzzedDataProvider& in)
{
    std::string p = in.ConsumeRandomLengthString(16);
    if (p.empty() || p == "." || p == ".." || p.find_first_of(std::string_view("/\\\r\n\0", 5)) != std::string::npos)
        return {};
    return p;
}

void round_trip(FuzzedDataProvider& in, const std::string& root)
{
    std::vector<ManifestEntry> entries;
    std::set<std::string> paths;
    while (in.remaining_bytes() > 0 && entries.size() < 12) {
        std::string path;
        for (int depth = in.ConsumeIntegralInRange(1, 3); depth > 0; --depth) {
            const std::string part = part_name(in);
            if (part.empty()) break;
            path += (path.empty() ? "" : "/") + part;
        }
        if (path.empty() || (path.find('/') == std::string::npos && clip::transfer::is_manifest_name(path))) continue;
        // A letter and a colon read as a drive, and the check refuses them.
        if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) continue;
        ManifestEntry e{path, in.ConsumeIntegral<std::uint64_t>(), {in.ConsumeIntegral<std::uint64_t>(), in.ConsumeIntegral<std::uint64_t>()}};
        if (paths.insert(path).second) entries.push_back(e);
    }
    clip::transfer::ManifestBuilder builder;
    for (const auto& e : entries) builder.add(e);
    for (const auto& [name, text] : builder.files()) fuzz::put_file(root + "/" + name, text);

    const auto check = clip::transfer::check_package(root);
    FUZZ_CHECK(check.has_manifest);
    FUZZ_CHECK(check.listed.size() == entries.size() + 1);
    for (const auto& e : entries) {
        const auto it = check.listed.find(e.path);
        FUZZ_CHECK(it != check.listed.end());
        FUZZ_CHECK(it->second.first == e.size);
        FUZZ_CHECK(it->second.second == e.hash);
    }
    const auto sizes = check.listed.find(clip::transfer::kSizesName);
    FUZZ_CHECK(sizes != check.listed.end() && !sizes->second.first);
    // The sizes file itself is whole: no problem names it.
    for (const auto& line : check.problems)
        FUZZ_CHECK(line.rfind(root + "/" + clip::transfer::kSizesName + "：", 0) != 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string root = fuzz::scratch() + "/pkg";
    // A package's parts for the listed names to meet: files, a folder, a link.
    static const bool ready = [] {
        fs::create_directories(root + "/Trip");
        fs::create_directories(root + "/meta/2");
        fuzz::put_file(root + "/Trip/draft_content.json", "{}");
        fuzz::put_file(root + "/meta/a.mp4", "media");
        fuzz::put_file(root + "/meta/2/a.mp4", "other media");
        fuzz::put_file(root + "/config.ini", "[paths]\n");
        fs::create_symlink("/etc/hostname", root + "/meta/link.mp4");
        return true;
    }();
    (void)ready;
    if (size == 0) return 0;
    FuzzedDataProvider in(data + 1, size - 1);
    if (!(data[0] & 1)) {
        round_trip(in, root);
        return 0;
    }
    // Any two texts, split at the first NUL of the input.
    const std::string both = in.ConsumeRemainingBytesAsString();
    const auto cut = both.find('\0');
    fuzz::put_file(root + "/" + clip::transfer::kManifestName, both.substr(0, cut));
    fuzz::put_file(root + "/" + clip::transfer::kSizesName, cut == std::string::npos ? std::string() : both.substr(cut + 1));
    clip::transfer::PackageCheck check;
    try {
        check = clip::transfer::check_package(root, {"Trip", "meta", "config.ini"});
    } catch (const clip::FileError&) {
        return 0;
    }
    FUZZ_CHECK(check.has_manifest);
    for (const auto& [path, listed] : check.listed) FUZZ_CHECK(safe_relative(path));
    for (const auto& line : check.problems) FUZZ_CHECK(line.rfind(root + "/", 0) == 0);
    return 0;
}
