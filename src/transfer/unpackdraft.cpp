/*
 * Defines a constructor that passes the parent to QWidget and does nothing else.
 */
#include "transfer/unpackdraft.h"

UnpackDraft::UnpackDraft(QWidget* parent, QLabel*, clip::PathManager&) : QWidget(parent) {}
