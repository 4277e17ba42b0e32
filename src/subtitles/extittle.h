/*
 * Declares a widget; forward declarations suffice for its pointer and reference parameters.
 */
#pragma once
#include <QWidget>

class QLabel;
namespace clip { class PathManager; }

class ExTittle : public QWidget {
    Q_OBJECT
public:
    ExTittle(QWidget* parent, QLabel* message, clip::PathManager& store);
};
