// The pack tab and the checks around writing: the check's problems in one
// error box, its warning asked with "继续"/"取消", and "写入后校验" reading the
// package back (a test hook stands for a disk that returns other bytes).
#include "tabfixture.h"

#include "core/platform/diskread.h"
#include "core/platform/volumeinfo.h"
#include "windows/tabs/packdraft.h"

#include <QCheckBox>
#include <QDir>
#include <QtTest>

namespace fs = std::filesystem;

namespace {

QString q(const fs::path& p) { return QString::fromStdString(clip::from_path(p)); }

clip::platform::VolumeInfo stick(clip::platform::VolumeKind kind, std::uint64_t free)
{
    clip::platform::VolumeInfo v;
    v.kind = kind;
    v.type = clip::platform::kind_name(kind);
    v.free_bytes = free;
    v.free_known = true;
    return v;
}

}  // namespace

class TestPackCheck : public QObject {
    Q_OBJECT

    // A draft with a clip, chosen in the tab, and the export folder `out`.
    fs::path prepare(TabFixture& f, PackDraft& tab)
    {
        const fs::path media = f.env.base / "shoot" / "a.mp4";
        testutil::write_file(media, std::string(300000, 'v'));
        const fs::path d = f.env.make_draft(
            "Trip", "{}", R"({"draft_materials":[{"value":[{"file_Path":")" + testutil::slashed(media) + R"("}]}]})");
        testutil::write_file(d / "Cover.png", "1");
        testutil::write_file(d / "cover.png", "2");
        f.enqueue_shortcuts({"Trip"});
        tab.choose_draft();
        const fs::path out = f.env.base / "Out";
        fs::create_directories(out);
        f.dialogs.folders.enqueue(q(out));
        tab.choose_export();
        return out;
    }

private slots:
    void cleanup()
    {
        clip::platform::give_volume_info({}, {});
        clip::platform::set_read_back_hook({});
    }

    void problems_in_one_box()
    {
        TabFixture f;
        PackDraft tab(nullptr, f.message.get(), *f.store, f.lists);
        const fs::path out = prepare(f, tab);
#ifdef _WIN32
        // A Windows folder folds case as the check does, so the draft holds
        // no twins: a file too large for FAT32 is the other problem here.
        const fs::path big = f.env.draft_root / "Trip" / "big.mp4";
        testutil::write_file(big, "");
        fs::resize_file(big, std::uint64_t(4) << 30);  // sparse: nothing reads it
        const QString other = "的单个文件必须小于";
#else
        const QString other = "只有大小写不同";
#endif
        clip::platform::give_volume_info(out.string(), stick(clip::platform::VolumeKind::Fat32, 1000));
        tab.export_();
        QVERIFY(f.wait_idle());
        const auto e = f.dialogs.boxes("error");
        QCOMPARE(e.size(), 1);
        QVERIFY2(e[0].text.contains(other) && e[0].text.contains("磁盘空间不足"), qPrintable(e[0].text));
        QVERIFY(QDir(q(out)).isEmpty());
    }

    void warning_asks_to_go_on()
    {
        for (const bool go_on : {false, true}) {
            TabFixture f;
            PackDraft tab(nullptr, f.message.get(), *f.store, f.lists);
            const fs::path out = prepare(f, tab);
            fs::remove(f.env.draft_root / "Trip" / "cover.png");
            clip::platform::give_volume_info(out.string(), stick(clip::platform::VolumeKind::Other, 700000));
            f.dialogs.answers.enqueue(go_on);
            tab.export_();
            QVERIFY(f.wait_idle());
            const auto asked = f.dialogs.boxes("continue_cancel");
            QCOMPARE(asked.size(), 1);
            QVERIFY2(asked[0].text.contains("剩余空间很紧"), qPrintable(asked[0].text));
            QCOMPARE(QDir(q(out)).isEmpty(), !go_on);
            QVERIFY(f.dialogs.boxes("error").isEmpty());
        }
    }

    void verify_box_reads_back()
    {
        TabFixture f;
        PackDraft tab(nullptr, f.message.get(), *f.store, f.lists);
        const fs::path out = prepare(f, tab);
        fs::remove(f.env.draft_root / "Trip" / "cover.png");
        clip::platform::set_read_back_hook([](const std::string& path, std::uint64_t offset, char* data, std::size_t n) {
            if (path.ends_with("a.mp4") && offset == 0 && n) data[0] ^= 1;
        });
        tab.check_boxes[4]->setChecked(true);  // 写入后校验
        tab.export_();
        QVERIFY(f.wait_idle());
        const auto e = f.dialogs.boxes("error");
        QCOMPARE(e.size(), 1);
        QVERIFY2(e[0].text.contains("a.mp4") && e[0].text.contains("磁盘可能有故障"), qPrintable(e[0].text));
        QVERIFY(QDir(q(out)).entryList({"*-收集的草稿-*"}, QDir::Dirs).isEmpty());
        QVERIFY2(f.section_lines("pack_setting").contains("is_verify = True"), qPrintable(f.section_lines("pack_setting").join('|')));
    }
};

QTEST_MAIN(TestPackCheck)
#include "tst_gui_packcheck.moc"
