// The pack run and the zip writer on prepared data:
//   bench_pack pack WORKDIR DRAFT EXPORT   packs one draft as a folder, prints the package path
//   bench_pack packzip WORKDIR DRAFT EXPORT   the same as a zip package, prints the archive's path
//   bench_pack zip FOLDER ARCHIVE          writes FOLDER's contents as ARCHIVE
//   bench_pack voice DRAFT EXPORT          collects the draft's voice clips, prints the output folder
//   bench_pack import WORKDIR DRAFT MEDIA  imports the packaged draft into WORKDIR's Draft root
//   bench_pack check WORKDIR DRAFT EXPORT  only the check a pack makes before writing
// With BENCH_NO_MANIFEST=1 packs are written without their manifest and
// imports do not check one.
// With BENCH_NO_CHECK=1 packs and imports skip their check before writing;
// with BENCH_VERIFY=1 packs read the package back from the disk (--verify-written).
// Each prints the seconds its work took on stderr. With BENCH_NO_FLUSH=1 the
// work is left in the system's cache instead of being flushed to the disk
// before its final name, to measure what the flush costs.
#include "host/pathmanager.h"
#include "core/platform.h"
#include "transfer/importer.h"
#include "transfer/manifest.h"
#include "transfer/package.h"
#include "transfer/preflight.h"
#include "transfer/ziparchive.h"
#include "voice/clips.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

struct QuietReporter : clip::Reporter {
    void status(const std::string&) override {}
    void warning(const std::string&, const std::string&) override {}
    void information(const std::string&, const std::string&) override {}
    void error(const std::string&, const std::string&) override {}
    clip::ConflictReply ask_conflict(clip::ConflictKind, const std::string&, const std::string&) override
    {
        return {clip::ConflictAnswer::Replace, true};
    }
    bool progress(const clip::CopyProgress&) override { return true; }
    void open_folder(const std::string&) override {}
};

int usage(const char* self)
{
    std::fprintf(stderr, "usage: %s pack|packzip WORKDIR DRAFT EXPORT | import WORKDIR DRAFT MEDIA | zip FOLDER ARCHIVE | voice DRAFT EXPORT\n", self);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return usage(argv[0]);
    const std::string mode = argv[1];
    QuietReporter r;
    if (const char* off = std::getenv("BENCH_NO_FLUSH"); off && std::strcmp(off, "1") == 0)
        clip::platform::set_flush_mode(clip::platform::FlushMode::Off);
    if (const char* off = std::getenv("BENCH_NO_MANIFEST"); off && std::strcmp(off, "1") == 0)
        clip::transfer::set_manifest_used(false);
    if (const char* off = std::getenv("BENCH_NO_CHECK"); off && std::strcmp(off, "1") == 0)
        clip::transfer::set_preflight_used(false);
    const char* verify = std::getenv("BENCH_VERIFY");
    auto t0 = std::chrono::steady_clock::now();
    try {
        if ((mode == "pack" || mode == "packzip") && argc == 5) {
            clip::PathManager store(argv[2], argv[4]);
            clip::transfer::PackOptions o;
            o.group = {argv[3]};
            o.export_dir = argv[4];
            o.zip = mode == "packzip";
            o.verify_written = verify && std::strcmp(verify, "1") == 0;
            auto made = clip::transfer::pack_drafts(store, o, r);
            std::printf("%s\n", made.paths.at(0).c_str());
        } else if (mode == "check" && argc == 5) {
            clip::PathManager store(argv[2], argv[4]);
            clip::transfer::PackOptions o;
            o.group = {argv[3]};
            o.export_dir = argv[4];
            if (clip::transfer::preflight_pack(store, o, r).failed()) return 1;
        } else if (mode == "import" && argc == 5) {
            clip::PathManager store(argv[2], argv[4]);
            clip::transfer::ImportOptions o;
            o.group = {argv[3]};
            o.media_dir = argv[4];
            auto made = clip::transfer::import_drafts(store, o, r);
            std::printf("%s\n", made.paths.at(0).c_str());
        } else if (mode == "zip" && argc == 4) {
            if (!clip::transfer::write_zip(argv[2], argv[3], r)) {
                std::fprintf(stderr, "cancelled\n");
                return 1;
            }
        } else if (mode == "voice" && argc == 4) {
            clip::voice::VoiceOptions o;
            o.group = {argv[2]};
            o.export_dir = argv[3];
            auto made = clip::voice::export_voice(o, r);
            std::printf("%s\n", made.paths.at(0).c_str());
        } else {
            return usage(argv[0]);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::fprintf(stderr, "%.3f s\n", s);
    return 0;
}
