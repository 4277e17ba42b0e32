#pragma once
// Every picker and message box the windows show goes through here, so that
// offscreen tests can answer them. The program uses Qt's dialogs.
#include "core/reporter.h"

#include <QString>
#include <QStringList>

class QWidget;

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // Empty when cancelled. Paths come back in the system's own separators
    // ("\\" on Windows), as the store keeps them, whatever the picker gave.
    QString pick_folder(QWidget* parent, const QString& title, const QString& start);
    // The chosen files themselves (shortcuts not resolved); empty when cancelled.
    QStringList pick_files(QWidget* parent, const QString& title, const QString& dir, const QString& filter);

    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    // A warning whose long part stays in a scrollable text below it.
    virtual void warning_details(QWidget* parent, const QString& title, const QString& text, const QString& details) = 0;
    // The same with one more button, `action`; true when the user closed the box with it.
    virtual bool warning_details_action(QWidget* parent, const QString& title, const QString& text,
                                        const QString& details, const QString& action)
    {
        (void)action;
        warning_details(parent, title, text, details);
        return false;
    }
    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual bool ok_cancel(QWidget* parent, const QString& title, const QString& text) = 0;     // true: OK
    virtual bool retry_cancel(QWidget* parent, const QString& title, const QString& text) = 0;  // true: Retry
    virtual clip::ConflictReply ask_conflict(QWidget* parent, clip::ConflictKind kind,
                                             const QString& source, const QString& target) = 0;
    // A warning a run may go on after: true for "继续", false for "取消".
    virtual bool continue_cancel(QWidget* parent, const QString& title, const QString& text)
    {
        return ok_cancel(parent, title, text);
    }
    // Closing while a run works: true stops it ("停止"), false goes on ("继续运行").
    virtual bool stop_running(QWidget* parent, const QString& title, const QString& text)
    {
        return ok_cancel(parent, title, text);
    }

    // The dialogs in use: Qt's unless a test installed others.
    static Dialogs& current();
    static void install(Dialogs* dialogs);  // nullptr restores Qt's

protected:
    virtual QString choose_folder(QWidget* parent, const QString& title, const QString& start) = 0;
    virtual QStringList choose_files(QWidget* parent, const QString& title, const QString& dir,
                                     const QString& filter) = 0;
};
