#include "core/pathmanager.h"
#include "fakereporter.h"
#include "testutil.h"
#include "transfer/importer.h"
#include "transfer/package.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using testutil::read_file;
using testutil::write_file;

namespace {
// JSON written with single quotes for readability; the temporary paths hold none.
std::string dq(std::string s)
{
    std::replace(s.begin(), s.end(), '\'', '"');
    return s;
}
}  // namespace

// A draft packed on one machine and imported on another: two HostEnv stand-ins
// with different base folders, each with its own working directory and store.
class TestRoundTrip : public QObject {
    Q_OBJECT

private slots:
    void pack_then_import()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const fs::path base(tmp.path().toStdString());
        testutil::HostEnv a(base / "first");
        testutil::HostEnv b(base / "second");
        a.write_config();
        b.write_config();

        // The first machine's media, one folder nested in another.
        const fs::path shoot = a.base / "Videos" / "Shoot";
        const std::string clip1 = (shoot / "a.mp4").string();
        const std::string clip2 = (shoot / "Day2" / "b.mp4").string();
        const std::string song = (a.base / "Music" / "s.mp3").string();
        write_file(clip1, std::string("\x00\x01video-a\xff", 10));
        write_file(clip2, "video-b");
        write_file(song, "song");
        const std::string da = (a.draft_root / "Trip").string();
        const std::string content = dq(
            "{'videos':[{'path':'" + clip1 + "'},{'path':'" + clip2 + "'}],'audios':[{'path':'" + song +
            "'}],'effect':'" + a.resources.string() + "/fx/1','cache':'" + a.cache.string() +
            "/thumbs/t.jpg','draft':'" + da + "','missing':'" + a.base.string() + "/gone/x.mp4'}");
        const std::string meta = dq("{'draft_materials':[{'value':[{'file_Path':'" + clip1 +
                                    "'},{'file_Path':'" + clip2 + "'},{'file_Path':'" + song + "'}]}]}");
        const fs::path draft = a.make_draft("Trip", content, meta);

        FakeReporter ra;
        clip::PathManager store_a(a.workdir, a.desktop.string());
        clip::transfer::PackOptions pack;
        pack.export_dir = (base / "carry").string();
        pack.group = {draft.string()};
        const auto packages = clip::transfer::pack_drafts(store_a, pack, ra);
        QCOMPARE(packages.size(), std::size_t(1));

        FakeReporter rb;
        clip::PathManager store_b(b.workdir, b.desktop.string());
        const auto group = clip::transfer::scan_for_drafts((base / "carry").string(), store_b.list(clip::kDraftRoots));
        QCOMPARE(group, clip::DraftGroup{packages[0] + "/Trip"});
        clip::transfer::ImportOptions import;
        import.media_dir = (b.cache / "metas").string();
        import.group = group;
        fs::create_directories(import.media_dir);
        const auto imported = clip::transfer::import_drafts(store_b, import, rb);
        QCOMPARE(imported, std::vector<std::string>{(b.draft_root / "Trip").string()});
        QVERIFY(rb.boxes.empty());

        const fs::path db = b.draft_root / "Trip";
        const std::string media = (b.cache / "metas" / "Trip").string();
        QCOMPARE(read_file(db / "draft_content.json"),
                 dq("{'videos':[{'path':'" + media + "/a.mp4'},{'path':'" + media + "/b.mp4'}],'audios':[{'path':'" +
                     media + "/s.mp3'}],'effect':'" + b.resources.string() + "/fx/1','cache':'" +
                     b.cache.string() + "/thumbs/t.jpg','draft':'" + db.string() + "','missing':'" +
                     a.base.string() + "/gone/x.mp4'}"));
        // Apart from the file that was never packed, nothing names the first machine.
        for (const char* f : {"draft_content.json", "draft_meta_info.json", "draft_agency_config.json"}) {
            std::string text = read_file(db / f);
            const std::string gone = a.base.string() + "/gone";
            if (auto p = text.find(gone); p != std::string::npos) text.erase(p, gone.size());
            QVERIFY2(text.find(a.base.string()) == std::string::npos, f);
        }
        QCOMPARE(read_file(db / "draft_agency_config.json"), dq("{'draft_path':'" + db.string() + "'}"));
        QCOMPARE(read_file(fs::path(media) / "a.mp4"), read_file(clip1));
        QCOMPARE(read_file(fs::path(media) / "b.mp4"), read_file(clip2));
        QCOMPARE(read_file(fs::path(media) / "s.mp3"), read_file(song));
        // The first machine's draft is as it was.
        QCOMPARE(read_file(draft / "draft_content.json"), content);
    }
};

QTEST_GUILESS_MAIN(TestRoundTrip)
#include "tst_roundtrip.moc"
