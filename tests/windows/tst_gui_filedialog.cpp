// Qt's own file dialog under a "C" locale, as the program sets it up: its
// columns read Chinese (no "Folder", "unknown" or "Jan") and each is wide
// enough for what it shows.
#include "windows/filedialog.h"
#include "windows/qttexts.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTranslator>
#include <QTreeView>
#include <QtTest>

// Opens Qt's own file dialog on a small folder and checks the detail view's headers, cell texts
// and column widths, once for choosing files and once for choosing a folder. The outcome depends
// on main, which sets the locale variables before the application exists and installs the Chinese
// texts and locale before the test runs.
class TestFileDialog : public QObject {
    Q_OBJECT
private slots:
    void columns_read_chinese_and_fit_data();
    void columns_read_chinese_and_fit();
};

void TestFileDialog::columns_read_chinese_and_fit_data()
{
    QTest::addColumn<int>("mode");
    // The mode travels as a plain int, which needs no metatype declaration, and is cast back when
    // the dialog is set up.
    QTest::newRow("files") << int(QFileDialog::ExistingFiles);
    QTest::newRow("folder") << int(QFileDialog::Directory);
}

void TestFileDialog::columns_read_chinese_and_fit()
{
    QFETCH(int, mode);
#ifndef Q_OS_WIN
    QCOMPARE(QLocale::system().name(), QStringLiteral("C"));  // the system's locale is "C"
#endif
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("素材")));
    // The made-up ending belongs to no known file type, so that row must show the plain "文件"
    // checked below.
    for (const char* name : {"片段.zzqx", "说明.txt"}) {
        QFile f(dir.filePath(QString::fromUtf8(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("\x01\x02\x03 some bytes");
    }

    QFileDialog dialog(nullptr, QStringLiteral("请选择"), dir.path());
    // A native dialog would have no Qt tree view to find and measure.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::FileMode(mode));
    dialog.setOption(QFileDialog::ShowDirsOnly, mode == QFileDialog::Directory);  // as the folder picker
    prepare_file_dialog(dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    QVERIFY(tree);
    dialog.setViewMode(QFileDialog::Detail);
    QAbstractItemModel* model = tree->model();
    const QModelIndex root = tree->rootIndex();
    // Folder mode lists only 素材; file mode lists it and the two files, so 3 rows.
    const int expected = mode == QFileDialog::Directory ? 1 : 3;
    // The file system model reads the folder in the background, so the rows may arrive after the
    // dialog is shown.
    QTRY_COMPARE(model->rowCount(root), expected);

    const QStringList headers{"名称", "大小", "类型", "修改日期"};
    for (int c = 0; c < 4; ++c) QCOMPARE(model->headerData(c, Qt::Horizontal).toString(), headers[c]);
    // Two Latin letters in a row count as untranslated: "Jan" matches, while digits and separators
    // don't.
    const QRegularExpression latin(QStringLiteral("[A-Za-z]{2,}"));
    const QFontMetrics fm = tree->fontMetrics();
    QApplication::processEvents();
    for (int r = 0; r < model->rowCount(root); ++r) {
        const QString name = model->index(r, 0, root).data().toString();
        const QString type = model->index(r, 2, root).data().toString();
        const QString date = model->index(r, 3, root).data().toString();
        if (name == QStringLiteral("素材")) QCOMPARE(type, QStringLiteral("文件夹"));
        if (name == QStringLiteral("片段.zzqx")) QCOMPARE(type, QStringLiteral("文件"));
        QVERIFY2(!date.isEmpty() && !latin.match(date).hasMatch(), qPrintable(date));
        // Starts at 1 because the name column's width is not checked. An empty cell needs 0 pixels
        // and passes.
        for (int c = 1; c < 4; ++c) {
            const QString text = model->index(r, c, root).data().toString();
            QVERIFY2(tree->columnWidth(c) >= fm.horizontalAdvance(text),
                     qPrintable(QString("%1: %2 wide, needs %3").arg(text).arg(tree->columnWidth(c)).arg(fm.horizontalAdvance(text))));
        }
    }
    for (int c = 1; c < 4; ++c)
        QVERIFY(tree->header()->sectionSize(c) >= fm.horizontalAdvance(headers[c]));
}

// Written out instead of QTEST_MAIN because the environment has to change before QApplication is
// created.
int main(int argc, char** argv)
{
    // The system's locale is "C", as on a bare server or in a container
    // (Windows takes its locale from the system, not from these).
    qputenv("LC_ALL", "C");
    qputenv("LANG", "C");
    qunsetenv("LANGUAGE");
    QApplication app(argc, argv);
    QTranslator texts;
    // installTranslator takes no ownership, so the translator lives in main until the tests end.
    // If loading fails the run goes on, and the header comparison shows it.
    if (load_qt_texts(texts)) QApplication::installTranslator(&texts);
    use_chinese_locale();
    TestFileDialog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_gui_filedialog.moc"
