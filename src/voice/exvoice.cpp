/*
 * Constructs a plain widget, passing only the parent on to QWidget.
 */
#include "voice/exvoice.h"

ExVoice::ExVoice(QWidget* parent, QLabel*, clip::PathManager&) : QWidget(parent) {}
