/*
 * Finds an identity by trying a list of files in order, keeping the first trimmed text that is not
 * empty, and asks for the host name when the list gives none.
 */
#include "core/platform/machine.h"

#include "core/filereader.h"

#include <unistd.h>

namespace clip::platform {

namespace {

std::string trimmed(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::string machine_identity_from(const std::vector<std::string>& files)
{
    for (const std::string& file : files) {
        // A machine id is 33 bytes; anything much longer is not one.
        std::string text;
        // A true result here means the read failed, so that file is passed over.
        if (read_whole_file(file, 4096, text)) continue;
        if (std::string id = trimmed(text); !id.empty()) return id;
    }
    // Zero-filled and one byte longer than the size passed on, so the text stays terminated even
    // if the name is cut.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) return trimmed(host);
    return {};
}

std::string machine_identity()
{
    return machine_identity_from({"/etc/machine-id", "/var/lib/dbus/machine-id"});
}

}  // namespace clip::platform
