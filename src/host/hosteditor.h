#pragma once
// The host editor must not run while the program changes its drafts.
#include <optional>
#include <string>

namespace clip {

// How the host editor shows up in the process list.
inline constexpr const char* kHostEditorProcess = "MontaviPro.exe";

// The message that tells the user to close the host editor first; nothing
// when it does not run.
std::optional<std::string> host_editor_refusal();

}  // namespace clip
