// The Desktop folder read from user-dirs.dirs: any text gives nothing or an
// absolute folder without a trailing "/", and the file read by
// desktop_folder() agrees with the text's reading; a line written as
// xdg-user-dirs writes it (quoted, `"`, `\`, `$` and "`" escaped) reads back
// as the folder it names.
#include "core/platform.h"
#include "fuzzsupport.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

bool is_dir(const std::string& p)
{
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

std::string escaped(std::string_view s)
{
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    return out;
}

std::string without_trailing_slashes(std::string s)
{
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string home = fuzz::scratch() + "/home";
    static const std::string config = fuzz::scratch() + "/config";
    static const bool ready = [] {
        fs::create_directories(home + "/桌面 1");
        fs::create_directories(config);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        return true;
    }();
    (void)ready;

    // The first byte chooses: any text (odd) or a line made from the rest.
    if (size == 0) return 0;
    FuzzedDataProvider in(data + 1, size - 1);
    if (data[0] & 1) {
        const std::string text = in.ConsumeRemainingBytesAsString();
        const std::string desktop = clip::platform::desktop_in(text, home);
        FUZZ_CHECK(desktop.empty() || desktop.front() == '/');
        FUZZ_CHECK(desktop.size() <= 1 || desktop.back() != '/');
        fuzz::put_file(config + "/user-dirs.dirs", text);
        FUZZ_CHECK(clip::platform::desktop_folder() == (is_dir(desktop) ? desktop : home));
        return 0;
    }
    // Lines before it that are no XDG_DESKTOP_DIR line, then the line.
    std::string text;
    for (int lines = in.ConsumeIntegralInRange(0, 3); lines > 0; --lines) {
        std::string line = in.ConsumeRandomLengthString(40);
        if (line.find('\n') != std::string::npos) continue;
        const auto start = line.find_first_not_of(" \t");
        if (start != std::string::npos && line.compare(start, 16, "XDG_DESKTOP_DIR=") == 0) continue;
        text += line + "\n";
    }
    const int form = in.ConsumeIntegralInRange(0, 2);
    std::string name = in.ConsumeRandomLengthString(60);
    if (name.find('\n') != std::string::npos) return 0;
    std::string expected;
    if (form == 2) {
        if (name.empty() || name.front() != '/') name.insert(0, "/");
        text += "XDG_DESKTOP_DIR=\"" + escaped(name) + "\"\n";
        expected = name;
    } else {
        text += std::string("XDG_DESKTOP_DIR=\"") + (form ? "${HOME}" : "$HOME") + "/" + escaped(name) + "\"\n";
        expected = home + "/" + name;
    }
    text += in.ConsumeRemainingBytesAsString();
    FUZZ_CHECK(clip::platform::desktop_in(text, home) == without_trailing_slashes(expected));
    return 0;
}
