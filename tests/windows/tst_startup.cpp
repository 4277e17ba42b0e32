// What the window program sets up before its first window: Qt's own texts in
// Chinese from the copy inside the program, and the working folder named on
// the command line, Chinese names included.
#include "core/u8path.h"
#include "core/workfolder.h"
#include "windows/arguments.h"
#include "windows/qttexts.h"

#include <QDir>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

class TestStartup : public QObject {
    Q_OBJECT

private slots:
    void qt_texts_are_chinese()
    {
        QTranslator texts;
        QVERIFY(load_qt_texts(texts));
        // The built-in copy, not a system folder a Windows machine lacks.
        QCOMPARE(texts.filePath(), QStringLiteral(":/qt-texts/qtbase_zh_CN.qm"));
        QVERIFY(QCoreApplication::installTranslator(&texts));
        QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("x"),
                        QMessageBox::Ok | QMessageBox::Cancel);
        const QString cancel = box.button(QMessageBox::Cancel)->text();
        QDialogButtonBox buttons(QDialogButtonBox::Open);
        const QString open = buttons.button(QDialogButtonBox::Open)->text();
        QCoreApplication::removeTranslator(&texts);
        QCOMPARE(cancel, QStringLiteral("取消"));
        QVERIFY2(open.contains(QStringLiteral("打开")), qPrintable(open));
    }

    void work_folder_argument_data()
    {
        QTest::addColumn<QStringList>("args");  // after the program's name; "@" is the temporary folder
        QTest::addColumn<QString>("expected");  // "" when no folder is named
        QTest::newRow("relative Chinese") << QStringList{"-C", "剪辑 工作"} << "剪辑 工作";
        QTest::newRow("absolute") << QStringList{"--workdir", "@/配置"} << "配置";
        QTest::newRow("last wins") << QStringList{"-C", "甲", "-C", "乙"} << "乙";
        QTest::newRow("missing value") << QStringList{"-C"} << "";
        QTest::newRow("none") << QStringList{} << "";
    }

    void work_folder_argument()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        QTemporaryDir tmp;
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(tmp.path()));
        QStringList argv{QStringLiteral("cliptessa")};
        for (const QString& a : args) argv << QString(a).replace(QLatin1Char('@'), tmp.path());
        const std::filesystem::path folder = ::work_folder_argument(argv);
        QDir::setCurrent(before);
        if (expected.isEmpty()) {
            QVERIFY(folder.empty());
            return;
        }
        QVERIFY(folder.is_absolute());
        clip::make_work_folder(folder);
        // The folder made is the one named, under its own name, where it was meant to be.
        QCOMPARE(QDir(tmp.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{expected});
        QCOMPARE(QDir(QString::fromStdString(clip::from_path(folder))).canonicalPath(),
                 QDir(tmp.path() + QLatin1Char('/') + expected).canonicalPath());
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
