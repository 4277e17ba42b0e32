/*
 * Reads a registry value first and falls back to the computer name when that value is missing or
 * blank; both pass from UTF-16 through narrow.
 */
#include "core/platform/machine.h"

#include "core/platform.h"

#include <iterator>

#include <windows.h>

namespace clip::platform {

std::string machine_identity()
{
    // The 64-bit view: a 32-bit program would otherwise read a copy of its own.
    wchar_t guid[128];
    DWORD size = sizeof guid;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                       RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, guid, &size) == ERROR_SUCCESS) {
        // The size comes back in bytes with the terminator counted: 36 characters give 74 bytes,
        // so 37 units, and the loop drops the last.
        std::wstring_view v(guid, size / sizeof(wchar_t));
        while (!v.empty() && v.back() == L'\0') v.remove_suffix(1);
        if (!v.empty()) return narrow(v);
    }
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD length = DWORD(std::size(name));
    if (::GetComputerNameW(name, &length) && length > 0) return narrow(std::wstring_view(name, length));
    return {};
}

}  // namespace clip::platform
