#pragma once
// Draft fixtures of the command-line suites (kept out of the suite's file,
// whose raw strings the meta-object compiler cannot read), and the start of
// the program as a process.
#include "testutil.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace clitest {

// The environment of a run: a home folder of its own, so that nothing leaks
// out, and the working folder `workdir` through CLIPTESSA_HOME (none when empty).
inline QProcessEnvironment cli_env(const QString& home, const QString& workdir = {})
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.remove("CLIPTESSA_HOME");
    e.remove("XDG_DATA_HOME");
    e.insert("HOME", home);
    if (!workdir.isEmpty()) e.insert("CLIPTESSA_HOME", workdir);
    return e;
}

// Starts `cli` in the folder `dir` with standard input closed; the caller waits.
inline std::unique_ptr<QProcess> start_cli(const QString& cli, const QStringList& args, const QString& dir,
                                           const QProcessEnvironment& env)
{
    auto p = std::make_unique<QProcess>();
    p->setWorkingDirectory(dir);
    p->setProcessEnvironment(env);
    p->setStandardInputFile(QProcess::nullDevice());
    p->start(cli, args);
    return p;
}

// What a finished run printed; code -1 when it did not end normally in time.
struct Result {
    int code = -1;
    QString out, err;
    QStringList lines() const { return out.split('\n', Qt::SkipEmptyParts); }
};

// Runs `cli` as start_cli does and waits for it.
inline Result run_cli(const QString& cli, const QStringList& args, const QString& dir, const QProcessEnvironment& env)
{
    const auto p = start_cli(cli, args, dir, env);
    if (!p->waitForFinished(120000)) return {};
    return {p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1,
            QString::fromUtf8(p->readAllStandardOutput()), QString::fromUtf8(p->readAllStandardError())};
}

// A draft with two subtitles, one voice clip and one media file.
inline const char* kContent = R"({
 "materials": {
  "texts": [
   {"id": "T1", "type": "subtitle", "content": "<font>[Hello]</font>", "font_path": ""},
   {"id": "T2", "type": "lyrics", "content": "[Good night]", "font_path": ""}
  ],
  "audios": [
   {"id": "A1", "type": "text_to_audio", "name": "你好", "tone_type": "女声", "path": "X:/old/textReading/c1.wav"}
  ]
 },
 "tracks": [
  {"type": "text", "segments": [
   {"material_id": "T1", "target_timerange": {"start": 1500000, "duration": 2250000}},
   {"material_id": "T2", "target_timerange": {"start": 65040000, "duration": 2000000}}
  ]}
 ]
})";

// A draft_meta_info.json listing these media files in order.
inline std::string meta_listing(const std::vector<std::filesystem::path>& files)
{
    std::string v;
    for (const auto& f : files)
        v += std::string(v.empty() ? "" : ",") + R"({"file_Path":")" + testutil::slashed(f) + R"("})";
    return R"({"draft_materials":[{"value":[)" + v + "]}]}";
}

inline const char* kEmptyContent = R"({"materials":{"texts":[],"audios":[]},"tracks":[]})";

// Trip: two cues, one voice clip, one media file under <base>/Videos.
inline std::filesystem::path make_trip(const testutil::HostEnv& env)
{
    const std::filesystem::path media = env.base / "Videos/a.mp4";
    testutil::write_file(media, "video bytes");
    const std::string meta = R"({"draft_materials":[{"value":[{"file_Path":")" + testutil::slashed(media) + R"("}]}]})";
    std::filesystem::path d = env.make_draft("Trip", kContent, meta);
    testutil::write_file(d / "textReading/c1.wav", "RIFF clip");
    return d;
}

// Lyrics with a font, a lone subtitle without segments, and a cue past one hour.
inline std::filesystem::path make_fonted(const testutil::HostEnv& env)
{
    const std::filesystem::path font = env.base / "Fonts/serif.ttf";
    testutil::write_file(font, "font bytes");
    const std::string content = R"({"materials":{"texts":[
      {"id":"L1","type":"lyrics","content":"<font><size=8.0>[海风 &amp; <i>轻轻</i>]</size></font>\n第二行","font_path":")" +
                                testutil::slashed(font) + R"("},
      {"id":"S1","type":"subtitle","content":"[no segment]"},
      {"id":"S2","type":"subtitle","content":"[late]","font_path":""}],
     "audios":[{"type":"text_to_audio","name":"a/b","tone_type":"x:y","path":"c.wav"}]},
     "tracks":[{"type":"text","segments":[
      {"material_id":"L1","target_timerange":{"start":"1500000","duration":2250000}},
      {"material_id":"S2","target_timerange":{"start":3725123456,"duration":1000000}}]}]})";
    std::filesystem::path d = env.make_draft("Fonted", content);
    testutil::write_file(d / "textReading/c.wav", "RIFF fonted");
    return d;
}

// Trip with one cue in the font `font` and one voice clip `clip_name` in its
// textReading folder: exports whose copies take as long as those files.
inline std::filesystem::path make_export_draft(const testutil::HostEnv& env, const std::filesystem::path& font,
                                               const std::string& clip_name)
{
    const std::string content = R"({"materials":{"texts":[
      {"id":"L1","type":"lyrics","content":"[海风]","font_path":")" + testutil::slashed(font) + R"("}],
     "audios":[{"type":"text_to_audio","name":"你好","tone_type":"女声","path":"X:/old/textReading/)" + clip_name + R"("}]},
     "tracks":[{"type":"text","segments":[{"material_id":"L1","target_timerange":{"start":0,"duration":1000000}}]}]})";
    return env.make_draft("Trip", content);
}

}  // namespace clitest
