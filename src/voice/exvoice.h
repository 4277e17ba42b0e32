/*
 * A QWidget whose constructor takes references to types declared only by name.
 */
#pragma once
#include <QWidget>

class QLabel;
namespace clip { class PathManager; }

class ExVoice : public QWidget {
    Q_OBJECT
public:
    ExVoice(QWidget* parent, QLabel* message, clip::PathManager& store);
};
