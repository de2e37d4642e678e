#!/usr/bin/python3
"""Measures the setup against its peer (an NSIS installer of the same folder)
and against the floor (wimlib's decode, a plain copy of the extracted tree into
the prefix, and the start of an empty Windows program), all under the same
Wine, in one sitting, runs alternating. Writes results.md and install-time.png
into the output folder (the raw figures to results.json in the scratch
folder). Run through scripts/bench.
"""
import argparse
import bisect
import collections
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import pefile

BENCH = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH)
SCRIPTS = os.path.join(REPO, "scripts")
MIB = 1 << 20
ONE_WRITER = "setup-one-writer.exe"
LINK_MAP = "k-nolva-setup.map"


def log(message):
    print(f"[bench {time.strftime('%H:%M:%S')}] {message}", flush=True)


def run(cmd, **kwargs):
    return subprocess.run(cmd, check=True, **kwargs)


def output(cmd, **kwargs):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kwargs).stdout


def wine_env():
    """The environment the project's Wine scripts set (quiet, no menu builder)."""
    dump = output(["bash", "-c", f'. "{SCRIPTS}/wine-env"; env -0'])
    return dict(item.split("=", 1) for item in dump.split("\0") if "=" in item)


class Wine:
    def __init__(self, template, scratch, session, empty):
        self.template = template
        self.scratch = scratch
        self.session = session
        self.empty = empty
        self.env = wine_env()

    def clone(self, warm=True):
        """A fresh prefix. Warm: its wineserver is up and session.exe has run
        in it, so the desktop and the COM services are there, as on a Windows
        PC where someone is logged in; runs then time the program itself, not
        Wine bringing up a session."""
        env = dict(self.env, KNOLVA_WINE_SCRATCH=self.scratch)
        prefix = output(["bash", "-c", f'. "{SCRIPTS}/wine-prefix-lib"; clonePrefix "$0"',
                         self.template], env=env).strip()
        os.makedirs(prefix + ".home", exist_ok=True)
        if warm:
            env = self.prefix_env(prefix)
            # The server outlives this call: it must not hold our output open.
            run(["wineserver", "-p"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            run(["wine", self.session], env=env, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
        return prefix

    def prefix_env(self, prefix):
        return dict(self.env, WINEPREFIX=prefix, HOME=prefix + ".home")

    def stop(self, prefix):
        env = self.prefix_env(prefix)
        subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=env, stderr=subprocess.DEVNULL)

    def remove(self, prefix):
        """Its programs and server ended, then the prefix, its home and the
        folder Wine kept for its server outside it, all gone."""
        subprocess.run(["bash", "-c", f'. "{SCRIPTS}/wine-prefix-lib"; removePrefix "$0"', prefix],
                       env=self.env, stderr=subprocess.DEVNULL)


def timed(cmd, env=None):
    """Wall seconds, user+sys seconds and peak resident KiB of one process tree."""
    start = time.perf_counter()
    process = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise RuntimeError(f"{cmd[0:2]} exited with {code}")
    return {"wall": wall, "user": usage.ru_utime, "sys": usage.ru_stime,
            "peak_kib": usage.ru_maxrss}


def server_pid(prefix):
    """The wineserver of `prefix`, found by the prefix in its environment."""
    want = ("WINEPREFIX=" + prefix).encode()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if not f.read().startswith("wineserver"):
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if want in f.read().split(b"\0"):
                    return int(pid)
        except OSError:
            continue
    return None


def cpu_seconds(pid):
    """User and system seconds a process has had."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def timed_in(prefix, cmd, env):
    """`timed`, with the seconds the prefix's wineserver worked meanwhile."""
    pid = server_pid(prefix)
    before = cpu_seconds(pid) if pid else None
    t = timed(cmd, env)
    if before is not None:
        t["server"] = cpu_seconds(pid) - before
    return t


def local_appdata(prefix):
    users = os.path.join(prefix, "drive_c", "users")
    for name in sorted(os.listdir(users)):
        path = os.path.join(users, name, "AppData", "Local")
        if name != "Public" and os.path.isdir(path):
            return path
    raise RuntimeError("no Local AppData in " + prefix)


def tree_files(root):
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            found[os.path.relpath(path, root)] = os.path.getsize(path)
    return found


def same_tree(a, b):
    return subprocess.run(["diff", "-rq", a, b], stdout=subprocess.DEVNULL).returncode == 0


# ---------------------------------------------------------------------------
# Preparing one corpus: its setups, the extracted tree and the sizes


def build_setup(args, corpus, work):
    """Our setup for `corpus`, built by the project's own build in a tree of
    the bench's (only the setup's target on the Windows side)."""
    tree = os.path.join(args.work, "setup-build")
    run(["cmake", "-S", REPO, "-B", tree, "-DCMAKE_BUILD_TYPE=Release",
         "-DKNOLVA_PAYLOAD_DIR=" + corpus, "-DKNOLVA_WINDOWS_TARGET=finished_setup"],
        stdout=subprocess.DEVNULL)
    run(["cmake", "--build", tree, "--target", "windows", "--parallel"], stdout=subprocess.DEVNULL)
    for name in ("k-nolva-setup.exe", "k-nolva-setup-unstripped.exe"):
        shutil.copyfile(os.path.join(tree, name), os.path.join(work, name))
    shutil.copyfile(os.path.join(tree, "win", LINK_MAP), os.path.join(work, LINK_MAP))
    # The same setup with its file writes on one thread (a test variant that
    # takes the number from KNOLVA_WRITERS; the shipped setup reads nothing).
    run(["cmake", "--build", os.path.join(tree, "win"), "--target", "setup_writers", "--parallel"],
        stdout=subprocess.DEVNULL)
    shutil.copyfile(os.path.join(tree, "win", "tests", "win", "setup_writers.exe"),
                    os.path.join(work, ONE_WRITER))
    shutil.copyfile(os.path.join(tree, "win", "payload.lzms"), os.path.join(work, "payload.lzms"))
    return os.path.join(tree, "knpk")


def prepare(args, kind, wine):
    work = os.path.join(args.work, kind)
    os.makedirs(work, exist_ok=True)
    r = {"corpus": kind}
    if args.quick:
        # The build's own setup, and as the corpus the files of its package
        # (the payload folder plus what the build adds, such as its uninstaller).
        for name in ("k-nolva-setup.exe", "k-nolva-setup-unstripped.exe"):
            shutil.copyfile(os.path.join(args.build, name), os.path.join(work, name))
        shutil.copyfile(os.path.join(args.build, "win", LINK_MAP), os.path.join(work, LINK_MAP))
        variant = os.path.join(args.build, "win", "tests", "win", "setup_writers.exe")
        if os.path.exists(variant):
            shutil.copyfile(variant, os.path.join(work, ONE_WRITER))
        shutil.copyfile(os.path.join(args.build, "win", "payload.lzms"),
                        os.path.join(work, "payload.lzms"))
        knpk = os.path.join(args.build, "knpk")
        corpus = os.path.join(work, "corpus")
        shutil.rmtree(corpus, ignore_errors=True)
        run([knpk, "extract", os.path.join(work, "payload.lzms"), corpus],
            stdout=subprocess.DEVNULL)
    else:
        corpus = os.path.join(args.work, "corpus-" + kind)
        log(f"{kind}: making the corpus")
        run(["/usr/bin/python3", os.path.join(BENCH, "make_corpus.py"), kind, corpus])
        log(f"{kind}: building our setup of it")
        knpk = build_setup(args, corpus, work)
    files = tree_files(corpus)
    r["files"] = len(files)
    r["bytes"] = sum(files.values())
    r["corpus_dir"] = corpus

    extras = args.quick or kind in args.extras
    r["pack_s"] = None
    if extras:
        log(f"{kind}: packing it once more, timed")
        packed = os.path.join(work, "timed.lzms")
        start = time.perf_counter()
        run([knpk, "pack", corpus, packed], stdout=subprocess.DEVNULL)
        r["pack_s"] = time.perf_counter() - start
        os.remove(packed)

    log(f"{kind}: the NSIS peer")
    peer = os.path.join(work, "peer-setup.exe")
    run(["makensis", "-V1", "-DSOURCE_DIR=" + corpus, "-DOUT_FILE=" + peer,
         os.path.join(BENCH, "peer.nsi")])

    tree = os.path.join(work, "extracted")
    shutil.rmtree(tree, ignore_errors=True)
    run([knpk, "extract", os.path.join(work, "payload.lzms"), tree], stdout=subprocess.DEVNULL)
    if not same_tree(tree, corpus):
        raise RuntimeError("the package does not extract to the corpus")

    log(f"{kind}: sizes")
    setup = os.path.join(work, "k-nolva-setup.exe")
    r["setup_bytes"] = os.path.getsize(setup)
    r["payload_bytes"] = os.path.getsize(os.path.join(work, "payload.lzms"))
    r["own_bytes"], r["own_sections"] = own_code(setup)
    r["own_by_library"] = code_by_library(os.path.join(work, LINK_MAP))
    r["unstripped_bytes"] = os.path.getsize(os.path.join(work, "k-nolva-setup-unstripped.exe"))
    r["nsis_bytes"] = os.path.getsize(peer)
    r["nsis_own_bytes"] = nsis_own_code(peer)
    log(f"{kind}: our own code {r['own_bytes'] / 1024:.1f} KiB, "
        f"NSIS's {r['nsis_own_bytes'] / 1024:.1f} KiB")
    r["xz_bytes"] = None
    if extras:
        tar = subprocess.Popen(["tar", "-C", corpus, "--sort=name", "--mtime=@0", "--owner=0",
                                "--group=0", "--numeric-owner", "-cf", "-", "."],
                               stdout=subprocess.PIPE)
        xz = subprocess.run(["xz", "-9e", "-T2", "-c"], stdin=tar.stdout, capture_output=True,
                            check=True)
        tar.wait()
        r["xz_bytes"] = len(xz.stdout)
    smallest = None
    for level in args.levels if extras else []:
        out = os.path.join(work, f"level{level}.lzms")
        run([knpk, "pack", "--level", str(level), corpus, out], stdout=subprocess.DEVNULL)
        size = os.path.getsize(out)
        os.remove(out)
        r[f"wimlib_level{level}_bytes"] = size
        if smallest is None or size < smallest[1]:
            smallest = (level, size)
    if smallest and smallest[1] < r["payload_bytes"]:
        r["wimlib_smallest"] = {"level": smallest[0], "bytes": smallest[1]}
    elif smallest:
        r["wimlib_smallest"] = {"level": "ours", "bytes": r["payload_bytes"]}
    return r, work, tree, peer


# ---------------------------------------------------------------------------
# The installers' own code


def own_code(setup):
    """Bytes of our setup that are not its package (the PAYLOAD resource), and
    how they fall into the sections of the file."""
    pe = pefile.PE(setup, fast_load=True)
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    payload = sum(lang.data.struct.Size
                  for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries
                  for name in kind.directory.entries if str(name.name) == "PAYLOAD"
                  for lang in name.directory.entries)
    sections = {}
    for section in pe.sections:
        name = section.Name.rstrip(b"\0").decode()
        size = section.SizeOfRawData - (payload if name == ".rsrc" else 0)
        # Unwind tables together: they grow with the code, not with the data.
        name = "unwind" if name in (".pdata", ".xdata") else name
        sections[name] = sections.get(name, 0) + size
    sections["headers"] = pe.OPTIONAL_HEADER.SizeOfHeaders
    return len(pe.__data__) - payload, sections


def nsis_own_code(installer):
    """Bytes of an NSIS installer that are its exehead: makensis appends the
    compressed script and files after the PE image."""
    pe = pefile.PE(installer, fast_load=True)
    return pe.get_overlay_data_start_offset() or len(pe.__data__)


def code_by_library(link_map):
    """Bytes that each library (or object file) brings into the setup's
    sections, from the linker's map, largest first: where the room goes."""
    shipped = {".text", ".data", ".rdata", ".pdata", ".xdata", ".idata", ".CRT", ".tls"}
    sizes = collections.Counter()
    section = None
    with open(link_map, errors="replace") as f:
        lines = iter(f.read().split("\n"))
    for line in lines:
        if line.startswith("Linker script and memory map"):
            break
    for line in lines:
        if line and not line[0].isspace():  # an output section
            section = line.split()[0]
            continue
        # One input section: " .name 0xADDR 0xSIZE file", the name alone on
        # the line before when it is long.
        m = re.match(r" (?:\S+)?\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if m and section in shipped:
            owner = re.sub(r"\(.*\)$", "", os.path.basename(m.group(2)))
            # The executable's own objects (its entry point) go in as one archive.
            owner = "entry point" if owner == "objects.a" else owner
            sizes[re.sub(r"^lib(.*)\.a$", r"\1", owner)] += int(m.group(1), 16)
    return sizes.most_common()


# ---------------------------------------------------------------------------
# Timed runs


def install_dir(prefix, name):
    return os.path.join(local_appdata(prefix), "Programs", name)


def run_install(wine, command, folder, tree, check, extra_env=None):
    """One silent install in a fresh prefix; on the checked run, the install
    folder (below Local AppData\\Programs) must hold exactly `tree`."""
    prefix = wine.clone()
    try:
        t = timed_in(prefix, ["wine"] + command,
                     dict(wine.prefix_env(prefix), **(extra_env or {})))
        wine.stop(prefix)
        if check and not same_tree(install_dir(prefix, folder), tree):
            raise RuntimeError(f"the install of {command[0]} differs from the corpus")
        return t
    finally:
        wine.remove(prefix)


def run_update(wine, command, folder, tree, check, extra_env=None, switch_times=None):
    """One silent update in a fresh prefix: the same setup run once untimed
    (the installed version) and then again, timed, replacing every file. With
    `switch_times`, the test variant writes there how long its switch took
    (microseconds), returned as "switch_ms"."""
    prefix = wine.clone()
    try:
        env = dict(wine.prefix_env(prefix), **(extra_env or {}))
        run(["wine"] + command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if switch_times:
            env["KNOLVA_SWITCH_TIMES"] = output(["winepath", "-w", switch_times], env=env).strip()
        t = timed_in(prefix, ["wine"] + command, env)
        wine.stop(prefix)
        if check and not same_tree(install_dir(prefix, folder), tree):
            raise RuntimeError(f"the update by {command[0]} differs from the corpus")
        if switch_times:
            with open(switch_times) as f:
                t["switch_ms"] = int(f.read().strip()) / 1000
            os.remove(switch_times)
        return t
    finally:
        wine.remove(prefix)


def run_empty(wine):
    prefix = wine.clone()
    try:
        t = timed(["wine", wine.empty], wine.prefix_env(prefix))
        wine.stop(prefix)
        return t
    finally:
        wine.remove(prefix)


def run_copy(wine, tree):
    prefix = wine.clone()
    try:
        target = install_dir(prefix, "k-nolva")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        return timed(["cp", "-r", tree, target])
    finally:
        wine.remove(prefix)


def server_requests(wine, command, update):
    """The requests Wine's server answered during one silent run of `command`
    (its second run, for an update), by kind, counted from the server's own
    trace (`wineserver -d1`, which writes each request and its reply)."""
    prefix = wine.clone(warm=False)
    trace = prefix + ".requests"
    env = wine.prefix_env(prefix)
    try:
        with open(trace, "w") as f:
            subprocess.Popen(["wineserver", "-f", "-p", "-d1"], env=env,
                             stdout=subprocess.DEVNULL, stderr=f)
        # Up once it listens; then the session, as in every timed run.
        for _ in range(200):
            socket = output(["bash", "-c", f'. "{SCRIPTS}/wine-prefix-lib"; serverDirOf "$0"',
                             prefix], env=wine.env).strip()
            if socket and os.path.exists(os.path.join(socket, "socket")):
                break
            time.sleep(0.05)
        run(["wine", wine.session], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if update:
            run(["wine"] + command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        start = os.path.getsize(trace)
        run(["wine"] + command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wine.stop(prefix)
        counts = {}
        with open(trace, errors="replace") as f:
            f.seek(start)
            for line in f:
                # A request is "id: name( fields )"; its reply "id: name() = ...".
                m = re.match(r"[0-9a-f]{4}: (\w+)\( ", line)
                if m:
                    counts[m.group(1)] = counts.get(m.group(1), 0) + 1
        return counts
    finally:
        wine.remove(prefix)
        if os.path.exists(trace):
            os.remove(trace)


def decode_times(args, work):
    text = output([os.path.join(args.build, "bench", "lzms_bench"), "--buffer",
                   os.path.join(work, "payload.lzms"), "--rounds", str(args.runs)])
    return {k: float(v) for k, v in re.findall(r"^(\w+): ([\d.]+)$", text, re.M)}


def phases(wine, work):
    """One more install with Wine's own timestamped trace of DLL loads and
    file calls (which slows it): the start-up lasts until cabinet.dll is
    loaded (the first thing the setup does for its package), decoding until
    the first file is created in the install folder, the writes until the last
    file call there (the last file renamed into place), then come
    registration, shortcuts and the exit."""
    prefix = wine.clone()
    trace = os.path.join(work, "install.trace")
    try:
        env = dict(wine.prefix_env(prefix), WINEDEBUG="+timestamp,+pid,+loaddll,+file")
        with open(trace, "w") as f:
            run(["wine", os.path.join(work, "k-nolva-setup.exe"), "/S"], env=env,
                stdout=subprocess.DEVNULL, stderr=f)
        wine.stop(prefix)
    finally:
        wine.remove(prefix)
    pid = start = cabinet = first_write = last_write = end = None
    with open(trace, errors="replace") as f:
        for line in f:
            m = re.match(r"(\d+\.\d+):([0-9a-f]{4}):[0-9a-f]{4}:(.*)", line)
            if not m or (pid is not None and m.group(2) != pid):
                continue
            t, text = float(m.group(1)), m.group(3)
            if pid is None:
                pid, start = m.group(2), t
            end = t
            if cabinet is None and "Loaded" in text and "cabinet.dll" in text:
                cabinet = t
            # Wine's trace doubles the backslashes of the paths.
            if "\\\\Programs\\\\k-nolva\\\\" in text:
                if first_write is None and "CreateFileW" in text:
                    first_write = t
                if first_write is not None:
                    last_write = t
    if None in (start, cabinet, first_write, last_write, end):
        log(f"no phases found in {trace}")
        return None
    os.remove(trace)
    return {"start-up": cabinet - start, "decode": first_write - cabinet,
            "writes": last_write - first_write, "registration and shortcuts": end - last_write,
            "total": end - start}


def our_symbols(unstripped):
    """Start address and name of every function in the unstripped setup (the
    shipped one has the same layout)."""
    table = []
    for line in output(["x86_64-w64-mingw32-nm", "-C", "--defined-only",
                        unstripped]).splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in "tT" and not parts[2].startswith("."):
            name = parts[2].replace("(anonymous namespace)::", "")
            table.append((int(parts[0], 16), name.split("(")[0]))
    table.sort()
    return table


def profile(wine, work):
    """One more install under perf (the whole process tree, kernel included).
    Wine maps the setup's image as anonymous memory, which perf calls [JIT];
    its addresses are named from the unstripped setup's symbol table."""
    prefix = wine.clone()
    data = os.path.join(work, "perf.data")
    try:
        run(["perf", "record", "-q", "-F", "999", "-o", data, "--", "wine",
             os.path.join(work, "k-nolva-setup.exe"), "/S"], env=wine.prefix_env(prefix),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wine.stop(prefix)
    finally:
        wine.remove(prefix)
    report = subprocess.run(["perf", "report", "-i", data, "--stdio", "-q", "--sort", "dso,sym"],
                            check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True).stdout
    os.remove(data)
    table = our_symbols(os.path.join(work, "k-nolva-setup-unstripped.exe"))
    starts = [t[0] for t in table]
    by_dso, kernel, ours = {}, {}, {}
    for line in report.splitlines():
        m = re.match(r"\s*([\d.]+)%\s+(.+?)\s+\[([k.])\]\s+(.*)", line)
        if not m:
            continue
        pct, dso, sym = float(m.group(1)), m.group(2).strip(), m.group(4).strip()
        if dso.startswith("[JIT]"):
            dso = "k-nolva-setup.exe"
            address = int(sym, 16) if sym.startswith("0x") else 0
            i = bisect.bisect_right(starts, address) - 1
            name = table[i][1] if i >= 0 and address < 0x150000000 else "?"
            ours[name] = ours.get(name, 0) + pct
        elif dso == "[kernel.kallsyms]":
            kernel[sym] = kernel.get(sym, 0) + pct
        by_dso[dso] = by_dso.get(dso, 0) + pct
    top = lambda d, n: sorted(d.items(), key=lambda kv: -kv[1])[:n]
    return {"dso": top(by_dso, 8), "kernel": top(kernel, 6), "ours": top(ours, 6)}


def measure(args, kind, prepared, wine):
    r, work, tree, peer = prepared
    samples = {"ours": [], "nsis": [], "empty": [], "copy": [], "ours_update": [],
               "nsis_update": []}
    one_writer = os.path.join(work, ONE_WRITER)
    if os.path.exists(one_writer):
        samples["ours_one_writer"] = []
        samples["switch"] = []
    log(f"{kind}: {args.runs} alternating runs")
    for i in range(args.runs):
        check = i == 0
        # The order turns each round so that no one always goes first.
        order = list(samples)
        order = order[i % len(order):] + order[:i % len(order)]
        for who in order:
            if who == "ours":
                samples[who].append(run_install(
                    wine, [os.path.join(work, "k-nolva-setup.exe"), "/S"], "k-nolva", tree, check))
            elif who == "ours_one_writer":
                samples[who].append(run_install(wine, [one_writer, "/S"], "k-nolva", tree, check,
                                                {"KNOLVA_WRITERS": "1"}))
            elif who == "nsis":
                samples[who].append(run_install(wine, [peer], "k-nolva-peer", tree, check))
            elif who == "ours_update":
                samples[who].append(run_update(
                    wine, [os.path.join(work, "k-nolva-setup.exe"), "/S"], "k-nolva", tree, check))
            elif who == "nsis_update":
                samples[who].append(run_update(wine, [peer], "k-nolva-peer", tree, check))
            elif who == "switch":
                # The variant with one writer per core, as shipped, timing its switch.
                samples[who].append(run_update(wine, [one_writer, "/S"], "k-nolva", tree, False,
                                               switch_times=os.path.join(work, "switch.txt")))
            elif who == "empty":
                samples[who].append(run_empty(wine))
            else:
                samples[who].append(run_copy(wine, tree))
    med = {who: {k: statistics.median(s[k] for s in runs) for k in runs[0]}
           for who, runs in samples.items()}
    r["runs"] = args.runs
    r["median"] = med
    log(f"{kind}: decoder timing")
    r["decode"] = decode_times(args, work)
    r["floor_s"] = r["decode"]["wimlib"] + med["copy"]["wall"] + med["empty"]["wall"]
    log(f"{kind}: where the time goes")
    r["phases"] = phases(wine, work)
    r["profile"] = profile(wine, work)
    log(f"{kind}: requests to Wine's server")
    ours = [os.path.join(work, "k-nolva-setup.exe"), "/S"]
    r["requests"] = {"ours": server_requests(wine, ours, False)}
    # The check that the bench still runs counts one run's only.
    if not args.quick:
        r["requests"].update({"nsis": server_requests(wine, [peer], False),
                              "ours_update": server_requests(wine, ours, True),
                              "nsis_update": server_requests(wine, [peer], True)})
    return r


# ---------------------------------------------------------------------------
# Results


def mb(n):
    return f"{n / 1e6:.1f} MB"


def kib(n):
    return f"{n / 1024:.1f} KiB"


def own_code_lines(r):
    """Where our own code's room goes, so that growth shows and can be
    traced to what brought it."""
    sections = r["own_sections"]
    by_section = ", ".join(
        f"{name} {kib(size)}" for name, size in sorted(sections.items(), key=lambda kv: -kv[1])
        if size)
    top = r["own_by_library"][:10]
    rest = sum(size for _, size in r["own_by_library"][10:])
    by_library = ", ".join(f"{name} {kib(size)}" for name, size in top)
    return ["", "Our own code is the setup without its package (the PAYLOAD resource); NSIS's "
            "is its installer without what makensis appends after the PE image (the "
            f"compressed script and files), i.e. its exehead. In the {r['corpus']} setup, "
            f"ours is {kib(r['own_bytes'])}: by section of the file, {by_section} "
            "(.rsrc without the package: the icon, manifest, version and the package's "
            "digest; unwind: .pdata and .xdata); by what the linker took from each library "
            f"(`k-nolva-setup.map`, before alignment), {by_library}, the rest {kib(rest)}."]


def write_results(args, results, load_before, load_after):
    with open(os.path.join(args.work, "results.json"), "w") as f:
        json.dump({"load": [load_before, load_after], "corpora": results}, f, indent=1)
    lines = ["# Benchmark results", "",
             f"Generated by `scripts/bench` on {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}; "
             f"{os.cpu_count()} cores; load average (1, 5, 15 min) {load_before} before and "
             f"{load_after} after. Every time is the median of {args.runs} runs, the runs of our "
             "setup, the NSIS peer and the floor's parts alternating. Wine: "
             + output(["wine", "--version"]).strip() + ".", "",
             "The floor: wimlib's decode of the same package (native, one thread), a copy of the "
             "extracted tree into a fresh prefix (`cp -r`), and the start of an empty Windows "
             "program under the same Wine. Every run has a fresh prefix in which a session is "
             "already up, as on a PC where someone is logged in: the wineserver, the desktop "
             "and the COM services (`session.c` ran in it first, untimed).", "",
             "## Install time", "",
             "Ours writes the files on one thread per core (up to 4); \"ours, 1 writer\" is the "
             "same setup with its writes forced onto one thread (`setup_writers.exe`, a test "
             "variant, with `KNOLVA_WRITERS=1`), run alternating with the others.", "",
             "| corpus | files | MB | ours s | ours, 1 writer s | NSIS s | floor s | ours / NSIS "
             "| 1 writer / NSIS | ours / floor | 1 writer / floor | s per file (ours) |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for r in results:
        m = r["median"]
        one = m.get("ours_one_writer", {}).get("wall")
        lines.append(
            f"| {r['corpus']} | {r['files']} | {r['bytes'] / 1e6:.1f} | {m['ours']['wall']:.2f} | "
            + (f"{one:.2f} | " if one else "not taken | ") +
            f"{m['nsis']['wall']:.2f} | {r['floor_s']:.2f} | "
            f"{m['ours']['wall'] / m['nsis']['wall']:.2f} | "
            + (f"{one / m['nsis']['wall']:.2f} | " if one else "– | ") +
            f"{m['ours']['wall'] / r['floor_s']:.2f} | "
            + (f"{one / r['floor_s']:.2f} | " if one else "– | ") +
            f"{m['ours']['wall'] / r['files'] * 1000:.2f} ms |")
    lines += ["", "## Update time", "",
              "An update here is the same setup run a second time over its own install, so that "
              "every file is replaced (NSIS: its installer run twice); only the second run is "
              "timed. Ours writes every file's `.new` and flushes it before the first installed "
              "file changes, then switches them all into place: the switch is the only moment a "
              "stop could still leave old files beside new ones, timed inside the setup "
              "(`setup_writers.exe` with `KNOLVA_SWITCH_TIMES`, writers as shipped).", "",
              "| corpus | files | ours install s | ours update s | NSIS install s | NSIS update s "
              "| ours update / ours install | ours update / NSIS update "
              "| ours install / NSIS install | switch ms | switch µs per file |",
              "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for r in results:
        m = r["median"]
        ours, nsis = m["ours"]["wall"], m["nsis"]["wall"]
        ou, nu = m["ours_update"]["wall"], m["nsis_update"]["wall"]
        switch = m.get("switch", {}).get("switch_ms")
        lines.append(
            f"| {r['corpus']} | {r['files']} | {ours:.2f} | {ou:.2f} | {nsis:.2f} | {nu:.2f} | "
            f"{ou / ours:.2f} | {ou / nu:.2f} | {ours / nsis:.2f} | "
            + (f"{switch:.1f} | {switch * 1000 / r['files']:.0f} |" if switch is not None
               else "not taken | – |"))
    lines += ["", "## CPU and memory", "",
              "The peak is the resident size of the whole process; an empty Windows program "
              "already peaks at the figure in its column under Wine, so the last column takes "
              "that away before comparing with the limit.", "",
              "| corpus | ours user+sys s | NSIS user+sys s | ours peak MiB | NSIS peak MiB "
              "| empty program peak MiB | decompressed MiB | compressed MiB "
              "| ours peak / (decompressed + compressed + 16 MiB) "
              "| (ours peak − empty program's) / the same |",
              "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for r in results:
        m = r["median"]
        container = r["decode"]["bytes"]
        limit = (container + r["payload_bytes"]) / MIB + 16
        lines.append(
            f"| {r['corpus']} | {m['ours']['user']:.2f}+{m['ours']['sys']:.2f} | "
            f"{m['nsis']['user']:.2f}+{m['nsis']['sys']:.2f} | {m['ours']['peak_kib'] / 1024:.0f} | "
            f"{m['nsis']['peak_kib'] / 1024:.0f} | {m['empty']['peak_kib'] / 1024:.0f} | "
            f"{container / MIB:.0f} | {r['payload_bytes'] / MIB:.0f} | "
            f"{m['ours']['peak_kib'] / 1024 / limit:.2f} | "
            f"{(m['ours']['peak_kib'] - m['empty']['peak_kib']) / 1024 / limit:.2f} |")
    lines += ["", "## Decoding and packing", "",
              "| corpus | ours (all cores) s | ours (one thread) s | wimlib s | ours / wimlib "
              "| ours one thread / wimlib | packer s per MB |",
              "|---|---:|---:|---:|---:|---:|---:|"]
    for r in results:
        d = r["decode"]
        lines.append(
            f"| {r['corpus']} | {d['ours']:.3f} | {d['ours_one_thread']:.3f} | {d['wimlib']:.3f} | "
            f"{d['ours'] / d['wimlib']:.2f} | {d['ours_one_thread'] / d['wimlib']:.2f} | "
            + (f"{r['pack_s'] / (r['bytes'] / 1e6):.3f} |" if r["pack_s"] else "not taken |"))
    lines += ["", "## Sizes", "",
              "| corpus | our setup | our own code | NSIS setup | NSIS's own code "
              "| xz -9e of a tar | ours / NSIS | own code ours / NSIS "
              "| ours / xz | our payload | wimlib's smallest LZMS | payload / smallest |",
              "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for r in results:
        s = r.get("wimlib_smallest")
        smallest = (f"{s['bytes']:,} (level {s['level']}) | {r['payload_bytes'] / s['bytes']:.4f}"
                    if s else "not tried | –")
        lines.append(
            f"| {r['corpus']} | {mb(r['setup_bytes'])} | {kib(r['own_bytes'])} | "
            f"{mb(r['nsis_bytes'])} | {kib(r['nsis_own_bytes'])} | "
            f"{mb(r['xz_bytes']) if r['xz_bytes'] else 'not taken'} | "
            f"{r['setup_bytes'] / r['nsis_bytes']:.3f} | "
            f"{r['own_bytes'] / r['nsis_own_bytes']:.2f} | "
            + (f"{r['setup_bytes'] / r['xz_bytes']:.3f} | " if r["xz_bytes"] else "– | ") +
            f"{r['payload_bytes']:,} | {smallest} |")
    levels = sorted({k for r in results for k in r if k.startswith("wimlib_level")},
                    key=lambda k: int(re.sub(r"\D", "", k)))
    if levels:
        lines += ["", "wimlib's LZMS of the same package by level (bytes): " + "; ".join(
            f"{r['corpus']}: " + ", ".join(f"{k[12:-6]} {r[k]:,}" for k in levels if k in r)
            for r in results if any(k in r for k in levels))
            + ". Ours is packed at the packer's default level."]
    lines += own_code_lines(results[0])
    lines += ["", "## Where our install's time goes", "",
              "One more install, with Wine's timestamped trace of DLL loads and file calls "
              "(`WINEDEBUG=+timestamp,+pid,+loaddll,+file`, which slows it): start-up until "
              "cabinet.dll is loaded, decoding until the first file is created in the install "
              "folder, writes until the last file call there, then registration, "
              "shortcuts and exit.", "",
              "| corpus | start-up s | decode s | writes s | registration and shortcuts s "
              "| total s |", "|---|---:|---:|---:|---:|---:|"]
    for r in results:
        p = r["phases"]
        if p:
            lines.append(f"| {r['corpus']} | {p['start-up']:.2f} | {p['decode']:.2f} | "
                         f"{p['writes']:.2f} | {p['registration and shortcuts']:.2f} | "
                         f"{p['total']:.2f} |")
    lines += ["", "A profile of one more install (`perf record -F 999`, the whole process tree "
              "with the kernel; share of all samples):", ""]
    for r in results:
        p = r.get("profile")
        if not p:
            continue
        show = lambda items: ", ".join(f"{name} {pct:.1f}%" for name, pct in items)
        lines += [f"- {r['corpus']}: by module: {show(p['dso'])}.",
                  f"  In the kernel: {show(p['kernel'])}.",
                  f"  In our setup: {show(p['ours'])}."]
    lines += server_lines(results)
    lines += ["", "![install time](install-time.png)", ""]
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write("\n".join(lines))


def server_lines(results):
    """Requests to Wine's server and its working time, run by run."""
    runs = [("ours", "ours install"), ("nsis", "NSIS install"), ("ours_update", "ours update"),
            ("nsis_update", "NSIS update")]
    lines = ["", "## Wine's server", "",
             "Under Wine every file call that opens, renames, deletes or closes a file, and every "
             "first use of a handle for its data, is a request to the wineserver, one process "
             "that answers one request at a time. Requests: one more run of each, counted from "
             "the server's own trace (`wineserver -d1`); server s: its user+system time during "
             "the timed runs (median), which no number of threads in a setup can overlap.", "",
             "| corpus | files | " + " | ".join(f"{name}: requests per file | server s"
                                                 for _, name in runs) + " |",
             "|---|---:|" + "---:|---:|" * len(runs)]
    for r in results:
        req, m = r.get("requests"), r["median"]
        if not req:
            continue
        cells = []
        for who, _ in runs:
            server = m[who].get("server")
            cells += [f"{sum(req[who].values()) / r['files']:.1f}" if who in req else "–",
                      f"{server:.2f}" if server is not None else "–"]
        lines.append(f"| {r['corpus']} | {r['files']} | " + " | ".join(cells) + " |")
    for r in results:
        req = r.get("requests")
        if not req:
            continue
        top = lambda counts: ", ".join(f"{name} {n / r['files']:.2f}"
                                       for name, n in sorted(counts.items(),
                                                             key=lambda kv: -kv[1])[:5])
        lines += ["", f"{r['corpus']}, the most frequent requests per file: "
                  + "; ".join(f"{name}: {top(req[who])}" for who, name in runs if who in req)
                  + "."]
    return lines


def chart(args, results):
    data = os.path.join(args.out, "install-time.dat")
    with open(data, "w") as f:
        f.write("corpus ours \"ours, 1 writer\" NSIS floor\n")
        for r in results:
            m = r["median"]
            one = m.get("ours_one_writer", {}).get("wall", 0)
            f.write(f"{r['corpus']} {m['ours']['wall']:.3f} {one:.3f} {m['nsis']['wall']:.3f} "
                    f"{r['floor_s']:.3f}\n")
    script = f"""
set terminal pngcairo size 800,480 noenhanced
set output '{os.path.join(args.out, "install-time.png")}'
set title 'Silent install under Wine: median wall time of {args.runs} runs'
set ylabel 'seconds'
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set key top left autotitle columnheader
set yrange [0:*]
set grid ytics
plot '{data}' using 2:xtic(1), '' using 3, '' using 4, '' using 5
"""
    run(["gnuplot"], input=script.encode())
    os.remove(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True, help="the project's build folder")
    parser.add_argument("--work", required=True, help="scratch folder (corpora, setups, prefixes)")
    parser.add_argument("--out", required=True, help="where results.md and the chart go")
    parser.add_argument("--corpora", default="typical,many,large")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--levels", default="50,200",
                        help="wimlib levels tried for the smallest LZMS, besides ours")
    parser.add_argument("--extras", default="typical",
                        help="corpora that are also packed at other levels, with the packer timed, "
                        "and xz'ed")
    parser.add_argument("--template", help="an existing Wine template prefix to clone")
    parser.add_argument("--quick", action="store_true",
                        help="the build's own setup and stand-in payload, to check the bench runs")
    args = parser.parse_args()
    args.levels = [int(x) for x in args.levels.split(",") if x]
    args.extras = args.extras.split(",")
    corpora = ["standin"] if args.quick else args.corpora.split(",")
    os.makedirs(args.work, exist_ok=True)
    os.makedirs(args.out, exist_ok=True)

    scratch = os.path.join(args.work, "prefixes")
    os.makedirs(scratch, exist_ok=True)
    template = args.template
    if not template:
        template = os.path.join(args.work, "wine-template")
        log("making the Wine template prefix")
        run([os.path.join(SCRIPTS, "make-wine-template"), template], stdout=subprocess.DEVNULL)
    empty = os.path.join(args.work, "empty.exe")
    run(["x86_64-w64-mingw32-gcc", "-O2", "-s", "-mwindows", os.path.join(BENCH, "empty.c"),
         "-o", empty])
    session = os.path.join(args.work, "session.exe")
    run(["x86_64-w64-mingw32-gcc", "-O2", "-s", "-mwindows", os.path.join(BENCH, "session.c"),
         "-o", session, "-lole32", "-luuid"])
    wine = Wine(template, scratch, session, empty)

    # Corpus by corpus, the results rewritten after each, so that a long run
    # cut short still leaves what it measured.
    results = []
    load = lambda: " ".join(open("/proc/loadavg").read().split()[:3])
    load_before = None
    for kind in corpora:
        prepared = prepare(args, kind, wine)
        load_before = load_before or load()
        results.append(measure(args, kind, prepared, wine))
        write_results(args, results, load_before, load())
        chart(args, results)
    log("results in " + os.path.join(args.out, "results.md"))


if __name__ == "__main__":
    sys.exit(main())
