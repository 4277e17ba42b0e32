// The shortcut reader on any bytes: an error or a target; a target it reads
// is written back by our writer and read again unchanged.
#include "core/shortcutfile.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string in = fuzz::scratch() + "/in.lnk";
    const std::string out = fuzz::scratch() + "/out.lnk";
    fuzz::put_file(in, std::string_view(reinterpret_cast<const char*>(data), size));
    std::string target;
    try {
        target = clip::read_shortcut(in);
    } catch (const clip::ShortcutError&) {
        return 0;
    }
    try {
        clip::write_shortcut(out, target);
    } catch (const clip::ShortcutError&) {
        return 0;  // a target our writer does not make (e.g. not UTF-8)
    }
    FUZZ_CHECK(clip::read_shortcut(out) == target);
    return 0;
}
