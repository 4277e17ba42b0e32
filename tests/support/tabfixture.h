#pragma once
// A tool tab on a stand-in of the host editor: a temporary HostEnv with its
// config.ini, the store on its working directory, scripted dialogs, a status
// label and a recorder of opened folders. For the offscreen tab suites.
#include "host/pathmanager.h"
#include "core/platform.h"
#include "core/u8path.h"
#include "windows/tablists.h"
#include "fakedialogs.h"
#include "testutil.h"
#include "windows/toolframe.h"
#include "windows/uibridge.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct TabFixture {
    QTemporaryDir tmp;
    testutil::HostEnv env{tmp.path().toStdString()};
    std::unique_ptr<clip::PathManager> store;
    clip::TabLists lists;
    FakeDialogs dialogs;
    std::unique_ptr<QLabel> message = std::make_unique<QLabel>(QStringLiteral("等待中..."));
    std::mutex opened_m;
    std::vector<std::string> opened;

    explicit TabFixture(bool with_config = true)
    {
        if (with_config) env.write_config();
        store = std::make_unique<clip::PathManager>(env.workdir, env.desktop.string());
        Dialogs::install(&dialogs);
        clip::platform::set_open_handler([this](const std::string& t) {
            std::lock_guard l(opened_m);
            opened.push_back(t);
        });
    }

    ~TabFixture()
    {
        wait_idle();
        Dialogs::install(nullptr);
        clip::platform::set_open_handler(nullptr);
    }

    // Waits until every worker has ended and what they posted has been applied.
    bool wait_idle(int ms = 20000)
    {
        const bool done = QTest::qWaitFor([] { return Workers::running() == 0; }, ms);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        return done;
    }

    std::string lnk(const std::string& name) const
    {
        return clip::from_path(store->preview_dir() / clip::to_path(name + ".lnk"));
    }

    // Answers the next file picker with the shortcuts of these drafts, in order.
    void enqueue_shortcuts(const std::vector<std::string>& names)
    {
        QStringList files;
        for (const auto& n : names) files << QString::fromStdString(lnk(n));
        dialogs.files.enqueue(files);
    }

    std::string config() const { return testutil::read_file(store->config_path()); }

    // The lines of one section of config.ini, header excluded, up to the empty
    // line (the system's line ends dropped: "\r\n" on Windows).
    QStringList section_lines(const QString& section) const
    {
        const QStringList lines = QString::fromStdString(config()).split(QLatin1Char('\n'));
        QStringList out;
        bool in = false;
        for (const auto& line : lines) {
            const QString l = line.trimmed();
            if (l.startsWith(QLatin1Char('['))) {
                in = l == QLatin1Char('[') + section + QLatin1Char(']');
                continue;
            }
            if (in && !l.isEmpty()) out << l;
        }
        return out;
    }

    QString status() const { return message ? message->text() : QString(); }
};
