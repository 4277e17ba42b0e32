#pragma once
// A test hook for driving the real windows from outside (tests/wine): while
// the program runs, a file lists where each button, box and tab of the shown
// windows is on the screen, so that a test can click them with the system's
// own input. Off unless CLIPTESSA_WIDGET_MAP names the file.
class QString;

// Rewrites `file` whenever the shown windows change, a few times a second.
// One line per control, tab-separated: window title, control, screen x and y
// of its centre, 1 when enabled, its text (boxes and named labels; "current"
// for the tab shown); a control is its object name, "tab:TEXT" or "button:TEXT".
void start_widget_map(const QString& file);
