/*
 * Declares a QWidget subclass whose constructor takes a label and store.
 */
#pragma once
#include <QWidget>

class QLabel;
namespace clip { class PathManager; }

class UnpackDraft : public QWidget {
    Q_OBJECT
public:
    UnpackDraft(QWidget* parent, QLabel* message, clip::PathManager& store);
};
