#!/usr/bin/env python3
"""The real window program under Wine, with the `windows` platform on an X server.

window_check.py PROGRAM_DIR WIN_CLI_EXE LINUX_CLI SCRATCH SHOTS

PROGRAM_DIR holds cliptessa.exe with the DLLs and plugins it ships with (the
unpacked portable zip). On a stand-in host environment with Chinese names on a
Z: path, the path setup window "导入路径" must appear (found by its title); the
toolbox is opened and each tab shown; a draft is chosen through the draft
chooser (the shell's file dialog) and packed with the toolbox's button, all by
mouse clicks and keystrokes; the package must equal what the Linux command line
makes of the same draft. Screenshots of each step go to SHOTS. The program
tells where its controls are through its CLIPTESSA_WIDGET_MAP test hook;
everything else goes through the system's own input. Needs DISPLAY (Xvfb).
"""
import os
import re
import struct
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from wine_table import DRAFT, Side, check, failures, manifest_names, text_files_normalised, tree  # noqa: E402

SETUP = "导入路径"


def grab(target):
    """One X window (or "root") as (width, height, rows of RGB bytes), from xwd's ZPixmap."""
    raw = subprocess.run(["xwd", "-silent"] + (["-root"] if target == "root" else ["-id", target]),
                         capture_output=True, timeout=60).stdout
    if len(raw) < 100:
        return None
    f = struct.unpack(">25I", raw[:100])
    header, width, height, byte_order, bpp, line, ncolors = f[0], f[4], f[5], f[7], f[11], f[12], f[19]
    if bpp not in (24, 32):
        return None
    data = raw[header + 12 * ncolors:]
    step = bpp // 8
    order = (2, 1, 0) if byte_order == 0 else (step - 3, step - 2, step - 1)
    rows = []
    for y in range(height):
        row = data[y * line:y * line + width * step]
        px = bytearray(width * 3)
        px[0::3], px[1::3], px[2::3] = (row[o::step] for o in order)
        rows.append(px)
    return width, height, rows


def shot(path):
    """The screen as a PNG: the root, then each shown window pasted where it is
    (a window of another depth, such as Qt's message boxes, reads black in the root)."""
    width, height, rows = grab("root")
    for w in xdo("search", "--onlyvisible", "--name", ".").stdout.split():
        info = subprocess.run(["xwininfo", "-id", w], capture_output=True, text=True, timeout=60).stdout
        corner = re.findall(r"Absolute upper-left [XY]:\s+(-?\d+)", info)  # inside a window manager's frame too
        image = grab(w)
        if not image or len(corner) != 2:
            continue
        x0, y0 = int(corner[0]), int(corner[1])
        for y in range(image[1]):
            if 0 <= y0 + y < height:
                left, right = max(0, x0), min(width, x0 + image[0])
                if left < right:
                    rows[y0 + y][left * 3:right * 3] = image[2][y][(left - x0) * 3:(right - x0) * 3]

    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body) & 0xFFFFFFFF)

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(b"".join(b"\x00" + bytes(r) for r in rows), 6)) + chunk(b"IEND", b""))
    print("      screenshot " + os.path.basename(path), flush=True)


class Map:
    """The program's widget map: (window title, control) -> (x, y, enabled, text)."""

    def __init__(self, path):
        self.path = path

    def read(self):
        try:
            with open(self.path, encoding="utf-8") as f:
                lines = f.read().splitlines()
        except OSError:
            return {}
        out = {}
        for line in lines:
            parts = line.split("\t")
            if len(parts) == 6:
                out[(parts[0], parts[1])] = (int(parts[2]), int(parts[3]), parts[4] == "1", parts[5])
        return out

    def wait(self, predicate, what, limit=180):
        """Polls until predicate(map) holds; the limit only stops a hang."""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            m = self.read()
            found = predicate(m)
            if found:
                return found
            time.sleep(0.2)
        raise TimeoutError("no " + what)

    def control(self, window, name, enabled=True):
        return self.wait(lambda m: m.get((window, name)) if (window, name) in m and
                         (m[(window, name)][2] or not enabled) else None, f"{name} in {window}")


def without_tab_settings(files):
    """The package's config.ini is the user's: the window's tabs keep their
    settings there, the command line has none. Its manifest's hashes follow
    from that (and from each machine's folders): the names it lists compare.
    The rest must be equal."""
    text = files.get("config.ini")
    if text is not None:
        files["config.ini"] = re.sub(r"\[\w+_setting\]\n(?:[^\[\n][^\n]*\n)*\n?", "", text)
    return {k: manifest_names(v) if k.endswith(("checksums.size", "checksums.xxh128")) else v
            for k, v in files.items()}


def xdo(*args, timeout=60):
    return subprocess.run(["xdotool", *args], capture_output=True, timeout=timeout, text=True)


def click(pos):
    xdo("mousemove", "--sync", str(pos[0]), str(pos[1]))
    xdo("click", "1")


def windows_named(pattern):
    r = xdo("search", "--onlyvisible", "--name", pattern)
    return r.stdout.split()


def wait_for(what, fn, limit=180):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        found = fn()
        if found:
            return found
        time.sleep(0.2)
    raise TimeoutError("no " + what)


def click_until(pos, what, fn, tries=10):
    """Clicks until fn() holds: a click that only brings a window to the front is lost."""
    for _ in range(tries):
        click(pos)
        try:
            return wait_for(what, fn, limit=5)
        except TimeoutError:
            pass
    raise TimeoutError("no " + what + " after %d clicks" % tries)


def main():
    program_dir, win_cli, linux_cli, scratch, shots = sys.argv[1:6]
    os.makedirs(shots, exist_ok=True)
    wine = ["timeout", "120", "wine"]

    # The same draft packed by the Linux command line: what the window must make too.
    L = Side("linux", os.path.join(scratch, "linux", "主机 一"), [linux_cli], False)
    W = Side("window", os.path.join(scratch, "window", "主机 一"), wine + [win_cli], True)
    for s in (L, W):
        subprocess.run([sys.executable, os.path.join(HERE, "make-host-env.py"), s.base,
                        "windows" if s.windows else "posix"], check=True)
        work = os.path.join(scratch, s.name, "work")
        os.makedirs(work)
        rc, o, e = s.run("folders", "--search", s.path(s.base), workdir=work)
        check(f"{s.name}: the stand-in host found", rc == 0, (rc, o, e))
    linux_out = os.path.join(scratch, "linux", "out")
    os.makedirs(linux_out)
    rc, o, e = L.run("pack", DRAFT, "-o", linux_out, workdir=os.path.join(scratch, "linux", "work"))
    check("linux: pack", rc == 0, (rc, o, e))

    window_out = os.path.join(scratch, "window", "out")
    os.makedirs(window_out)
    widget_map = Map(os.path.join(scratch, "widget-map.txt"))
    env = dict(os.environ, CLIPTESSA_WIDGET_MAP=W.path(widget_map.path))
    env.pop("QT_QPA_PLATFORM", None)
    started = time.monotonic()
    program = subprocess.Popen(["wine", os.path.join(program_dir, "cliptessa.exe"), "-C",
                                W.path(os.path.join(scratch, "window", "work"))],
                               env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=open(os.path.join(scratch, "window-stderr.txt"), "wb"))  # a pipe could fill
    try:
        # Wine's first window in a fresh prefix can take long on a busy machine.
        found = wait_for("window " + SETUP, lambda: windows_named("^" + SETUP + "$"), limit=600)
        check(f"the path setup window \"{SETUP}\" appears ({time.monotonic() - started:.1f} s)", bool(found))
        submit = widget_map.control(SETUP, "submit_button")
        shot(os.path.join(shots, "1-setup.png"))

        toolbox = click_until(submit[:2], "toolbox", lambda: next(
            (w for (w, c) in widget_map.read() if w.startswith("Cliptessa V") and c == "export_button"), None))
        def show_tab(tab):
            click_until(widget_map.control(toolbox, "tab:" + tab)[:2], "tab " + tab,
                        lambda: widget_map.read().get((toolbox, "tab:" + tab), (0, 0, 0, ""))[3] == "current")

        # The tabs as the toolbox shows them, whatever tools its table holds.
        tabs = [c[len("tab:"):] for (w, c) in widget_map.read() if w == toolbox and c.startswith("tab:")]
        check("the toolbox shows its tabs, the help tab last", len(tabs) >= 5 and tabs[-1] == "帮助", tabs)
        for i, tab in enumerate(tabs):
            show_tab(tab)
            time.sleep(0.5)  # only for the picture
            shot(os.path.join(shots, f"2-toolbox-{i + 1}-{tab}.png"))
        show_tab("打包草稿")

        # The draft chooser: the shell's file dialog, opened in the shortcut folder,
        # found by its title. Keystrokes cannot type Chinese into Wine, so the
        # draft is picked from the list: a click on its empty part, Home for the
        # first entry (names sort 旅 before 空), then Return.
        chooser_title = "^请选择你想要导出的草稿$"
        chooser = click_until(widget_map.control(toolbox, "draft_button")[:2], "draft chooser",
                              lambda: windows_named(chooser_title))[0]
        geo = dict(line.split("=", 1) for line in xdo("getwindowgeometry", "--shell", chooser).stdout.split())
        time.sleep(1)  # only for the picture
        shot(os.path.join(shots, "3-draft-chooser.png"))
        click((int(geo["X"]) + 450, int(geo["Y"]) + 300))
        xdo("key", "Home")
        xdo("key", "Return")
        chosen = widget_map.wait(lambda m: m.get((toolbox, "draft_comb")) if m.get((toolbox, "draft_comb"), (0, 0, 0, ""))[3]
                                 else None, "chosen draft", limit=60)
        check("the draft chooser returns the draft's shortcut", chosen[3] == DRAFT, chosen)

        # The export folder typed into its box, then the one-click button.
        click(widget_map.control(toolbox, "export_comb")[:2])
        xdo("key", "ctrl+a")
        xdo("type", "--delay", "20", W.path(window_out))
        # A missing medium is named in a box at the end.
        box_of = lambda: next(((w, c) for (w, c) in widget_map.read() if c.startswith("button:")), None)
        # Clicked again only while the pack has not started: a second click on a
        # busy machine would start a second pack beside the first.
        message = lambda: widget_map.read().get((toolbox, "message"), (0, 0, 0, ""))[3]
        waiting = message()
        click_until(widget_map.control(toolbox, "export_button")[:2], "start of the pack",
                    lambda: box_of() or message() != waiting)
        box = wait_for("box at the end of the pack", lambda: box_of() or ("完毕" in message() and "done"), limit=600)
        if box == "done":
            box = box_of() or widget_map.wait(lambda m: box_of(), "box at the end of the pack")
        # Wine leaves a box black while it lies over its owner (Wine 8 on Xvfb;
        # it paints once moved clear): moved below the toolbox for the picture.
        before = widget_map.read()[box]
        for wid in windows_named("^" + box[0] + "$")[:1]:
            xdo("windowmove", wid, "300", "560")
            widget_map.wait(lambda m: m.get(box) if m.get(box, before)[:2] != before[:2] else None, "box moved")
        time.sleep(0.5)
        shot(os.path.join(shots, "4-pack-finished.png"))
        check("Qt's own button reads Chinese", "确定" in box[1], box)
        click_until(widget_map.read()[box][:2], "box closed", lambda: box not in widget_map.read())
        status = widget_map.wait(lambda m: m.get((toolbox, "message"), (0, 0, 0, ""))[3] if "完毕" in
                                 m.get((toolbox, "message"), (0, 0, 0, ""))[3] else None, "final status")
        check("the pack finished", status == "草稿打包完毕！", status)
        shot(os.path.join(shots, "5-pack-done.png"))
    except TimeoutError as e:
        # What was there instead: the program's state, the windows on the screen.
        names = [xdo("getwindowname", w).stdout.strip() for w in xdo("search", "--name", ".").stdout.split()]
        check("the window run", False, "%s; program %s; windows %s" % (
            e, "running" if program.poll() is None else "ended with %s" % program.returncode,
            sorted(n for n in names if n)))
        shot(os.path.join(shots, "timed-out.png"))
    finally:
        program.kill()
        program.wait()
        with open(os.path.join(scratch, "window-stderr.txt"), "rb") as f:
            err = f.read()
        if failures and err:
            print("      the program's standard error, last lines:")
            for line in err.decode("utf-8", "replace").splitlines()[-20:]:
                print("        " + line)

    made = [os.listdir(d) for d in (linux_out, window_out)]
    if check("one package each", len(made[0]) == 1 and len(made[1]) == 1, made):
        a, b = (without_tab_settings(text_files_normalised(s, tree(os.path.join(d, m[0]))))
                for s, d, m in zip((L, W), (linux_out, window_out), made))
        check("the window's package equals the Linux build's", a == b,
              sorted(set(a.items()) ^ set(b.items()), key=str)[:6])
    print("%d failed" % len(failures) if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
