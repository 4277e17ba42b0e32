// The shortcut reader on any bytes: an error or a target; a target it reads
// is written back by our writer and read again unchanged.
#include "host/shortcutfile.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string target;
    try {
        target = clip::shortcut_target(std::string_view(reinterpret_cast<const char*>(data), size), "in.lnk");
    } catch (const clip::ShortcutError&) {
        return 0;
    }
    std::string bytes;
    try {
        bytes = clip::shortcut_bytes(target, "out.lnk");
    } catch (const clip::ShortcutError&) {
        return 0;  // a target our writer does not make (e.g. not UTF-8)
    }
    FUZZ_CHECK(clip::shortcut_target(bytes, "out.lnk") == target);
    return 0;
}
