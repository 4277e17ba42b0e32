#pragma once
// The toolbox window: the five tabs and the one status label the tool tabs share.
#include <QString>
#include <QWidget>

class QLabel;
class QTabWidget;
namespace clip { class PathManager; class TabLists; }

class WorkFrame : public QWidget {
    Q_OBJECT
public:
    // A top-level window, modal over `master`; it deletes itself when closed.
    // Its tabs work on `store` and keep their lists in `lists`.
    WorkFrame(QWidget* master, clip::PathManager& store, clip::TabLists& lists);

    // `title` centred in a field of `width` characters; an odd remainder puts the extra blank on the right.
    static QString centred(const QString& title, int width = 19);

    QLabel* message = nullptr;
    QTabWidget* notebook = nullptr;
};
