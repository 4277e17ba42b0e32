#!/usr/bin/env python3
"""The installer under Wine: silent install to a Z: folder, the installed window
program starts, the uninstaller removes every file the installer put there.

installer_check.py SETUP_EXE SCRATCH SHOTS

Needs DISPLAY (Xvfb) and WINEPREFIX (a prefix of the test's own).
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from wine_table import Side, check, failures  # noqa: E402
from window_check import Map, shot, wait_for, windows_named  # noqa: E402


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, fs in os.walk(folder) for f in fs)


def start_menu_entries(prefix):
    found = []
    for d, _, fs in os.walk(os.path.join(prefix, "drive_c")):
        if "Start Menu" in d and "Cliptessa" in d:
            found += [os.path.join(d, f) for f in fs]
    return found


def main():
    setup, scratch, shots = sys.argv[1:4]
    prefix = os.environ["WINEPREFIX"]
    target = os.path.join(scratch, "installed")
    W = Side("installed", os.path.join(scratch, "installed-host"), [], True)

    # /D must come last and unquoted.
    p = subprocess.run(["timeout", "300", "wine", setup, "/S", "/D=" + W.path(target)], capture_output=True)
    subprocess.run(["timeout", "120", "wineserver", "-w"])
    installed = files_under(target)
    check("silent install", p.returncode == 0 and "cliptessa.exe" in installed and "Uninstall.exe" in installed,
          (p.returncode, installed))
    check("Start-menu entry made", any(e.endswith("Cliptessa.lnk") for e in start_menu_entries(prefix)),
          start_menu_entries(prefix))
    check("licence installed", "LICENSE.txt" in installed, installed)

    # The installed program starts: its first window appears.
    subprocess.run([sys.executable, os.path.join(HERE, "make-host-env.py"), W.base, "windows"], check=True)
    work = os.path.join(scratch, "installed-work")
    os.makedirs(work)
    cli = ["timeout", "120", "wine", os.path.join(target, "cliptessa-cli.exe"), "-C", W.path(work)]
    r = subprocess.run(cli + ["folders", "--search", W.path(W.base)], capture_output=True)
    check("the installed command line runs", r.returncode == 0, r)
    widget_map = Map(os.path.join(scratch, "installed-map.txt"))
    env = dict(os.environ, CLIPTESSA_WIDGET_MAP=W.path(widget_map.path))
    env.pop("QT_QPA_PLATFORM", None)
    program = subprocess.Popen(["wine", os.path.join(target, "cliptessa.exe"), "-C", W.path(work)], env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        check("the installed program shows its window", bool(wait_for("window", lambda: windows_named("^导入路径$"))))
        widget_map.control("导入路径", "submit_button")
        time.sleep(0.5)  # only for the picture
        shot(os.path.join(shots, "6-installed.png"))
    except TimeoutError as e:
        check("the installed program shows its window", False, str(e))
    finally:
        program.kill()
        program.wait()
        subprocess.run(["timeout", "60", "wineserver", "-k"])

    # The uninstaller copies itself away and returns at once: wait for every Wine process.
    r = subprocess.run(["timeout", "300", "wine", os.path.join(target, "Uninstall.exe"), "/S"], capture_output=True)
    subprocess.run(["timeout", "300", "wineserver", "-w"])
    left = files_under(target) if os.path.isdir(target) else []
    check("the uninstaller removes every installed file and the folder", r.returncode == 0 and not left and
          not os.path.exists(target), (r.returncode, left))
    check("the Start-menu entry is gone", not start_menu_entries(prefix), start_menu_entries(prefix))
    print("%d failed" % len(failures) if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
