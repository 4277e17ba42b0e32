// What a person sees in the toolbox and the setup window, whatever the scale
// (CTest runs this suite at QT_SCALE_FACTOR 1 and 2): a final status shown
// whole, with its kept folder one click away, and no layout jump; every tab
// title whole and visible, however many tabs; several installations found by
// the search counted beside the status.
#include "tabfixture.h"

#include "windows/guide.h"
#include "windows/notebook.h"
#include "windows/statusline.h"
#include "windows/tabtable.h"
#include "windows/workframe.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <QtTest>

#include "patientwaits.h"

namespace fs = std::filesystem;

namespace {

// Where a widget lies in its window (the status line sits in a scroll area).
QRect in_window(const QWidget* w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }

}  // namespace

class TestLook : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qInfo("scale factor %s", qgetenv("QT_SCALE_FACTOR").constData()); }
    void ending_is_whole_and_nothing_moves_data();
    void ending_is_whole_and_nothing_moves();
    void kept_folder_opens_and_goes_with_its_text();
    void long_ending_scrolls_inside_the_screen();
    void every_tab_title_is_visible_data();
    void every_tab_title_is_visible();
    void several_installations_are_counted();
    void status_and_found_label_are_whole();
};

void TestLook::ending_is_whole_and_nothing_moves_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("short") << "草稿打包完毕！";
    QTest::newRow("long Chinese path") << "草稿打包未全部完成：大项目：压缩已取消，包文件夹保留在 "
                                          "/home/someone/Desktop/大项目的所有素材和草稿/大项目-收集的草稿-12.16.17-54-03；"
                                          "第二个项目：草稿复制已取消，未生成包；第三个项目：未打包";
    QTest::newRow("unbroken path") << "/" + QString("averyveryverylongfoldername").repeated(12) + "/kept";
}

void TestLook::ending_is_whole_and_nothing_moves()
{
    QFETCH(QString, text);
    TabFixture f;
    QWidget master;
    auto* box = new WorkFrame(&master, *f.store, f.lists);
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box));
    const QRect notebook_before = box->notebook->geometry();
    const QRect label_before = in_window(box->message);

    show_status(box->message, text, "/home/someone/Desktop/kept");
    QTRY_VERIFY(box->open_kept->isVisible());
    QApplication::processEvents();

    // The notebook and the status line's start stay where they were.
    QCOMPARE(box->notebook->geometry(), notebook_before);
    QCOMPARE(in_window(box->message).topLeft(), label_before.topLeft());
    // The whole text fits in the label, the label in the window, beside the button.
    QLabel* m = box->message;
    QVERIFY2(m->heightForWidth(m->width()) <= m->height(),
             qPrintable(QString("needs %1, has %2").arg(m->heightForWidth(m->width())).arg(m->height())));
    QVERIFY(box->rect().contains(in_window(m)));
    QVERIFY(box->rect().contains(box->open_kept->geometry()));
    QVERIFY(!in_window(m).intersects(box->open_kept->geometry()));
    QVERIFY(!in_window(m).intersects(box->notebook->geometry()));
    QCOMPARE(box->width(), 580);  // it grows downwards only
    QVERIFY(box->height() >= 220);

    // Back to a short text: back to the toolbox's own size, still no jump above.
    show_status(box->message, "等待中...");
    QTRY_COMPARE(box->height(), 220);
    QVERIFY(!box->open_kept->isVisible());
    QCOMPARE(box->notebook->geometry(), notebook_before);
    delete box;
}

// A final text longer than the screen: the toolbox stops at the screen's
// edge and the text scrolls, down to its last line.
void TestLook::long_ending_scrolls_inside_the_screen()
{
    TabFixture f;
    QWidget master;
    auto* box = new WorkFrame(&master, *f.store, f.lists);
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box));
    QStringList lines;
    for (int i = 1; i <= 300; ++i) lines << QStringLiteral("第%1个项目：草稿复制已取消，未生成包").arg(i);
    show_status(box->message, lines.join(QStringLiteral("；")) + QStringLiteral("；最后一行"));
    QApplication::processEvents();

    const QRect avail = box->screen()->availableGeometry();
    QTRY_VERIFY2(box->frameGeometry().bottom() <= avail.bottom() && box->frameGeometry().top() >= avail.top(),
                 qPrintable(QString("window %1,%2 %3x%4 on %5x%6").arg(box->frameGeometry().x()).arg(box->frameGeometry().y())
                                .arg(box->frameGeometry().width()).arg(box->frameGeometry().height()).arg(avail.width()).arg(avail.height())));
    QScrollBar* bar = box->message_area->verticalScrollBar();
    QTRY_VERIFY(bar->isVisible());
    QVERIFY(bar->maximum() > 0);
    QVERIFY(box->rect().contains(in_window(box->message_area)));
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    // The end of the text is in sight, and the text is laid out whole at the area's width.
    QWidget* view = box->message_area->viewport();
    QVERIFY(box->message->mapTo(view, QPoint(0, box->message->height())).y() <= view->height());
    QVERIFY(box->message->heightForWidth(box->message->width()) <= box->message->height());
    QVERIFY(box->message->width() <= view->width());

    // A short text again: no scroll bar, the window back to its size.
    show_status(box->message, "草稿打包完毕！");
    QTRY_COMPARE(box->height(), 220);
    QTRY_VERIFY(!bar->isVisible());
    delete box;
}

// The run that kept a folder offers it with its final status; the next
// status of any run takes the offer away.
void TestLook::kept_folder_opens_and_goes_with_its_text()
{
    TabFixture f;
    QWidget master;
    auto* box = new WorkFrame(&master, *f.store, f.lists);
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box));
    const std::string kept = (f.env.base / "Out/Trip-收集的草稿-1").string();
    {
        UiBridge bridge(box->message, box);
        Workers::start([&] {
            bridge.status("正在打包...");
            bridge.kept(kept);
            bridge.status("草稿打包未全部完成：Trip：压缩已取消，包文件夹保留在 " + kept);
        });
        QVERIFY(f.wait_idle());
    }
    QTRY_VERIFY(box->open_kept->isVisible());
    QVERIFY(box->message->text().endsWith(QString::fromStdString(kept)));
    box->open_kept->click();
    QTRY_COMPARE(f.opened.size(), std::size_t(1));
    QCOMPARE(f.opened[0], kept);

    UiBridge other(box->message, box);
    Workers::start([&] { other.status("正在导出..."); });
    QVERIFY(f.wait_idle());
    QTRY_VERIFY(!box->open_kept->isVisible());
    delete box;
}

void TestLook::every_tab_title_is_visible_data()
{
    QTest::addColumn<int>("extra");
    QTest::newRow("the table's tabs") << 0;
    QTest::newRow("three more") << 3;
    QTest::newRow("ten more") << 10;
}

void TestLook::every_tab_title_is_visible()
{
    QFETCH(int, extra);
    TabFixture f;
    QWidget master;
    auto* box = new WorkFrame(&master, *f.store, f.lists);
    for (int i = 0; i < extra; ++i)
        box->notebook->addTab(new QWidget, WorkFrame::centred(QStringLiteral("新的工具%1").arg(i + 1)));
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box));
    QApplication::processEvents();

    ToolTabBar* bar = box->notebook->bar();
    const int tabs = int(tab_table().size());
    QCOMPARE(bar->count(), tabs + extra);
    // The bar lies whole inside the window.
    const QRect bar_in_window(bar->mapTo(box, QPoint(0, 0)), bar->size());
    QVERIFY(box->rect().contains(bar_in_window));
    for (const auto* arrow : bar->findChildren<QWidget*>())
        QVERIFY2(!arrow->isVisible(), "no scroll arrows");
    const QFontMetrics fm = bar->fontMetrics();
    for (int i = 0; i < bar->count(); ++i) {
        const QRect r = bar->tabRect(i);
        const QString title = bar->tabText(i).trimmed();
        QVERIFY2(bar->rect().contains(r), qPrintable(title));
        QVERIFY2(fm.horizontalAdvance(title) < r.width(), qPrintable(title));
        if (i) QVERIFY(!r.intersects(bar->tabRect(i - 1)));
    }
    if (extra == 0) {
        QCOMPARE(box->size(), QSize(580, 220));  // its own size while the table's tabs fit
        QCOMPARE(bar->tabText(tabs - 1), WorkFrame::centred(QString::fromUtf8(tab_table().back().title)));
    }
    delete box;
}

void TestLook::several_installations_are_counted()
{
    TabFixture f(false);
    // Three Draft roots and two Cache folders beside the fixture's own.
    for (const char* other : {"A", "B"}) {
        fs::create_directories(f.env.base / other / "MontaviPro Drafts");
        fs::create_directories(f.env.base / other / "MontaviPro/User Data/Cache");
    }
    Guide g(*f.store, f.lists);
    g.set_search_roots([&] { return std::vector<std::string>{f.env.base.string()}; });
    f.dialogs.answers.enqueue(true);  // no history: search
    g.show();
    g.start();
    g.wait_for_workers();

    QCOMPARE(g.message->text(), QStringLiteral("已找到历史记录！"));
    QVERIFY(g.found_label->isVisible());
    QCOMPARE(g.found_label->text(), QStringLiteral("找到多个：Draft 3 个、Cache 3 个，可在下拉框中选择"));
    // The box shows the one in use; the others are in its list.
    for (int k = 0; k < 2; ++k) {
        QCOMPARE(g.combs[k]->currentText().toStdString(), f.store->first(k));
        QCOMPARE(g.combs[k]->count(), 3);
        // The whole path first (the box may show it elided), then the other finds.
        QVERIFY(g.combs[k]->toolTip().startsWith(g.combs[k]->currentText() + QStringLiteral("\n\n找到 3 个：\n")));
    }
    QCOMPARE(g.combs[2]->count(), 1);
    QCOMPARE(g.combs[2]->toolTip(), g.combs[2]->currentText());
    // The label sits below the status, not over it.
    QVERIFY(!g.found_label->geometry().intersects(g.message->geometry()));
}

// The status that says what is missing and the label that counts the finds,
// both long: each is shown whole, neither covers the other or the boxes.
void TestLook::status_and_found_label_are_whole()
{
    TabFixture f;
    Guide g(*f.store, f.lists);
    g.show();
    QVERIFY(QTest::qWaitForWindowExposed(&g));
    g.message->setText(QStringLiteral("缺少Draft、Cache、Resources路径，请点击相应按钮来选取路径..."));
    g.found_label->setText(QStringLiteral("找到多个：Draft 12 个、Cache 12 个、Resources 12 个，可在下拉框中选择"));
    g.found_label->show();
    QTRY_VERIFY(g.found_label->isVisible());
    QApplication::processEvents();

    QCOMPARE(g.width(), 560);
    QVERIFY(g.height() >= 255);
    for (QLabel* l : {g.message, g.found_label}) {
        // The text laid out as the label lays it out fits its room.
        const QRect room = l->contentsRect();
        const QRect need = l->fontMetrics().boundingRect(room, (l->wordWrap() ? int(Qt::TextWordWrap) : 0) | int(l->alignment()), l->text());
        QVERIFY2(need.width() <= room.width() && need.height() <= room.height(),
                 qPrintable(QString("%1 needs %2x%3, has %4x%5").arg(l->text()).arg(need.width()).arg(need.height()).arg(room.width()).arg(room.height())));
        QVERIFY(g.rect().contains(l->geometry()));
        QVERIFY(l->geometry().bottom() < g.combs[0]->geometry().top());
    }
    QVERIFY(!g.found_label->geometry().intersects(g.message->geometry()));
    QVERIFY(g.rect().contains(g.submit_button->mapTo(&g, g.submit_button->rect().bottomRight())));
}

QTEST_MAIN(TestLook)
#include "tst_gui_look.moc"
