#pragma once
// What the window program does before its application exists: --help and
// --version, and a clear message in the program's language when there is no
// display to show a window on (instead of Qt's abort).
#include <optional>

// The exit status when the program ends here (help or version shown, no
// display); nothing when it goes on to make its windows.
std::optional<int> before_application(int argc, char** argv);

// Around the making of the application: a display that cannot be reached is
// told on standard error and the program exits with status 1. The guard ends
// with the object.
class DisplayGuard {
public:
    DisplayGuard();
    ~DisplayGuard();
    DisplayGuard(const DisplayGuard&) = delete;
    DisplayGuard& operator=(const DisplayGuard&) = delete;
};
