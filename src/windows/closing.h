#pragma once
// Closing a window while a tab's run is in progress: the user is asked
// whether to stop it. Stopping tells every run to stop at its next step; each
// then removes its temporary files and ends.
class QWidget;

// What closing the window ends: the toolbox's runs, or the whole program.
enum class StopScope { Runs, Program };

// True when `window` may close: no run is in progress, or the user chose to
// stop them (they have then been told to stop). False: the user chose to go on.
bool may_close_while_working(QWidget* window, StopScope scope);
