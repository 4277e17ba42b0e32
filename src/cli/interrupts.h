#pragma once
// SIGINT, SIGTERM and SIGHUP during a run (pack, import, subtitles, voice; on
// Windows Ctrl-C, Ctrl-Break and closing the console): the first one asks the
// run to stop at its next piece (it cleans up and prints what it finished); a
// second one ends the program at once.
namespace clip::cli {

void catch_interrupts();
// The first signal received (SIGBREAK for Ctrl-Break, SIGTERM for a closed
// console), or 0.
int interrupt_signal();
// The exit status after that signal: 143 for SIGTERM, 130 otherwise.
int interrupt_status();
// The signal's name as the summary shows it (each system names its own).
const char* interrupt_name();

// Keeps the first signal; false when one was kept before. Safe in a handler.
bool record_interrupt(int sig);

}  // namespace clip::cli
