// A small Windows program for the tests under Wine: the shell's own
// IShellLinkW beside the project's shortcut codec, and a process that stands in
// for the host editor (copied under its name).
//   linkprobe shell-write LNK TARGET | shell-read LNK
//   linkprobe ours-write LNK TARGET  | ours-read LNK
//   linkprobe sleep SECONDS     (prints its process id first)
#include "core/platform.h"
#include "host/shortcutfile.h"
#include "core/u8path.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

namespace {

using clip::platform::narrow;
using clip::platform::widen;

// Each command does one job and reports through the exit code: 0 for success, 1 for a failed call
// or an exception, 2 for wrong usage. Results go to stdout and errors to stderr, so a caller can
// read a path or process id unmixed. The shell commands need COM, which main() starts and ends
// around them; the project's own codec and the sleep command run without it.
int fail(const std::string& what, HRESULT hr)
{
    std::fprintf(stderr, "linkprobe: %s failed: 0x%08lx\n", what.c_str(), static_cast<unsigned long>(hr));
    return 1;
}

// The shell's link object with its file interface; released on scope exit.
struct ShellLink {
    // Both pointers start as null, so the destructor releases only what the constructor obtained.
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    HRESULT hr = S_OK;
    ShellLink()
    {
        // hr keeps the outcome of the first step that failed. Callers check it before using link
        // or file, since either may still be null.
        hr = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link));
        if (SUCCEEDED(hr)) hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    }
    ~ShellLink()
    {
        if (file) file->Release();
        if (link) link->Release();
    }
};

int shell_write(const std::string& lnk, const std::string& target)
{
    // A local object, so both interfaces are released before main() calls CoUninitialize.
    ShellLink s;
    if (FAILED(s.hr)) return fail("CoCreateInstance", s.hr);
    if (HRESULT hr = s.link->SetPath(widen(target).c_str()); FAILED(hr)) return fail("SetPath", hr);
    if (HRESULT hr = s.file->Save(widen(lnk).c_str(), TRUE); FAILED(hr)) return fail("Save", hr);
    return 0;
}

int shell_read(const std::string& lnk)
{
    ShellLink s;
    if (FAILED(s.hr)) return fail("CoCreateInstance", s.hr);
    if (HRESULT hr = s.file->Load(widen(lnk).c_str(), STGM_READ); FAILED(hr)) return fail("Load", hr);
    // The flags suit an unattended run: no dialog, no rewriting of the link file, and no hunt for
    // a target that has moved.
    if (HRESULT hr = s.link->Resolve(nullptr, SLR_NO_UI | SLR_NOUPDATE | SLR_NOSEARCH | SLR_NOTRACK); FAILED(hr))
        return fail("Resolve", hr);
    // Room for 1040 wide characters, since a target may be longer than MAX_PATH.
    wchar_t path[4 * MAX_PATH] = {};
    if (HRESULT hr = s.link->GetPath(path, int(std::size(path)), nullptr, 0); FAILED(hr)) return fail("GetPath", hr);
    std::printf("%s\n", narrow(path).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    ::SetConsoleOutputCP(CP_UTF8);
    const std::string cmd = argc > 1 ? argv[1] : "";
    try {
        if (cmd == "sleep" && argc == 3) {
            std::printf("%lu\n", static_cast<unsigned long>(::GetCurrentProcessId()));
            // Output to a pipe is buffered, so without the flush the caller would get the process
            // id only after the sleep.
            std::fflush(stdout);
            ::Sleep(DWORD(std::atoi(argv[2])) * 1000);
            return 0;
        }
        if (cmd == "ours-write" && argc == 4) {
            clip::write_shortcut(clip::to_path(argv[2]), argv[3]);
            return 0;
        }
        if (cmd == "ours-read" && argc == 3) {
            std::printf("%s\n", clip::read_shortcut(clip::to_path(argv[2])).c_str());
            return 0;
        }
        if (cmd.rfind("shell-", 0) == 0) {
            if (HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr)) return fail("CoInitializeEx", hr);
            // 2 means that no shell command has run. An unknown name or a wrong argument count,
            // such as shell-read without a file, keeps it and falls through to the usage text.
            int rc = 2;
            if (cmd == "shell-write" && argc == 4) rc = shell_write(argv[2], argv[3]);
            else if (cmd == "shell-read" && argc == 3) rc = shell_read(argv[2]);
            ::CoUninitialize();
            if (rc != 2) return rc;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "linkprobe: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: linkprobe shell-write|ours-write LNK TARGET | shell-read|ours-read LNK | sleep SECONDS\n");
    return 2;
}
