/*
 * Hands the parent to QWidget, which deletes this widget with it.
 */
#include "transfer/packdraft.h"

PackDraft::PackDraft(QWidget* parent, QLabel*, clip::PathManager&) : QWidget(parent) {}
