#!/usr/bin/env python3
"""The Windows command line under Wine, against the Linux build on the same input.

wine_table.py WIN_CLI_EXE LINKPROBE_EXE LINUX_CLI SCRATCH

Both builds run the same table over their own copy of a generated host
environment (Chinese draft and folder names): folders --search, drafts, pack
(folder and --zip), import into a new machine (the folder package, and the zip
made on Windows), subtitles --srt --lrc --fonts, voice, the refusal beside a
process named MontaviPro.exe; hostile zips refused; Ctrl-C in the middle of a pack. Their outputs must
agree byte for byte where the machine's folders do not show, and once those are
named alike where they do. Then shortcut files both ways through the shell's
own IShellLinkW, and 50 disk searches without a hang (a run that uses no CPU time
for two minutes). Every other call has a timeout.
"""
import concurrent.futures
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
DRAFT = "旅行Vlog 第一天"
STAMP = re.compile(r"-\d\d\.\d\d\.\d\d-\d\d-\d\d")
failures = []


def check(name, ok, detail=""):
    print(("ok    " if ok else "FAIL  ") + name, flush=True)
    if not ok:
        failures.append(name)
        if detail:
            print("      " + str(detail).replace("\n", "\n      "), flush=True)
    return ok


class Side:
    """One build: how to call it and how it spells a path."""

    def __init__(self, name, base, command, windows):
        self.name, self.base, self.command, self.windows = name, base, command, windows

    def path(self, p):
        return "Z:" + p.replace("/", "\\") if self.windows else p

    def unpath(self, printed):
        return printed[2:].replace("\\", "/") if self.windows else printed

    def argv(self, args, workdir, conflict, command=None):
        argv = list(command or self.command)
        if workdir:
            argv += ["-C", self.path(workdir)]
        return argv + ["--on-conflict", conflict] + list(args)

    def run(self, *args, workdir=None, timeout=60, conflict="abort"):
        argv = self.argv(args, workdir, conflict)
        try:
            p = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return 124, "", "timed out after %d s" % timeout
        return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")

    def normal(self, text, bases=None):
        """Text with this side's spelling of the given folders (default: its base) made
        common: each becomes a token, with "/" between the names that follow it."""
        text = text.replace("\r\n", "\n")
        for base, token in bases or [(self.base, "<BASE>")]:
            spellings = [base]
            if self.windows:
                spellings = ["Z:" + base.replace("/", "\\\\"), "Z:" + base.replace("/", "\\"), "Z:" + base]
            for form in spellings:
                text = text.replace(form, token)
            text = re.sub(re.escape(token) + r'[^"\n,\t]*',
                          lambda m: m.group(0).replace("\\\\", "/").replace("\\", "/"), text)
        return text


def tree_ticks(root_pid):
    """CPU time (clock ticks) used by process root_pid and the processes below it that still run."""
    children, ticks = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                text = f.read()
        except OSError:
            continue  # ended meanwhile
        fields = text[text.rindex(")") + 2:].split()
        children.setdefault(int(fields[1]), []).append(int(entry))
        ticks[int(entry)] = sum(int(v) for v in fields[11:15])  # utime, stime, cutime, cstime
    total, todo, seen = 0, [root_pid], []
    while todo:
        pid = todo.pop()
        total += ticks.get(pid, 0)
        seen.append(pid)
        todo += children.get(pid, [])
    return total, seen


def run_watched(argv, stall=120, limit=900):
    """Runs argv to its end as (status, stdout, stderr). A run hangs when its
    processes use no CPU time at all for `stall` seconds: a wait that nothing
    ends. A busy machine only makes a run slower, so no wall-clock limit that
    load can reach decides; `limit` only ends a run that spins forever. A hung
    run is killed and gets status 124."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        started = changed = time.monotonic()
        last, why = None, None
        while why is None:
            try:
                p.wait(timeout=1)
                break
            except subprocess.TimeoutExpired:
                pass
            now = time.monotonic()
            ticks, pids = tree_ticks(p.pid)
            if ticks != last:
                last, changed = ticks, now
            if now - changed > stall:
                why = "hung: no CPU time used for %d s" % stall
            elif now - started > limit:
                why = "still busy after %d s" % limit
            if why:
                for pid in pids:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except OSError:
                        pass
                p.wait()
        out.seek(0)
        err.seek(0)
        return (124 if why else p.returncode, out.read().decode("utf-8", "replace"),
                (why + "\n" if why else "") + err.read().decode("utf-8", "replace"))


def manifest_names(data):
    """The files a manifest lists: its hashes of config.ini and of the draft's
    JSON differ with each machine's folders, so the names are what compare."""
    if isinstance(data, bytes):
        data = data.decode("utf-8")
    return tuple(sorted(line.split("  ", 1)[1] for line in data.splitlines() if line))


def tree(folder):
    """Relative path -> bytes (None for folders), stamps removed from names."""
    out = {}
    for dirpath, dirs, files in os.walk(folder):
        for d in dirs:
            out[STAMP.sub("-<stamp>", os.path.relpath(os.path.join(dirpath, d), folder))] = None
        for f in files:
            with open(os.path.join(dirpath, f), "rb") as fh:
                out[STAMP.sub("-<stamp>", os.path.relpath(os.path.join(dirpath, f), folder))] = fh.read()
    return out


def text_files_normalised(side, files):
    return {k: (side.normal(v.decode("utf-8")) if v is not None and k.endswith((".json", ".ini")) else v)
            for k, v in files.items()}


def main():
    win_exe, probe, linux_cli, scratch = sys.argv[1:5]
    wine = ["timeout", "60", "wine"]
    sides = []
    for name, windows in (("linux", False), ("windows", True)):
        base = os.path.join(scratch, name, "主机 一")
        subprocess.run([sys.executable, os.path.join(HERE, "make-host-env.py"), base, "windows" if windows else "posix",
                        "--folders", "600"], check=True)
        os.makedirs(os.path.join(scratch, name, "work"))
        cmd = wine + [win_exe] if windows else [linux_cli]
        sides.append(Side(name, base, cmd, windows))
    L, W = sides

    # -- the help names each system's own settings folder
    rc, out, err = W.run("--help")
    check("windows: --help names %APPDATA%\\cliptessa", rc == 0 and "%APPDATA%\\cliptessa" in out and "XDG" not in out,
          (rc, out[:400], err))

    # -- folders --search over the generated machine only (Z: is the whole file system)
    res = [s.run("folders", "--search", s.path(s.base), workdir=os.path.join(scratch, s.name, "work")) for s in sides]
    for s, (rc, out, err) in zip(sides, res):
        check(f"{s.name}: folders --search", rc == 0 and out.count("\n") == 3, (rc, out, err))
    check("folders --search: same folders", L.normal(res[0][1]) == W.normal(res[1][1]),
          (L.normal(res[0][1]), W.normal(res[1][1])))

    # -- drafts, and the shortcut folder it rebuilds
    res = [s.run("drafts", workdir=os.path.join(scratch, s.name, "work")) for s in sides]
    for s, (rc, out, err) in zip(sides, res):
        check(f"{s.name}: drafts", rc == 0 and DRAFT in out and "空草稿" in out, (rc, out, err))
    check("drafts: same list", L.normal(res[0][1]) == W.normal(res[1][1]), (res[0][1], res[1][1]))
    previews = [sorted(os.listdir(os.path.join(scratch, s.name, "work", "draft-preview"))) for s in sides]
    check("drafts: same shortcut files", previews[0] == previews[1] and DRAFT + ".lnk" in previews[0], previews)

    # -- shortcut files both ways through the shell's own IShellLinkW
    target = W.path(os.path.join(W.base, "用户 甲", "AppData", "Local", "MontaviPro", "User Data", "Projects",
                                 "com.quintamo.draft", DRAFT))
    ours = os.path.join(scratch, "windows", "work", "draft-preview", DRAFT + ".lnk")
    p = subprocess.run(wine + [probe, "shell-read", W.path(ours)], capture_output=True, timeout=60)
    check("shortcut written by the program, read by IShellLinkW", p.returncode == 0 and
          p.stdout.decode("utf-8").strip() == target, (p.returncode, p.stdout.decode("utf-8", "replace"), target))
    theirs = os.path.join(scratch, "windows", "shell 写的.lnk")
    p = subprocess.run(wine + [probe, "shell-write", W.path(theirs), target], capture_output=True, timeout=60)
    q = subprocess.run(wine + [probe, "ours-read", W.path(theirs)], capture_output=True, timeout=60)
    check("shortcut written by IShellLinkW, read by the program", p.returncode == 0 and q.returncode == 0 and
          q.stdout.decode("utf-8").strip() == target, (p.returncode, q.returncode, q.stdout, q.stderr, target))

    # -- pack into a folder, and into a zip
    packages = []
    for s in sides:
        out = os.path.join(scratch, s.name, "包 输出")
        os.makedirs(out)
        rc, o, e = s.run("pack", DRAFT, "-o", s.path(out), workdir=os.path.join(scratch, s.name, "work"))
        printed = [s.unpath(x) for x in o.splitlines()]
        ok = check(f"{s.name}: pack", rc == 0 and len(printed) == 1 and os.path.isdir(printed[0]), (rc, o, e))
        packages.append(printed[0] if ok else None)
    if all(packages):
        a, b = ({k: manifest_names(v) if k.endswith(("checksums.size", "checksums.xxh128")) else v
                 for k, v in text_files_normalised(s, tree(p)).items()} for s, p in zip(sides, packages))
        check("pack: same package", a == b, sorted(set(a.items()) ^ set(b.items()), key=str)[:6])

    zips = []
    for s in sides:
        out = os.path.join(scratch, s.name, "压缩 输出")
        os.makedirs(out)
        rc, o, e = s.run("pack", DRAFT, "-o", s.path(out), "--zip", workdir=os.path.join(scratch, s.name, "work"))
        printed = [s.unpath(x) for x in o.splitlines()]
        ok = check(f"{s.name}: pack --zip", rc == 0 and len(printed) == 1 and os.path.isfile(printed[0]) and
                   not [n for n in os.listdir(out) if not n.endswith(".zip")], (rc, o, e, os.listdir(out)))
        zips.append(printed[0] if ok else None)
    if all(zips):
        listings = []
        for s, z in zip(sides, zips):
            with zipfile.ZipFile(z) as zf:
                listings.append({STAMP.sub("-<stamp>", i.filename):
                                 manifest_names(zf.read(i)) if i.filename.endswith(("checksums.size", "checksums.xxh128")) else
                                 (i.file_size, i.CRC) if not i.filename.endswith((".json", ".ini")) else
                                 s.normal(zf.read(i).decode("utf-8")) for i in zf.infolist()})
        check("pack --zip: same archive listing", listings[0] == listings[1] and len(listings[0]) > 5,
              sorted(set(listings[0].items()) ^ set(listings[1].items()), key=str)[:6])

    # -- import on a new machine: the folder package each side made, then the zip the
    #    Windows build made (unpacked by both), each compared with the Linux result
    projects = ("用户 甲", "AppData", "Local", "MontaviPro", "User Data", "Projects", "com.quintamo.draft")

    def new_machine(s, label):
        base2 = os.path.join(scratch, s.name, "主机 " + label)
        subprocess.run([sys.executable, os.path.join(HERE, "make-host-env.py"), base2, "windows" if s.windows else "posix"],
                       check=True)
        shutil.rmtree(os.path.join(base2, *projects, DRAFT))
        work2 = os.path.join(scratch, s.name, "work " + label)
        os.makedirs(work2)
        rc, o, e = s.run("folders", "--search", s.path(base2), workdir=work2)
        check(f"{s.name}: machine {label}'s folders", rc == 0, (rc, o, e))
        return base2, work2

    def import_on_new_machine(label, what, packages_of_sides, before=None, packed_by=None):
        """packed_by: the side whose machine the packages' old paths name (default: each its own)."""
        imported = []
        for s, pkg in zip(sides, packages_of_sides):
            base2, work2 = new_machine(s, label)
            if before:
                before(s, base2)
            rc, o, e = s.run("import", s.path(pkg), workdir=work2)
            printed = [s.unpath(x) for x in o.splitlines()]
            ok = check(f"{s.name}: import {what}", rc == 0 and len(printed) == 1 and os.path.isdir(printed[0]), (rc, o, e))
            imported.append((s, base2, printed[0]) if ok else None)
        if not all(imported):
            return None
        views = []
        for s, base2, draft in imported:
            files = {}
            for f in ("draft_content.json", "draft_meta_info.json", "draft_agency_config.json"):
                with open(os.path.join(draft, f), encoding="utf-8") as fh:
                    text = s.normal(fh.read(), [(base2, "<NEW>")])
                    files[f] = (packed_by or s).normal(text, [((packed_by or s).base, "<OLD>")])
            metas = os.path.join(base2, "用户 甲", "AppData", "Local", "MontaviPro", "User Data", "Cache", "metas")
            files["media"] = tree(metas)
            views.append(files)
        check(f"import {what}: same rewritten JSON and media apart from the machine's folders", views[0] == views[1],
              [(k, views[0][k], views[1][k]) for k in views[0] if views[0][k] != views[1][k]][:1])
        media = "<NEW>/用户 甲/AppData/Local/MontaviPro/User Data/Cache/metas/" + DRAFT + "/"
        check(f"import {what}: the media and the draft point into the new machine",
              views[0]["draft_meta_info.json"].count('"' + media) == 2 and
              # the two clips and the font, which travels with the media
              views[0]["draft_content.json"].count('"' + media) == 3 and '"<NEW>/' in views[0]["draft_agency_config.json"] and
              len([k for k, v in views[0]["media"].items() if v is not None]) == 3, views[0])
        return imported

    # Leftover temporary names in the Draft root: one of a process that has ended
    # goes, one of a running process stays.
    stand_ins = {}

    def leftovers(s, base2):
        root = os.path.join(base2, *projects)
        os.makedirs(os.path.join(root, ".cliptessa-999999-0123456789abcdef.draft", "part"))
        if s.windows:
            p = subprocess.Popen(["wine", probe, "sleep", "60"], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            pid = int(p.stdout.readline().decode().strip() or "0")
        else:
            p = subprocess.Popen(["sleep", "60"])
            pid = p.pid
        stand_ins[s.name] = (p, root, ".cliptessa-%d-fedcba9876543210.draft" % pid)
        os.makedirs(os.path.join(root, stand_ins[s.name][2]))

    if all(packages):
        import_on_new_machine("二", "of the folder package", packages, before=leftovers)
        for name, (p, root, live) in stand_ins.items():
            entries = os.listdir(root)
            check(f"{name}: import removes a dead run's leftover and keeps a running one's",
                  ".cliptessa-999999-0123456789abcdef.draft" not in entries and live in entries, entries)
            p.kill()
            p.wait()
    if zips[1]:
        done = import_on_new_machine("三", "of the zip made on Windows", [zips[1], zips[1]], packed_by=W)
        for s, base2, draft in done or []:
            metas = os.path.join(base2, "用户 甲", "AppData", "Local", "MontaviPro", "User Data", "Cache", "metas")
            check(f"{s.name}: no unpack folder left after the zip import",
                  not [n for n in os.listdir(metas) if n.startswith(".cliptessa-")], os.listdir(metas))

    # -- hostile zips: refused before anything lands outside, nothing left behind
    hostile = [
        ("parent", "../逃逸.txt", 0, "both"),
        ("backslash", "..\\逃逸.txt", 0, "both"),
        ("link", "坏包/链接", 0o120777, "both"),
        ("stream", "坏包/素材.txt:隐藏", 0, "windows"),
        ("device", "坏包/CON.txt", 0, "windows"),
    ]
    for s in sides:
        base2, work2 = new_machine(s, "四")
        for label, entry, mode, where in hostile:
            if where not in ("both", s.name):
                continue
            bad = os.path.join(scratch, s.name, "坏包-%s.zip" % label)
            media = os.path.join(scratch, s.name, "坏包素材-" + label)
            os.makedirs(media)
            with zipfile.ZipFile(bad, "w") as zf:
                zf.writestr("config.ini", "[config]\n")
                zf.writestr("坏包/draft_content.json", "{}")
                info = zipfile.ZipInfo(entry)
                if mode:
                    info.create_system = 3
                    info.external_attr = mode << 16
                zf.writestr(info, "../../逃逸" if mode else "outside")
            rc, o, e = s.run("import", s.path(bad), "--media", s.path(media), workdir=work2)
            check(f"{s.name}: hostile zip ({label}) refused, nothing written or left",
                  rc == 1 and not o and not os.path.exists(os.path.join(scratch, s.name, "逃逸.txt")) and
                  not os.listdir(media) and "坏包" not in os.listdir(os.path.join(base2, *projects)),
                  (rc, o, e, os.listdir(media)))

    # -- subtitles and voice: the same files, byte for byte
    for cmd, extra in (("subtitles", ["--srt", "--lrc", "--fonts"]), ("voice", [])):
        trees = []
        for s in sides:
            out = os.path.join(scratch, s.name, cmd + " 输出")
            os.makedirs(out)
            rc, o, e = s.run(cmd, DRAFT, "-o", s.path(out), *extra, workdir=os.path.join(scratch, s.name, "work"))
            check(f"{s.name}: {cmd}", rc == 0 and len(o.splitlines()) == 1, (rc, o, e))
            trees.append(tree(out))
        check(f"{cmd}: same files byte for byte", trees[0] == trees[1] and len(trees[0]) > 2,
              (sorted(trees[0]), sorted(trees[1])))

    # -- the refusal beside a process named MontaviPro.exe (any case)
    for image in ("MontaviPro.exe", "montavipro.EXE"):
        stand_in = os.path.join(scratch, "windows", image)
        shutil.copy(probe, stand_in)
        # Started without `timeout` in between, so that killing it ends the Windows process.
        editor = subprocess.Popen(["wine", stand_in, "sleep", "60"], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            refused = None
            for _ in range(20):  # until the stand-in shows among the processes
                rc, o, e = W.run("pack", DRAFT, "-o", W.path(scratch), workdir=os.path.join(scratch, "windows", "work"))
                refused = (rc, o, e)
                if rc == 1 and "正在后台运行" in e:
                    break
                time.sleep(0.5)
            check(f"windows: refuses beside {image}", refused[0] == 1 and "正在后台运行" in refused[2] and not refused[1], refused)
        finally:
            editor.kill()
            editor.wait()
            os.remove(stand_in) if os.path.exists(stand_in) else None
    subprocess.run(["timeout", "30", "wineserver", "-w"], stdin=subprocess.DEVNULL)

    # -- the disk search 50 times, none may hang (however long a busy machine makes them)
    started = time.monotonic()
    search = lambda i: run_watched(W.argv(["folders", "--search", W.path(W.base)], os.path.join(scratch, "windows", "work"),
                                          "abort", command=["wine", win_exe]))
    # Four at a time, sharing one config.ini: each run replaces it while others
    # may be reading it.
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        runs = list(pool.map(search, range(50)))
    bad = [(i, rc, e[-200:]) for i, (rc, o, e) in enumerate(runs) if rc != 0 or o != runs[0][1]]
    check("windows: 50 disk searches, none hangs, all agree (%.0f s)" % (time.monotonic() - started), not bad, bad[:3])

    # -- Ctrl-C in the middle of a copy: the run stops at its next piece, says so
    #    and leaves nothing behind (Wine hands SIGINT to the console's handler)
    busy = os.path.join(W.base, *projects, "很多文件")
    shutil.copytree(os.path.join(W.base, *projects, DRAFT), busy)
    os.makedirs(os.path.join(busy, "片段"))
    for i in range(3000):  # many small files: a copy that lasts
        with open(os.path.join(busy, "片段", "%04d.txt" % i), "w") as f:
            f.write(str(i))
    out = os.path.join(scratch, "windows", "中断 输出")
    os.makedirs(out)
    p = subprocess.Popen(["wine", win_exe, "-C", W.path(os.path.join(scratch, "windows", "work")), "pack", "很多文件", "-o",
                          W.path(out)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    def copied_pieces():
        return sum(len(files) for root, _, files in os.walk(out) if os.path.basename(root) == "片段")

    try:
        # Until some pieces are copied; then the program is held while we look,
        # so the signal surely lands mid-copy, whatever the machine's speed.
        while copied_pieces() < 20 and p.poll() is None:
            time.sleep(0.05)
        p.send_signal(signal.SIGSTOP)
        mid_copy = 0 < copied_pieces() < 3000
        p.send_signal(signal.SIGINT)
        p.send_signal(signal.SIGCONT)
        o, e = p.communicate(timeout=300)
    except subprocess.TimeoutExpired:
        p.kill()
        o, e = p.communicate()
        mid_copy = False
    e = e.decode("utf-8", "replace")
    check("windows: Ctrl-C mid-copy stops with status 130, a summary and nothing left",
          mid_copy and p.returncode == 130 and "已中断（Ctrl-C）" in e and not o and not os.listdir(out), (p.returncode, o, e, os.listdir(out)))

    print("%d failed" % len(failures) if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
