/*
 * Hands the parent to QWidget, which deletes this widget with it.
 */
#include "subtitles/extittle.h"

ExTittle::ExTittle(QWidget* parent, QLabel*, clip::PathManager&) : QWidget(parent) {}
