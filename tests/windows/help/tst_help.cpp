// The help page and its link labels.
#include "core/platform.h"
#include "windows/help/help.h"
#include "windows/help/linklabel.h"

#include <QTextBlock>
#include <QTextLayout>
#include <QTextDocument>
#include <QTextEdit>
#include <QtTest>

// Replaces the platform's open handler for each test, so a click on a link adds its address to
// opened instead of starting another program.
class TestHelp : public QObject {
    Q_OBJECT
    QStringList opened;

private slots:
    void init()
    {
        opened.clear();
        clip::platform::set_open_handler([this](const std::string& t) { opened << QString::fromStdString(t); });
    }
    // The handler holds this object's pointer, so it is taken out after each test, a failed one
    // included.
    void cleanup() { clip::platform::set_open_handler({}); }

    void pageLayout()
    {
        Help h(nullptr);
        const QStringList lines = h.text->toPlainText().split(QChar('\n'));
        // Guards the fixed row numbers below, the highest of which is 7.
        QVERIFY(lines.size() >= 8);
        const int headings[3] = {0, 3, 6};
        const char* titles[3] = {"与我联系", "发布地址", "注意事项"};
        for (int i = 0; i < 3; ++i) {
            const QString line = lines[headings[i]];
            // 28 stars, a title of four characters and 28 stars make 60. The title goes through
            // fromUtf8 so that it counts as four characters and not as twelve bytes.
            QCOMPARE(line.size(), 60);
            QCOMPARE(line, QString(28, '*') + QString::fromUtf8(titles[i]) + QString(28, '*'));
            const QTextBlock block = h.text->document()->findBlockByNumber(headings[i]);
            // The mask leaves other alignment flags, such as vertical ones, out of the comparison.
            QCOMPARE(block.blockFormat().alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
            QCOMPARE(block.begin().fragment().charFormat().foreground().color(), QColor(238, 130, 238));
        }
        for (int row : {1, 2, 4, 5}) QVERIFY(lines[row].contains(QStringLiteral("：")));
        QCOMPARE(lines[7], QStringLiteral("一山不容二虎，使用时一定不要打开Montavi~"));
        QVERIFY(h.text->toPlainText().endsWith(QStringLiteral("Montavi~\n\n")));
        QCOMPARE(h.labels.size(), 4);
    }

    // Each heading stays on one line that the page shows whole.
    void headingsFitOnOneLine()
    {
        Help h(nullptr);
        h.resize(560, 155);
        h.show();
        // The window must be on screen before the viewport has its real width and the text is laid
        // out to it.
        QVERIFY(QTest::qWaitForWindowExposed(&h));
        const qreal room = h.text->viewport()->width();
        for (int number : {0, 3, 6}) {
            const QTextBlock block = h.text->document()->findBlockByNumber(number);
            QVERIFY(block.layout());
            // One line alone proves little, as text that isn't wrapped could run past the edge.
            // The width check after it rules that out.
            QCOMPARE(block.layout()->lineCount(), 1);
            QVERIFY2(block.layout()->lineAt(0).naturalTextWidth() <= room,
                     qPrintable(QStringLiteral("%1 > %2").arg(block.layout()->lineAt(0).naturalTextWidth()).arg(room)));
        }
    }

    void readOnly()
    {
        // The keys cover typing and both ways of deleting, and the text must come out equal to the
        // copy taken first.
        Help h(nullptr);
        h.show();
        const QString before = h.text->toPlainText();
        h.text->setFocus();
        QTest::keyClicks(h.text, QStringLiteral("abc"));
        QTest::keyClick(h.text, Qt::Key_Backspace);
        QTest::keyClick(h.text, Qt::Key_Delete);
        QCOMPARE(h.text->toPlainText(), before);
        QVERIFY(h.text->isReadOnly());
    }

    // The pointer handlers are called directly, so no real mouse movement is needed. A label that
    // was only passed turns blue when the pointer leaves, while a clicked one keeps #D52BC4; the
    // cursor goes back to the I-beam in both cases.
    void labelColours()
    {
        Help h(nullptr);
        LinkLabel* passed = h.labels[0];
        QVERIFY(passed->foreground().isEmpty());  // the toolkit's default until the pointer passes
        passed->change_color();
        QCOMPARE(passed->foreground(), QStringLiteral("#D52BC4"));
        QCOMPARE(passed->cursor().shape(), Qt::PointingHandCursor);
        passed->change_cursor();
        QCOMPARE(passed->foreground(), QStringLiteral("blue"));
        QCOMPARE(passed->cursor().shape(), Qt::IBeamCursor);

        LinkLabel* clicked = h.labels[1];
        clicked->change_color();
        QTest::mouseClick(clicked, Qt::LeftButton);
        QVERIFY(clicked->is_click);
        clicked->change_cursor();
        QCOMPARE(clicked->foreground(), QStringLiteral("#D52BC4"));
        QCOMPARE(clicked->cursor().shape(), Qt::IBeamCursor);
        QCOMPARE(opened, QStringList{clicked->link});
    }

    // The label's text is its link, so comparing the opened address with the text shows that users
    // get the address they read.
    void releaseRowOpensTheAddressItShows()
    {
        Help h(nullptr);
        LinkLabel* release = h.labels[2];
        QCOMPARE(release->text(), release->link);
        QTest::mouseClick(release, Qt::LeftButton);
        QCOMPARE(opened, QStringList{release->text()});
    }
};

QTEST_MAIN(TestHelp)
#include "tst_help.moc"
