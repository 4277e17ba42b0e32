// Subtitle export against the work no export can avoid.
//   bench_subtitles gen N DRAFT_DIR   writes DRAFT_DIR/draft_content.json with N cues, each
//                                     carrying long markup (3 to 11 styled runs)
//   bench_subtitles ours DRAFT_DIR OUT_DIR   full export (TXT, SRT, LRC); prints seconds and
//                                            the process's peak RSS in KiB
//   bench_subtitles base DRAFT_DIR   one simdjson parse plus one libxml2 plain text per cue,
//                                    single-threaded; prints seconds
#include "core/reporter.h"
#include "subtitles/subtitleexport.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <simdjson.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/resource.h>

namespace {

// Warnings go to stderr, which leaves stdout with nothing but the figures that ours prints.
struct QuietReporter : clip::Reporter {
    void status(const std::string&) override {}
    void warning(const std::string& t, const std::string& x) override { std::fprintf(stderr, "%s: %s\n", t.c_str(), x.c_str()); }
    void information(const std::string&, const std::string&) override {}
    void error(const std::string&, const std::string&) override {}
    clip::ConflictReply ask_conflict(clip::ConflictKind, const std::string&, const std::string&) override
    {
        return {clip::ConflictAnswer::Cancel, false};
    }
    void open_folder(const std::string&) override {}
};

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Depends on kind and i alone, so a segment can rebuild the id of its material. For "TEXT" and 1
// it gives 9E3779B1-TEXT-4A1B-9C2D-000000000001, 36 characters plus the terminator. The buffer
// must hold at least 40 bytes, the limit passed to snprintf.
void id_of(char* buf, const char* kind, long i) { std::snprintf(buf, 40, "%08lX-%s-4A1B-9C2D-%012lX", i * 2654435761L % 0xFFFFFFFF, kind, i); }

// Streams the JSON piece by piece instead of building it in memory. Nothing is random, so the same
// n gives the same file and runs can be compared.
int generate(long n, const std::string& dir)
{
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/draft_content.json";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return 1;
    char id[48];
    std::fprintf(f, "{\"canvas_config\":{\"height\":1080,\"ratio\":\"original\",\"width\":1920},\"duration\":%ld,"
                    "\"materials\":{\"videos\":[{\"id\":\"V1\",\"path\":\"C:/Videos/trip.mp4\",\"type\":\"video\"}],\"texts\":[",
                 n * 3'000'000);
    for (long i = 0; i < n; ++i) {
        id_of(id, "TEXT", i);
        // Of every 50 materials 5 are lyrics, 1 is plain text (7, 57, 107...) and 44 are
        // subtitles. The plain ones are there to be passed over: base skips them.
        const char* type = i % 10 == 9 ? "lyrics" : i % 50 == 7 ? "text" : "subtitle";
        std::fprintf(f,
                     "%s{\"add_type\":0,\"alignment\":1,\"background_alpha\":1.0,\"background_color\":\"\",\"bold_width\":0.0,"
                     "\"content\":\"",
                     i ? "," : "");
        // Long markup, as styled cues carry it: one styled run per word, some
        // runs nested deeper, an entity now and then.
        const long runs = 3 + i % 9;
        // Between 3 and 11 runs: cue 0 has 3, cue 8 has 11, cue 9 has 3 again. As there are at
        // least three, each cue has a nested run (r = 1) and one with an entity (r = 2).
        for (long r = 0; r < runs; ++r) {
            // The quotes inside the markup are written as \" because the markup sits in a JSON
            // string. The opening and closing b, i, u tags hang on the same test, r % 3 == 1, and
            // must change together.
            std::fprintf(f,
                         "<font id=\\\"\\\" path=\\\"C:/Windows/Fonts/simhei.ttf\\\"><color=(1.000000, %0.6f, 0.000000, "
                         "1.000000)><size=%ld.000000>%s[第%ld句 词%ld%s]%s</size></color></font>",
                         double(r % 7) / 7, 6 + r % 5, r % 3 == 1 ? "<b><i><u>" : "", i + 1, r,
                         r % 4 == 2 ? " &amp; more" : "", r % 3 == 1 ? "</u></i></b>" : "");
        }
        std::fprintf(f,
                     "\",\"font_path\":\"C:/Windows/Fonts/simhei.ttf\",\"font_size\":8.0,\"id\":\"%s\",\"line_spacing\":0.02,"
                     "\"text_alpha\":1.0,\"text_color\":\"#FFFFFF\",\"type\":\"%s\",\"typesetting\":0}",
                     id, type);
    }
    // Leaves the tracks array open after the video track, which is why each text track below
    // starts with a comma.
    std::fprintf(f, "]},\"tracks\":[{\"type\":\"video\",\"segments\":[{\"material_id\":\"V1\",\"target_timerange\":"
                    "{\"start\":0,\"duration\":%ld}}]}",
                 n * 3'000'000);
    // Two text tracks: the second half of the cues on the second one, in reverse time order.
    for (int track = 0; track < 2; ++track) {
        std::fprintf(f, ",{\"attribute\":0,\"flag\":0,\"id\":\"T%d\",\"type\":\"text\",\"segments\":[", track);
        bool first = true;
        // For n = 5 track 0 takes cues 0, 1 and track 1 takes 4, 3, 2, so an odd count loses none.
        for (long i = track ? n - 1 : 0; track ? i >= n / 2 : i < n / 2; i += track ? -1 : 1) {
            // Skips before first is cleared, so the commas stay right even if the first cue of a
            // track is left out. The material itself remains in the file, without a time.
            if (i % 97 == 13) continue;  // a few cues without a segment
            id_of(id, "TEXT", i);
            // Cue 7 starts at 21000007 and lasts 2500007. Start offset and duration together stay
            // below the 3000000 step, so cues never overlap.
            std::fprintf(f,
                         "%s{\"clip\":{\"alpha\":1.0,\"rotation\":0.0,\"scale\":{\"x\":1.0,\"y\":1.0}},\"id\":\"S%ld\","
                         "\"material_id\":\"%s\",\"render_index\":14000,\"source_timerange\":null,"
                         "\"target_timerange\":{\"duration\":%ld,\"start\":%ld},\"visible\":true}",
                         first ? "" : ",", i, id, 2'500'000L + i % 1000, i * 3'000'000 + i % 999);
            first = false;
        }
        std::fprintf(f, "]}");
    }
    std::fprintf(f, "]}");
    // fclose writes out what is still buffered, so its failure must count as a failed run.
    return std::fclose(f) == 0 ? 0 : 1;
}

int ours(const std::string& draft, const std::string& out)
{
    QuietReporter r;
    clip::subtitles::SubtitleOptions o;
    o.export_dir = out;
    o.group = {draft};
    o.srt = o.lrc = true;
    const auto t0 = std::chrono::steady_clock::now();
    const auto folders = clip::subtitles::export_subtitles(o, r);
    const double s = since(t0);
    // One draft went in, so any other number of output folders is a failure and no figures are
    // printed.
    if (folders.paths.size() != 1) return 1;
    rusage usage{};
    // The peak covers the whole life of the process, so it is read after the export.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.4f %ld\n", s, static_cast<long>(usage.ru_maxrss));
    return 0;
}

int base(const std::string& draft)
{
    // Done before the clock starts, to keep the library's one-time setup out of the figure.
    xmlInitParser();
    const auto t0 = std::chrono::steady_clock::now();
    // The elements and string views below point into memory the parser owns, so it must outlive
    // the loop. Loading the file counts towards the time.
    simdjson::dom::parser parser;
    simdjson::dom::element root = parser.load(draft + "/draft_content.json");
    std::size_t chars = 0;
    for (simdjson::dom::element m : root["materials"]["texts"].get_array()) {
        std::string_view type = m["type"];
        if (type != "subtitle" && type != "lyrics") continue;
        std::string_view content = m["content"];
        // The markup is not proper HTML (<color=(...)>), so the parser is told to recover and stay
        // quiet. The encoding is passed because the text does not declare one.
        htmlDocPtr doc = htmlReadMemory(content.data(), int(content.size()), nullptr, "UTF-8",
                                        HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
        if (!doc) continue;
        // Called on the document, this returns the text of the whole tree in a new buffer, which
        // has to be freed separately from the document.
        xmlChar* text = xmlNodeGetContent(reinterpret_cast<xmlNode*>(doc));
        if (text) chars += std::string_view(reinterpret_cast<const char*>(text)).size();
        xmlFree(text);
        xmlFreeDoc(doc);
    }
    const double s = since(t0);
    // No text at all means nothing was measured, for example when the draft has no cues.
    if (chars == 0) return 1;
    std::printf("%.4f\n", s);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        // atol turns text that is not a number into 0, which writes a draft with empty lists of
        // texts and text segments.
        if (mode == "gen" && argc == 4) return generate(std::atol(argv[2]), argv[3]);
        if (mode == "ours" && argc == 4) return ours(argv[2], argv[3]);
        if (mode == "base" && argc == 3) return base(argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s gen N DRAFT_DIR | ours DRAFT_DIR OUT_DIR | base DRAFT_DIR\n", argv[0]);
    return 2;
}
