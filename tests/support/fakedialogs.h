#pragma once
// Scripted pickers and boxes for offscreen window tests. Install with
// Dialogs::install(&fake); every call is recorded, answers come from queues.
#include "windows/dialogs.h"

#include <QMutex>
#include <QMutexLocker>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QVector>

struct FakeDialogs : Dialogs {
    struct Call { QString kind, title, text; };

    QVector<Call> calls;                 // every box and picker, in order
    QQueue<QString> folders;             // answers of pick_folder (empty queue: cancelled)
    QQueue<QStringList> files;           // answers of pick_files
    QQueue<bool> answers;                // ok_cancel / retry_cancel (empty queue: true)
    QQueue<clip::ConflictReply> conflicts;
    QStringList details;                 // the scrollable texts of warning_details, in order
    QStringList offered_actions;         // the extra buttons of warning_details_action, in order
    bool press_action = false;
    mutable QMutex m;

    QString choose_folder(QWidget*, const QString& title, const QString& start) override
    {
        QMutexLocker l(&m);
        calls.push_back({"pick_folder", title, start});
        return folders.isEmpty() ? QString() : folders.dequeue();
    }
    QStringList choose_files(QWidget*, const QString& title, const QString& dir, const QString& filter) override
    {
        QMutexLocker l(&m);
        calls.push_back({"pick_files", title, dir + "|" + filter});
        return files.isEmpty() ? QStringList() : files.dequeue();
    }
    void warning(QWidget*, const QString& t, const QString& x) override { add("warning", t, x); }
    void warning_details(QWidget*, const QString& t, const QString& x, const QString& d) override
    {
        add("warning", t, x);
        QMutexLocker l(&m);
        details.push_back(d);
    }
    // Recorded as a warning; the extra button is pressed when `press_action` holds true.
    bool warning_details_action(QWidget* w, const QString& t, const QString& x, const QString& d,
                                const QString& action) override
    {
        warning_details(w, t, x, d);
        QMutexLocker l(&m);
        offered_actions.push_back(action);
        return press_action;
    }
    void information(QWidget*, const QString& t, const QString& x) override { add("information", t, x); }
    void error(QWidget*, const QString& t, const QString& x) override { add("error", t, x); }
    bool ok_cancel(QWidget*, const QString& t, const QString& x) override { return ask("ok_cancel", t, x); }
    bool retry_cancel(QWidget*, const QString& t, const QString& x) override { return ask("retry_cancel", t, x); }
    bool continue_cancel(QWidget*, const QString& t, const QString& x) override { return ask("continue_cancel", t, x); }
    clip::ConflictReply ask_conflict(QWidget*, clip::ConflictKind, const QString& s, const QString& t) override
    {
        QMutexLocker l(&m);
        calls.push_back({"conflict", s, t});
        return conflicts.isEmpty() ? clip::ConflictReply{clip::ConflictAnswer::Replace, false} : conflicts.dequeue();
    }

    QVector<Call> boxes(const QString& kind) const
    {
        QMutexLocker l(&m);
        QVector<Call> r;
        for (const auto& c : calls)
            if (c.kind == kind) r.push_back(c);
        return r;
    }

private:
    void add(const char* k, const QString& t, const QString& x)
    {
        QMutexLocker l(&m);
        calls.push_back({k, t, x});
    }
    bool ask(const char* k, const QString& t, const QString& x)
    {
        QMutexLocker l(&m);
        calls.push_back({k, t, x});
        return answers.isEmpty() ? true : answers.dequeue();
    }
};
