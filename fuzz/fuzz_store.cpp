// The path store's load and save: a config.ini it loads and saves again loads
// to the same lists, and a second save writes the same bytes. A file it cannot
// parse is never overwritten.
#include "host/pathmanager.h"
#include "fuzzsupport.h"

#include <filesystem>
#include <memory>

using fuzz::slurp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string dir = [] {
        const std::string d = fuzz::scratch() + "/store";
        std::filesystem::create_directories(d);
        return d;
    }();
    const std::string file = dir + "/config.ini";
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fuzz::put_file(file, text);

    std::unique_ptr<clip::PathManager> store;
    try {
        store = std::make_unique<clip::PathManager>(dir, "/home/u/Desktop");  // loads the file
    } catch (const clip::ConfigError&) {
        FUZZ_CHECK(slurp(file) == text);  // a file it cannot parse stays as it was
        return 0;
    }
    clip::PathManager& first = *store;
    first.read_path();
    first.write_path();
    const std::string saved = slurp(file);

    clip::PathManager second(dir, "/home/u/Desktop");
    for (int i = 0; i < 5; ++i) FUZZ_CHECK(second.list(i) == first.list(i));
    FUZZ_CHECK(second.sections() == first.sections());
    second.write_path();
    FUZZ_CHECK(slurp(file) == saved);
    return 0;
}
