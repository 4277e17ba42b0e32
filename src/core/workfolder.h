#pragma once
// The per-user working folder that holds config.ini and draft-preview, so that
// both programs find the same settings wherever they are started from.
#include <filesystem>

namespace clip {

// Environment variable that names the working folder outright.
inline constexpr const char* kWorkFolderVariable = "CLIPTESSA_HOME";

// $CLIPTESSA_HOME when set; else ${XDG_DATA_HOME:-~/.local/share}/cliptessa
// (%APPDATA%\cliptessa on Windows). A relative XDG_DATA_HOME is ignored, as the
// XDG rules say. Always absolute. Throws std::runtime_error when no home
// folder is known.
std::filesystem::path default_work_folder();

// Creates the folder (and its parents) when missing. Throws std::runtime_error
// naming the folder and the cause when it cannot be made or is not a folder.
void make_work_folder(const std::filesystem::path& folder);

}  // namespace clip
