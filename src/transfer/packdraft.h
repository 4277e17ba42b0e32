/*
 * Declares a QWidget; forward declarations suffice for its constructor's pointer and reference.
 */
#pragma once
#include <QWidget>

class QLabel;
namespace clip { class PathManager; }

class PackDraft : public QWidget {
    Q_OBJECT
public:
    PackDraft(QWidget* parent, QLabel* message, clip::PathManager& store);
};
