// The user reads every cause: system errors, the JSON parser's errors and a
// failed copy come out in Chinese.
#include "core/errortext.h"
#include "core/fileerror.h"
#include "core/jsonerror.h"
#include "core/shellcopy.h"

#include <QtTest>

#include <cerrno>
#include <filesystem>
#include <ios>
#include <new>

class TestErrorText : public QObject {
    Q_OBJECT

private slots:
    void system_errors_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("missing") << int(ENOENT) << "文件或文件夹不存在";
        QTest::newRow("permission") << int(EACCES) << "没有权限";
        QTest::newRow("disk full") << int(ENOSPC) << "磁盘空间不足";
        QTest::newRow("read-only") << int(EROFS) << "磁盘是只读的";
        // No errno has this number, so the row fixes the fallback: a general text that still shows
        // the code.
        QTest::newRow("unknown number") << 99999 << "系统错误（代码 99999）";
    }
    void system_errors()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(clip::system_error_text(code)), text);
        // On POSIX both categories carry errno values, so all three calls must agree. For 99999
        // neither category has a message of its own, so the number must come through unchanged.
        QCOMPARE(QString::fromStdString(clip::system_error_text(std::error_code(code, std::generic_category()))), text);
        QCOMPARE(QString::fromStdString(clip::system_error_text(std::error_code(code, std::system_category()))), text);
    }

    void causes_of_exceptions()
    {
        using clip::cause_text;
        using clip::error_text;
        const clip::FileError file("/a/b.json", "缺少 materials");
        QCOMPARE(cause_text(file), std::string("缺少 materials"));
        QCOMPARE(error_text(file), std::string("/a/b.json：缺少 materials"));

        // The exception's what() is English and mixes in the path. Only its error code may decide
        // the cause, here the same text as the EACCES row above.
        const std::filesystem::filesystem_error fs_error("cannot open", "/a/b",
                                                         std::make_error_code(std::errc::permission_denied));
        QCOMPARE(cause_text(fs_error), std::string("没有权限"));
        // The library's own words, such as "stream", must not reach the user, while a
        // runtime_error passes its message on as it is.
        QCOMPARE(error_text(std::ios_base::failure("stream")), std::string("读写文件时出错"));
        QCOMPARE(error_text(std::bad_alloc()), std::string("内存不足"));
        QCOMPARE(error_text(std::runtime_error("设置文件无法解析")), std::string("设置文件无法解析"));
    }

    void every_json_error_has_its_own_text()
    {
        // Code 0 is success and NUM_ERROR_CODES is one past the last, hence the range. A code that
        // simdjson adds later fails here if its text begins with the general prefix.
        for (int c = 1; c < int(simdjson::NUM_ERROR_CODES); ++c) {
            const std::string text = clip::json_error_text(simdjson::error_code(c));
            QVERIFY2(text.rfind("JSON 解析错误", 0) != 0, simdjson::error_message(simdjson::error_code(c)));
        }
        simdjson::dom::parser parser;
        simdjson::dom::element root;
        // The array is opened with a bracket but closed by a brace, which makes the structure
        // wrong rather than a single value.
        const auto err = parser.parse(simdjson::padded_string(std::string(R"({"a": [})"))).get(root);
        QCOMPARE(QString::fromStdString(clip::json_error_text(err)), QString("结构有误（逗号、括号或键缺失或多余）"));
    }

    void copy_failure_names_the_path_and_keeps_the_code()
    {
        const clip::ShellCopyError blamed(clip::kCopySourceMissing, "/x/a.mp4", "源文件不存在：/x/a.mp4");
        QCOMPARE(std::string(blamed.what()), std::string("SHFileOperation failed: 0x00000002"));
        const clip::OperationError e = clip::copy_failure("旅行", "/src", blamed);
        QCOMPARE(e.draft(), std::string("旅行"));
        QCOMPARE(e.file(), std::string("/x/a.mp4"));
        // The cause joins the readable reason and the technical what(), so the hexadecimal code is
        // still there for a report.
        QCOMPARE(e.cause(), std::string("源文件不存在：/x/a.mp4。SHFileOperation failed: 0x00000002"));

        // With no path blamed by the copy, the source folder given to copy_failure stands in as
        // the file.
        const clip::ShellCopyError nameless(clip::kCopySourceMissing, "", "没有要复制的文件");
        QCOMPARE(clip::copy_failure("旅行", "/src", nameless).file(), std::string("/src"));
    }
};

QTEST_GUILESS_MAIN(TestErrorText)
#include "tst_errortext.moc"
