#pragma once
// Which machine this is: runs on several machines may write into one shared
// folder, and each must tell its own leftovers from another machine's work.
// machine_posix.cpp on Linux, machine_windows.cpp on Windows.
#include <string>
#ifndef _WIN32
#include <vector>
#endif

namespace clip::platform {

// A text that stays the same on this machine from run to run and differs
// between machines: on Linux /etc/machine-id, else /var/lib/dbus/machine-id,
// else the host name; on Windows the registry's MachineGuid
// (HKLM\SOFTWARE\Microsoft\Cryptography), else the computer name. Empty when
// none of them can be read.
std::string machine_identity();

#ifndef _WIN32
// The same from the first of `files` that holds a non-blank line, else the host name.
std::string machine_identity_from(const std::vector<std::string>& files);
#endif

}  // namespace clip::platform
