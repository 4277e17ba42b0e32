#pragma once
// The toolbox window: the tabs of the tab table and the one status label the tool tabs share.
#include <QString>
#include <QWidget>

#include "windows/notebook.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace clip { class PathManager; class TabLists; }

class WorkFrame : public QWidget {
    Q_OBJECT
public:
    // A top-level window, modal over `master`; it deletes itself when closed.
    // Its tabs work on `store` and keep their lists in `lists`.
    WorkFrame(QWidget* master, clip::PathManager& store, clip::TabLists& lists);

    // `title` centred in a field of `width` characters; an odd remainder puts the extra blank on the right.
    static QString centred(const QString& title, int width = 19);

    // Closes without asking: the setup window has asked already.
    void close_confirmed();

    QLabel* message = nullptr;
    QScrollArea* message_area = nullptr;  // holds the status line; it scrolls when the screen is too short for it
    Notebook* notebook = nullptr;
    QPushButton* open_kept = nullptr;  // opens the folder the last run kept its work in

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // 580 by 220 unless the tabs need more width or the status text more
    // height; the notebook never moves, the window grows to the right and
    // down, never past the screen's available area: the status scrolls then.
    void fit();
    // The most the status line may take without the window passing the screen.
    int most_text_height(int top) const;
    void keep_on_screen();
    bool fitting_ = false;
    bool confirmed_ = false;
};
