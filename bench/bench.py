#!/usr/bin/env python3
"""Times emldatefix-cli beside what a user would otherwise run, on identical copies of one folder.

  bench/run [--repeat N] [--large] [--scaling] [--million] [--paired [N]] [--cold] [--ahead N ...]
            [--threads N ...] [--deep] [--share MS] [--share-threads N ...] [--no-windows]
            [--only [CASE ...]] [--cli PATH] [--against PATH] [--exe PATH] [--against-exe PATH]
            [--work DIR] [--keep]

Every tool runs on its own fresh copy of the same generated folder; the copy is made (and flushed to
disk) before the clock starts, so the page cache is warm and no earlier write is still pending. The
tools take turns, and each one's best of N repetitions counts. Among them is bench/floor.c, the
least work any correct repair of the folder must do. Last come the ratios, each taken between times
of this one run: absolute times do not carry over between machines, ratios do. --against times a
second build of emldatefix-cli beside the first in every case, on the same copies. --share times
them on a slow network share of the bench's own (bench/share_fs.c), the Windows build among them.
"""

import argparse
import contextlib
import hashlib
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

import make_corpus

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(ROOT, "bench")
PYTHON = sys.executable or "python3"
SED_FIX = r"sed -i -E '3s/^(Date:[^:]*)20([89][0-9] [0-9 ][0-9]:)/\119\2/' *.eml"

# name: (messages, share that qualifies, small messages only)
FOLDERS = {
    "none-10000": (10_000, 0.0, False),
    "fifth-5000": (5_000, 0.2, False),
}
# The cold cases: a scan of twice the warm one, none to repair, and the mixed folder.
COLD_FOLDERS = {
    "none-20000": (20_000, 0.0, False),
    "fifth-5000": FOLDERS["fifth-5000"],
}
SCALING = [1_000, 10_000, 100_000]
MILLION = 1_000_000
LARGE_BYTES = 1 << 30
# Nested folders for the walk (-r): their depths, and the length of each one's name.
DEEP = [1_000, 2_000, 3_000]
DEEP_NAME_LENGTH = 200
# The read-ahead floor's window: from 16 to 128 the windows timed alike, cold (bench/README.md).
DEFAULT_AHEAD = 32
# The threads of the parallel floors beside the others in the cold cases.
DEFAULT_COLD_THREADS = [16, 64]
DROP_CACHES = "/proc/sys/vm/drop_caches"
# The share's cases: a scan and a mixed folder of 3,000 messages of the usual spread of sizes.
SHARE_FOLDERS = {
    "scan": ("share-none-3000", 3_000, 0.0),
    "mixed": ("share-fifth-3000", 3_000, 0.2),
}
DEFAULT_SHARE_THREADS = [1, 4, 16, 64]
SHARE_REPEAT = 2
# Wine's 64-bit loader itself: the "wine" script prefers the 32-bit one whenever it is installed.
WINE64 = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"


def log(text):
    print(text, flush=True)


class Timing:
    def __init__(self):
        self.best = None
        self.peak_kib = 0

    def add(self, seconds, peak_kib):
        self.best = seconds if self.best is None else min(self.best, seconds)
        self.peak_kib = max(self.peak_kib, peak_kib)


def timed(command, cwd, shell=False, expect_output=None, peak=False, env=None):
    """Runs one command; returns its wall time and, when asked, its peak resident memory (KiB).

    The peak comes from /usr/bin/time: what the kernel reports to a Python parent would also count
    the memory of the Python process that forked the child. The output goes to a file, read once
    the command has ended: a process it leaves behind (Wine's own) may hold a pipe open for long.
    """
    peak_file = os.path.join(os.path.dirname(cwd), "peak")
    if peak:
        command = ["/usr/bin/time", "-f", "%M", "-o", peak_file] + command
    with tempfile.TemporaryFile() as output_file:
        start = time.perf_counter()
        child = subprocess.Popen(command, cwd=cwd, shell=shell, env=env, stdout=output_file,
                                 stderr=subprocess.STDOUT)
        _, status = os.waitpid(child.pid, 0)
        seconds = time.perf_counter() - start
        output_file.seek(0)
        output = output_file.read()
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit("bench: %s failed (%d): %s" % (command, child.returncode, output.decode()))
    if expect_output is not None and expect_output not in output:
        sys.exit("bench: %s printed %r, not %r" % (command, output, expect_output))
    if not peak:
        return seconds, 0
    with open(peak_file) as f:
        return seconds, int(f.read().split()[-1])


def fresh_copy(master, copy, few_files=False):
    if os.path.exists(copy):
        if few_files:
            shutil.rmtree(copy)  # a few files: removing them costs the next tool nothing
        else:
            set_aside(copy)
    subprocess.run(["cp", "-a", master, copy], check=True)
    os.sync()


def set_aside(folder):
    """Moves a used copy out of the way; it is removed when the whole run is over.

    Removing thousands of files right before a timed tool would burden that tool: on some file
    systems (ext4 without a journal) every new file then searches past the inodes just freed.
    """
    trash = os.path.join(os.path.dirname(folder), "trash")
    os.makedirs(trash, exist_ok=True)
    os.rename(folder, os.path.join(tempfile.mkdtemp(dir=trash), "copy"))


def folder_digest(folder):
    digest = hashlib.sha256()
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            digest.update(name.encode() + b"\0" + hashlib.sha256(f.read()).digest())
    return digest.hexdigest()


def make_folder(work, name, count, share, small):
    master = os.path.join(work, name)
    if not os.path.isdir(master):
        command = [PYTHON, os.path.join(BENCH, "make_corpus.py"), master + ".part",
                   "--count", str(count), "--qualifying", str(share)]
        subprocess.run(command + (["--small"] if small else []), check=True)
        os.rename(master + ".part", master)
    return master


def report_text(count):
    return ("%d個のファイルを修正しました." % count).encode()


# sed -i replaces every file of the folder, and so frees as many old ones. On some file systems
# (ext4 without a journal) every file created in the next minutes then searches past those freed
# inodes, which would burden whichever tool comes next. So sed runs last, after every other tool
# of every case.
LAST_TOOLS = ["sed -i"]


def cli_builds(args, repetition=0):
    """The builds of emldatefix-cli to time, each with its label: the one under test, then the one
    it is held against; the other way round in odd repetitions, so that neither always comes first
    (right after whatever the tool before them left the disk to do)."""
    builds = [("emldatefix-cli", args.cli)] + ([("against", args.against)] if args.against else [])
    return builds if repetition % 2 == 0 else builds[::-1]


def folder_tools(args, name):
    count, share, small = FOLDERS[name]
    master = make_folder(args.work, name, count, share, small)
    copy = os.path.join(args.work, "copy")
    tools = {
        label: lambda cli=cli: timed([cli, "."], copy,
                                     expect_output=report_text(round(count * share)))
        for label, cli in cli_builds(args)
    }
    return master, copy, tools | {
        # Right after the builds of emldatefix-cli: they all free an old file for each one they
        # replace, so each runs after another and meets the same freed inodes.
        "floor": lambda: timed([args.floor, "."], copy,
                               expect_output=b"%d\n" % round(count * share)),
        # cat changes nothing: it reads the folder that the copies are made from.
        "cat": lambda: timed("cat -- *.eml >/dev/null", master, shell=True),
        "python script": lambda: timed([PYTHON, os.path.join(BENCH, "python_fix.py"), "."], copy),
        "sed -i": lambda: timed(SED_FIX, copy, shell=True),
    }


def run_folder_tools(args, name, tool_names, timings, digests):
    """Times the named tools on the folder `name`, taking turns, best of the repetitions."""
    master, copy, tools = folder_tools(args, name)
    for repetition in range(args.repeat):
        builds = [label for label, _ in cli_builds(args, repetition)]
        in_turn = iter(builds)
        for tool in [next(in_turn) if tool in builds else tool for tool in tool_names]:
            if tool != "cat":
                fresh_copy(master, copy)
            timings.setdefault(tool, Timing()).add(*tools[tool]())
            if repetition == 0 and tool != "cat":
                digests[tool] = folder_digest(copy)
    set_aside(copy)


def run_folder_cases(args):
    timings = {name: {} for name in args.only}
    digests = {name: {} for name in args.only}
    for name in args.only:
        _, _, tools = folder_tools(args, name)
        first = [tool for tool in tools if tool not in LAST_TOOLS]
        run_folder_tools(args, name, first, timings[name], digests[name])
    for name in args.only:
        run_folder_tools(args, name, LAST_TOOLS, timings[name], digests[name])
    results = {}
    for name in args.only:
        count, share, _ = FOLDERS[name]
        log("%s: %d messages, %d to repair" % (name, count, round(count * share)))
        if len(set(digests[name].values())) != 1:
            sys.exit("bench: the tools left different folders behind: %s" % digests[name])
        for tool, timing in timings[name].items():
            log("  %-16s %8.3f s" % (tool, timing.best))
        results[name] = {tool: timing.best for tool, timing in timings[name].items()}
    return results


def run_large_case(args, work):
    master = os.path.join(work, "large")
    if not os.path.isdir(master):
        subprocess.run([PYTHON, os.path.join(BENCH, "make_corpus.py"), master + ".part",
                        "--one-message", str(LARGE_BYTES)], check=True)
        os.rename(master + ".part", master)
    copy = os.path.join(work, "copy")
    clis = {label: Timing() for label, _ in cli_builds(args)}
    copy_flush = Timing()
    log("large: one qualifying message of %d MiB" % (LARGE_BYTES >> 20))
    for repetition in range(args.repeat):
        for label, cli in cli_builds(args, repetition):
            fresh_copy(master, copy, few_files=True)
            clis[label].add(*timed([cli, "."], copy, expect_output=report_text(1), peak=True))
        fresh_copy(master, copy, few_files=True)
        copy_flush.add(*timed("cp large.eml copied.eml && sync copied.eml", copy, shell=True))
    shutil.rmtree(copy)
    for label, timing in clis.items():
        log("  %-16s %8.3f s   peak memory %.1f MiB" % (label, timing.best, timing.peak_kib / 1024))
    log("  %-16s %8.3f s" % ("cp + flush", copy_flush.best))
    return {label: (timing.best, timing.peak_kib / 1024) for label, timing in clis.items()}, \
        copy_flush.best


def median_and_spread(values):
    return "%.2f (%.2f to %.2f)" % (statistics.median(values), min(values), max(values))


def contestants(args, repaired, ahead=(), threads=()):
    """(label, command, what it prints) for the floor, the read-ahead floors with the windows
    `ahead`, the parallel floors with the threads `threads`, and each build of emldatefix-cli, all
    run in the folder they work on."""
    return ([("floor", [args.floor, "."], b"%d\n" % repaired)]
            + [("floor --ahead %d" % n, [args.floor, "--ahead", str(n), "."], b"%d\n" % repaired)
               for n in ahead]
            + [("floor --threads %d" % n, [args.floor, "--threads", str(n), "."],
                b"%d\n" % repaired) for n in threads]
            + [(label, [cli, "."], report_text(repaired)) for label, cli in cli_builds(args)])


def take_turns(runs, folder, rounds):
    """Runs the contestants in turn on `folder`, which none of them changes, after one untimed run
    of each (which leaves the folder in the page cache). The order reverses every other round, so
    that neither of two contestants always runs right after the other. Returns each round's times.
    """
    for _, command, expect in runs:
        timed(command, folder, expect_output=expect)
    return [{label: timed(command, folder, expect_output=expect)[0]
             for label, command, expect in (runs if turn % 2 == 0 else runs[::-1])}
            for turn in range(rounds)]


def run_paired_scan(args):
    """The warm scan: the floor and emldatefix-cli in turn on one folder, the ratio taken by pairs.

    A best of a few runs each still moves with the machine's load from one minute to the next; a
    ratio between two runs made one right after the other does not, and the median of many such
    ratios is stable. The scan changes nothing, so one folder serves every run.
    """
    name = "none-10000"
    count, share, small = FOLDERS[name]
    runs = contestants(args, 0)
    rounds = take_turns(runs, make_folder(args.work, name, count, share, small), args.paired)
    ratios = {label: [r[label] / r["floor"] for r in rounds] for label, _, _ in runs[1:]}
    against = [r["emldatefix-cli"] / r["against"] for r in rounds] if args.against else []
    log("warm scan, paired: %s, %d messages, none to repair, %d pairs" % (name, count, args.paired))
    lines = ["%s, warm scan, median of %d pairs (lowest to highest): %s / floor = %s%s" % (
        name, args.paired, label, median_and_spread(values),
        "   (target <= 1.15: %s)" % verdict(statistics.median(values), 1.15)
        if label == "emldatefix-cli" else "") for label, values in ratios.items()]
    if against:
        lines.append("%s, warm scan, median of %d pairs: emldatefix-cli / against = %s" % (
            name, args.paired, median_and_spread(against)))
    return lines


def can_drop_caches():
    try:
        drop_caches()
        return True
    except OSError:
        return False


def drop_caches():
    """Empties the page cache and the caches of names and inodes: the next run reads from disk."""
    os.sync()
    with open(DROP_CACHES, "w") as f:
        f.write("3\n")


def run_cold_cases(args):
    """Each contestant on a cold cache: every cache dropped (after a flush) right before its run.

    That is how a user meets an archive: once, not read since the machine started. The scan changes
    nothing and runs on the folder itself; the mixed folder gets a fresh copy for each run. The
    contestants take turns in an order that moves on by one each round, so none always comes first.
    """
    if not can_drop_caches():
        log("cold: skipped, the page cache can be dropped only by root (%s)" % DROP_CACHES)
        return []
    lines = []
    for name, (count, share, small) in COLD_FOLDERS.items():
        repaired = round(count * share)
        master = make_folder(args.work, name, count, share, small)
        copy = os.path.join(args.work, "copy")
        runs = contestants(args, repaired, args.ahead, args.threads)
        rounds = []
        for repetition in range(args.repeat):
            seconds = {}
            shift = repetition % len(runs)
            for label, command, expect in runs[shift:] + runs[:shift]:
                folder = master
                if repaired:
                    fresh_copy(master, copy)
                    folder = copy
                drop_caches()
                seconds[label] = timed(command, folder, expect_output=expect)[0]
            rounds.append(seconds)
        if repaired:
            set_aside(copy)
        kind = "scan" if repaired == 0 else "mixed"
        log("cold %s: %s, %d messages, %d to repair, caches dropped before each run" % (
            kind, name, count, repaired))
        for label, _, _ in runs:
            times = [r[label] for r in rounds]
            log("  %-18s %8.3f s   (rounds: %s)" % (label, min(times),
                                                     ", ".join("%.3f" % t for t in times)))
        # Judged by the median of the rounds' ratios: a round's contestants ran within seconds of
        # each other, while one slow disk moment can spoil any contestant's best.
        target = 0.6 if repaired == 0 else 0.8
        for label, _, _ in runs[1:]:
            best = min(r[label] for r in rounds) / min(r["floor"] for r in rounds)
            each = [r[label] / r["floor"] for r in rounds]
            lines.append("%s, cold %s, median of %d rounds (lowest to highest): %s / floor = %s; "
                         "best / best %.2f%s" % (
                name, kind, len(rounds), label, median_and_spread(each), best,
                "   (target <= %.1f: %s)" % (target, verdict(statistics.median(each), target))
                if label == "emldatefix-cli" else ""))
    return lines


def run_scaling(args):
    """The time per file of a scan as the folder grows, against the smallest folder.

    The scan changes nothing: each size runs on its folder itself, emldatefix-cli and the floor in
    turn; the median of the runs counts (more runs for the smaller folders, whose runs are short).
    The peak memory comes from one more run of each.
    """
    sizes = SCALING + ([MILLION] if args.million else [])
    runs = contestants(args, 0)
    per_file = {label: {} for label, _, _ in runs}
    to_floor = {label: {} for label, _, _ in runs[1:]}
    peaks = {label: {} for label, _, _ in runs}
    log("scaling: small messages, none to repair")
    for count in sizes:
        master = make_folder(args.work, "small-%d" % count, count, 0.0, True)
        rounds = take_turns(runs, master, max(args.repeat, 100_000 // count))
        for label, command, expect in runs:
            seconds = statistics.median(r[label] for r in rounds)
            per_file[label][count] = seconds / count
            peaks[label][count] = timed(command, master, expect_output=expect, peak=True)[1]
            if label in to_floor:
                to_floor[label][count] = statistics.median(r[label] / r["floor"] for r in rounds)
            log("  %7d messages  %-16s %8.3f s  %6.2f us per file  peak memory %.1f MiB" % (
                count, label, seconds, seconds / count * 1e6, peaks[label][count] / 1024))
    lines = []
    for label, _, _ in runs:
        first = per_file[label][sizes[0]]
        lines.append("small messages, time per file against %d, %s: %s; peak memory %s MiB" % (
            sizes[0], label,
            ", ".join("%d: %.2f" % (count, value / first)
                      for count, value in per_file[label].items()),
            ", ".join("%.1f" % (peak / 1024) for peak in peaks[label].values())))
    for label, values in to_floor.items():
        lines.append("small messages, %s / floor at each size (median of its rounds): %s" % (
            label, ", ".join("%d: %.2f" % item for item in values.items())))
    return lines


def deep_name(level):
    return ("%d-" % level).ljust(DEEP_NAME_LENGTH, "d")


def deep_descend(top, depth):
    """A descriptor of the folder `depth` levels below `top`, reached one level at a time: its path
    is longer than any path the system takes whole."""
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    for level in range(depth):
        below = os.open(deep_name(level), os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = below
    return fd


def make_deep_tree(top, depth):
    os.makedirs(top)
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    for level in range(depth):
        os.mkdir(deep_name(level), dir_fd=fd)
        below = os.open(deep_name(level), os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = below
    os.close(fd)
    # On disk before any run: a flush of the one message would otherwise write out every new
    # folder above it first (ext4 without a journal), in whichever run comes first.
    os.sync()


def remove_deep_trees(work):
    """Removes the nested folders of a walk case from the bottom up, each folder by its name in the
    one above (their paths are too long for the system to take whole): also a tree left half made
    or half removed by a run that was stopped."""
    for depth in DEEP:
        top = os.path.join(work, "deep-%d" % depth)
        if not os.path.isdir(top):
            continue
        fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
        level = 0
        while deep_name(level) in os.listdir(fd):
            below = os.open(deep_name(level), os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = below
            level += 1
        for name in os.listdir(fd):
            os.unlink(name, dir_fd=fd)
        while level > 0:
            level -= 1
            up = os.open("..", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            os.rmdir(deep_name(level), dir_fd=up)
            fd = up
        os.close(fd)
        os.rmdir(top)


def put_deep_message(top, depth, data):
    fd = deep_descend(top, depth)
    try:
        out = os.open("message.eml", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=fd)
        os.write(out, data)
        os.close(out)
    finally:
        os.close(fd)


def read_deep_message(top, depth):
    fd = deep_descend(top, depth)
    try:
        message = os.open("message.eml", os.O_RDONLY, dir_fd=fd)
        data = os.read(message, 1 << 20)
        os.close(message)
        return data
    finally:
        os.close(fd)


def run_deep(args):
    """A walk (-r) down nested folders with long names to one message to repair at the bottom.

    The message is written again before each run, so that every run finds it to repair; the tree
    itself stays, warm in the cache after a first run of each build.
    """
    message = make_corpus.Corpus(make_corpus.DEFAULT_START_VALUE).message(0, 2000, True)
    repaired = re.sub(rb"(\r\nDate: [^:]*)20(\d\d \d\d:)", rb"\g<1>19\2", message, count=1)
    per_folder = {label: {} for label, _ in cli_builds(args)}
    peaks = {label: {} for label, _ in cli_builds(args)}
    log("deep: -r down nested folders with %d-character names, one message at the bottom"
        % DEEP_NAME_LENGTH)
    remove_deep_trees(args.work)
    for depth in DEEP:
        top = os.path.join(args.work, "deep-%d" % depth)
        make_deep_tree(top, depth)
        for label, cli in cli_builds(args):
            timing = Timing()
            for repetition in range(args.repeat + 1):
                put_deep_message(top, depth, message)
                seconds, peak = timed([cli, "-r", "."], top, expect_output=report_text(1),
                                      peak=True)
                if read_deep_message(top, depth) != repaired:
                    sys.exit("bench: %s -r did not repair the message %d folders down"
                             % (label, depth))
                if repetition > 0:  # the first run warms the cache
                    timing.add(seconds, peak)
            per_folder[label][depth] = timing.best / depth
            peaks[label][depth] = timing.peak_kib
            log("  %5d folders  %-16s %8.3f s  %7.2f us per folder  peak memory %.1f MiB" % (
                depth, label, timing.best, timing.best / depth * 1e6, timing.peak_kib / 1024))
        remove_deep_trees(args.work)
    lines = []
    for label, values in per_folder.items():
        first = values[DEEP[0]]
        lines.append("-r, nested folders, time per folder against %d folders, %s: %s; peak memory "
                     "%s MiB" % (DEEP[0], label,
                                 ", ".join("%d: %.2f" % (d, v / first) for d, v in values.items()),
                                 ", ".join("%.1f" % (p / 1024) for p in peaks[label].values())))
    return lines


def share_unavailable():
    """Why the share cannot be mounted here, or None."""
    if os.geteuid() != 0:
        return "only root mounts it"
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse"
    if shutil.which("fusermount3") is None:
        return "no fusermount3"
    return None


class Share:
    """bench/share_fs mounted over one folder at a time, on a mount point of its own.

    Mounted afresh for each run: every contestant meets the share with nothing of it in this
    machine's caches, as a client that has not looked at the folder yet, while the server's own
    files stay in its page cache (a file server that has served them before).
    """

    def __init__(self, program, milliseconds, work):
        self.program = program
        self.milliseconds = milliseconds
        self.mountpoint = tempfile.mkdtemp(prefix="share-", dir=work)
        self.mounted = False

    def mount(self, folder):
        subprocess.run([self.program, "--delay", repr(self.milliseconds), folder, self.mountpoint],
                       check=True)
        self.mounted = True

    def unmount(self):
        if not self.mounted:
            return
        # A program that just ended may still hold the share a moment (Wine's server closes the
        # files of a Windows program after the program itself has gone).
        for _ in range(50):
            if subprocess.run(["fusermount3", "-u", self.mountpoint],
                              stderr=subprocess.DEVNULL).returncode == 0:
                break
            time.sleep(0.1)
        else:
            subprocess.run(["fusermount3", "-u", "-z", self.mountpoint], check=False)
        self.mounted = False

    def close(self):
        self.unmount()
        os.rmdir(self.mountpoint)


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class Wine:
    """A Wine prefix made for the bench under build/, and one server of it for the whole run."""

    def __init__(self):
        base = os.path.join(ROOT, "build", "wine-bench")
        # The user's own folders stay out of the prefix: Wine links Desktop and Documents to $HOME.
        self.home = os.path.join(base, "home")
        self.env = dict(os.environ, WINEPREFIX=os.path.join(base, "prefix"), HOME=self.home,
                        WINEDEBUG="-all", LC_ALL="C.UTF-8")
        self.env.pop("DISPLAY", None)  # console programs only
        self.loader = WINE64 if os.access(WINE64, os.X_OK) else (
            shutil.which("wine64") or shutil.which("wine"))
        self.server = WINESERVER if os.access(WINESERVER, os.X_OK) else shutil.which("wineserver")
        self.started = False

    def start(self):
        os.makedirs(self.home, exist_ok=True)
        # The server works in the prefix's folder: it must be there before the prefix is made.
        os.makedirs(self.env["WINEPREFIX"], exist_ok=True)
        # A server of the prefix left by an earlier step ends by itself seconds after its last
        # program; one made persistent by a run that was stopped does not.
        try:
            subprocess.run([self.server, "-w"], env=self.env, timeout=60, check=False)
        except subprocess.TimeoutExpired:
            sys.exit("bench: a Wine server of %s is still running; end it with WINEPREFIX=%s %s -k"
                     % (self.env["WINEPREFIX"], self.env["WINEPREFIX"], self.server))
        subprocess.run([self.server, "-p"], env=self.env, check=True)
        self.started = True
        if not os.path.exists(os.path.join(self.env["WINEPREFIX"], "system.reg")):
            log("share: making the Wine prefix %s" % self.env["WINEPREFIX"])
        # Makes the prefix when it is new, and starts Wine's own processes (services, the
        # desktop) now, untimed and away from the output of the programs timed later.
        subprocess.run([self.loader, "wineboot", "--init"],
                       env=dict(self.env, WINEDLLOVERRIDES="mscoree,mshtml="),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)

    def stop(self):
        if self.started:
            subprocess.run([self.server, "-k"], env=self.env, check=False)
            self.started = False


def exe_builds(args):
    """The Windows builds to time under Wine, each with its label, as cli_builds."""
    if args.no_windows:
        return []
    return [("emldatefix-cli.exe", args.exe)] + (
        [("against.exe", args.against_exe)] if args.against_exe else [])


def share_contestants(args, repaired, mountpoint, wine):
    """(label, command, what it prints, environment) for each contestant on the share. The floors
    flush each copy they make: the file system's one flush goes no further than this machine."""
    flush = ["--flush-each"] if repaired else []
    expect = b"%d\n" % repaired
    runs = [("floor", [args.floor] + flush + [mountpoint], expect, None)]
    runs += [("floor --threads %d" % n, [args.floor, "--threads", str(n)] + flush + [mountpoint],
              expect, None) for n in args.share_threads]
    runs += [(label, [cli, mountpoint], report_text(repaired), None)
             for label, cli in cli_builds(args)]
    runs += [(label, [wine.loader, exe, windows_path(mountpoint)], report_text(repaired), wine.env)
             for label, exe in exe_builds(args)]
    if exe_builds(args) and not repaired:
        # What Wine itself allows a scan: its server opens and closes every file of every thread.
        runs += [("floor.exe", [wine.loader, args.floor_exe, windows_path(mountpoint)], expect,
                  wine.env)]
        runs += [("floor.exe --threads %d" % n,
                  [wine.loader, args.floor_exe, "--threads", str(n), windows_path(mountpoint)],
                  expect, wine.env) for n in args.share_threads]
    return runs


@contextlib.contextmanager
def share_of(share, master, copy, repaired):
    """The share mounted afresh over the case's folder: over a fresh copy of it where messages
    are to be repaired (a scan changes nothing, and runs over the folder itself)."""
    folder = master
    if repaired:
        fresh_copy(master, copy)
        folder = copy
    share.mount(folder)
    try:
        yield folder
    finally:
        share.unmount()


def run_share_case(args, kind, share, wine):
    """Each contestant on the share over a fresh copy of the case's folder (the scan, which changes
    nothing, over the folder itself), mounted afresh for each run; the contestants take turns in an
    order that moves on by one each round. Returns the rounds' times by label."""
    name, count, part = SHARE_FOLDERS[kind]
    repaired = round(count * part)
    master = make_folder(args.work, name, count, part, False)
    copy = os.path.join(args.work, "share-copy")
    runs = share_contestants(args, repaired, share.mountpoint, wine)
    rounds, digests = [], {}
    for repetition in range(args.share_repeat):
        seconds = {}
        shift = repetition % len(runs)
        for label, command, expect, env in runs[shift:] + runs[:shift]:
            with share_of(share, master, copy, repaired) as folder:
                seconds[label] = timed(command, args.work, expect_output=expect, env=env)[0]
            if repetition == 0:
                digests[label] = folder_digest(folder)
        if exe_builds(args):
            # What Wine itself takes to start a program and end it, the same in every run.
            seconds["wine start"] = timed([wine.loader, args.exe, "--version"], args.work,
                                          env=wine.env)[0]
        rounds.append(seconds)
    if repaired:
        set_aside(copy)
    if len(set(digests.values())) != 1:
        sys.exit("bench: the contestants left different folders behind on the share: %s" % digests)
    log("share %g ms, %s: %s, %d messages, %d to repair (best, median, rounds)" % (
        args.share, kind, name, count, repaired))
    for label in rounds[0]:
        times = [r[label] for r in rounds]
        log("  %-20s %8.3f s %8.3f s   (%s)" % (label, min(times), statistics.median(times),
                                                ", ".join("%.3f" % t for t in times)))
    return rounds


def share_lines(args, kind, rounds):
    """The ratios of one share case: each contestant to the sequential floor, each build of
    emldatefix-cli to the fastest parallel floor and to the build it is held against, and the
    parallel floor's gain with its threads."""
    best = {label: min(r[label] for r in rounds) for label in rounds[0]}
    median = {label: statistics.median(r[label] for r in rounds) for label in rounds[0]}
    head = "share %g ms, %s" % (args.share, kind)
    lines = ["%s: %s / floor = %.2f (medians %.2f)" % (
        head, label, best[label] / best["floor"], median[label] / median["floor"])
        for label in best if label not in ("floor", "wine start")]
    parallel = ["floor --threads %d" % n for n in args.share_threads]
    fastest = min(parallel, key=lambda label: best[label])
    for label, _ in cli_builds(args) + exe_builds(args):
        lines.append("%s: %s / fastest parallel floor (%s) = %.2f (medians %.2f)" % (
            head, label, fastest, best[label] / best[fastest],
            median[label] / median[fastest]))
    if "floor.exe" in best:
        under_wine = ["floor.exe --threads %d" % n for n in args.share_threads]
        fastest_exe = min(under_wine, key=lambda label: best[label])
        for label, _ in exe_builds(args):
            lines.append("%s: %s / fastest parallel floor under Wine (%s) = %.2f (medians %.2f)"
                         % (head, label, fastest_exe, best[label] / best[fastest_exe],
                            median[label] / median[fastest_exe]))
        one_exe = "floor.exe --threads %d" % args.share_threads[0]
        lines.append("%s: parallel floor under Wine, gain with threads (time at %d / time at N): "
                     "%s" % (head, args.share_threads[0], ", ".join(
                         "%d: %.1f" % (n, best[one_exe] / best["floor.exe --threads %d" % n])
                         for n in args.share_threads[1:])))
    for first, second in [("emldatefix-cli", "against"), ("emldatefix-cli.exe", "against.exe")]:
        if first in best and second in best:
            lines.append("%s: %s / %s = %.2f (medians %.2f)" % (
                head, first, second, best[first] / best[second],
                median[first] / median[second]))
    one = "floor --threads %d" % args.share_threads[0]
    lines.append("%s: parallel floor, gain with threads (time at %d / time at N): %s" % (
        head, args.share_threads[0], ", ".join(
            "%d: %.1f" % (n, best[one] / best["floor --threads %d" % n])
            for n in args.share_threads[1:])))
    if "wine start" in best:
        lines.append("%s: Wine's own start and end of a program (--version): %.3f s, %.2f of the "
                     "floor" % (head, best["wine start"], best["wine start"] / best["floor"]))
    return lines


def run_share_stops(args, kind, share):
    """Each build of emldatefix-cli on the share, stopped part-way into its run, as a user stops
    it: SIGINT, SIGTERM, SIGHUP, or its output closed (the reader of `-v` gone; on the mixed folder
    only, where it prints). Each stop comes at a moment drawn from 0.5 to 3 s into the run (the
    same moments for every build); the time from the stop to the program's exit counts. Returns
    the times by label."""
    name, count, part = SHARE_FOLDERS[kind]
    repaired = round(count * part)
    master = make_folder(args.work, name, count, part, False)
    copy = os.path.join(args.work, "share-copy")
    moments = random.Random(20261218)
    ways = ["SIGINT", "SIGTERM", "SIGHUP"] + (["closed output"] if repaired else [])
    times = {label: [] for label, _ in cli_builds(args)}
    for stop in range(args.stops):
        way = ways[stop % len(ways)]
        moment = moments.uniform(0.5, 3.0)
        for label, cli in cli_builds(args):
            with share_of(share, master, copy, repaired):
                # What it prints (a path a message repaired, 600 at most) stays in the pipe,
                # unread, until the pipe closes.
                run = subprocess.Popen([cli, "--verbose", share.mountpoint], cwd=args.work,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                time.sleep(moment)
                stopped = time.monotonic()
                if run.poll() is not None:
                    sys.exit("bench: %s was through before its stop at %.1f s on the share"
                             % (label, moment))
                if way == "closed output":
                    run.stdout.close()
                else:
                    run.send_signal(getattr(signal, way))
                run.wait()
                times[label].append(time.monotonic() - stopped)
                if not run.stdout.closed:
                    run.stdout.close()
        log("  stop %d, %s at %.2f s: %s" % (stop + 1, way, moment, ", ".join(
            "%s %.3f s" % (label, times[label][-1]) for label in times)))
    if repaired:
        set_aside(copy)
    return times


def share_stop_lines(args, kind, times):
    head = "share %g ms, %s" % (args.share, kind)
    return ["%s: %s, from a stop to its exit: median %.2f s, %.2f to %.2f s (%d stops)" % (
        head, label, statistics.median(t), min(t), max(t), len(t)) for label, t in times.items()]


def run_share_cases(args):
    """The scan and the mixed folder on a slow network share: see bench/README.md."""
    why = share_unavailable()
    if why:
        log("share: skipped, the share cannot be mounted here (%s)" % why)
        return []
    program = build_share_fs()
    if exe_builds(args) and not args.exe:
        args.exe = build_windows_cli()
    if exe_builds(args):
        args.floor_exe = build_floor_exe()
    wine = Wine()
    share = Share(program, args.share, args.work)
    lines = []
    try:
        try:
            share.mount(args.work)
        except subprocess.CalledProcessError:
            log("share: skipped, share_fs could not mount %s" % share.mountpoint)
            return []
        share.unmount()
        if exe_builds(args):
            wine.start()
        log("share: %g ms a request, load %s before the first run" % (
            args.share, " ".join("%.1f" % load for load in os.getloadavg())))
        for kind in SHARE_FOLDERS:
            if not args.stops_only:
                lines += share_lines(args, kind, run_share_case(args, kind, share, wine))
            if args.stops:
                log("share %g ms, %s: stops" % (args.share, kind))
                lines += share_stop_lines(args, kind, run_share_stops(args, kind, share))
    finally:
        share.close()
        wine.stop()
    return lines


def build_share_fs():
    """Compiles bench/share_fs.c against libfuse 3 beside the release build."""
    program = os.path.join(ROOT, "build", "release", "share_fs")
    os.makedirs(os.path.dirname(program), exist_ok=True)
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "fuse3"], check=True,
                           stdout=subprocess.PIPE, text=True).stdout.split()
    subprocess.run(["cc", "-O2", "-Wall", "-Wextra", "-Werror", "-o", program,
                    os.path.join(BENCH, "share_fs.c")] + flags, check=True)
    return program


def build_windows_cli():
    subprocess.run([os.path.join(ROOT, "scripts", "deps"), "windows"], check=True)
    subprocess.run(["cmake", "--preset", "windows-x64"], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "windows-x64", "-j2", "--target",
                    "emldatefix-cli"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    return os.path.join(ROOT, "build", "windows-x64", "cli", "emldatefix-cli.exe")


def build_cli():
    subprocess.run(["cmake", "--preset", "release"], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "release", "-j2", "--target",
                    "emldatefix-cli"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    return os.path.join(ROOT, "build", "release", "cli", "emldatefix-cli")


def build_floor():
    """Compiles bench/floor.c, the least work any correct repair must do, beside the release build."""
    floor = os.path.join(ROOT, "build", "release", "floor")
    os.makedirs(os.path.dirname(floor), exist_ok=True)
    subprocess.run(["cc", "-O2", "-Wall", "-Wextra", "-Werror", "-pthread", "-o", floor,
                    os.path.join(BENCH, "floor.c")], check=True)
    return floor


def build_floor_exe():
    """Compiles bench/floor_win32.cpp, the scan's floor under Wine, with the Windows build's
    compiler."""
    floor = os.path.join(ROOT, "build", "windows-x64", "bench", "floor.exe")
    os.makedirs(os.path.dirname(floor), exist_ok=True)
    subprocess.run(["x86_64-w64-mingw32-g++-posix", "-O2", "-Wall", "-Wextra", "-Werror",
                    "-municode", "-static", "-o", floor,
                    os.path.join(BENCH, "floor_win32.cpp")], check=True)
    return floor


def verdict(value, limit):
    return "met" if value <= limit else "NOT MET"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int,
                        help="repetitions per tool (best counts; 3, and 2 on the share)")
    parser.add_argument("--large", action="store_true",
                        help="also the 1 GiB message (needs about 4 GiB of disk)")
    parser.add_argument("--scaling", action="store_true",
                        help="also the time per file for 1,000, 10,000 and 100,000 messages")
    parser.add_argument("--million", action="store_true",
                        help="--scaling up to 1,000,000 messages (needs about 5 GB of disk more)")
    parser.add_argument("--paired", type=int, nargs="?", const=15, metavar="N",
                        help="also the warm scan of none-10000, the floor and emldatefix-cli "
                        "in turn, N pairs (15 when N is not given)")
    parser.add_argument("--cold", action="store_true",
                        help="also the cold cases, every cache dropped before each run (root only)")
    parser.add_argument("--ahead", type=int, nargs="+", default=[DEFAULT_AHEAD], metavar="N",
                        help="the windows of the read-ahead floors timed with --cold (default %d)"
                        % DEFAULT_AHEAD)
    parser.add_argument("--threads", type=int, nargs="+", default=DEFAULT_COLD_THREADS,
                        metavar="N", help="the threads of the parallel floors timed with --cold "
                        "(default %s)" % " ".join(map(str, DEFAULT_COLD_THREADS)))
    parser.add_argument("--share", type=float, metavar="MS",
                        help="also the scan and the mixed folder on a network share of the "
                        "bench's own that answers each request MS milliseconds late (root only)")
    parser.add_argument("--share-threads", type=int, nargs="+", default=DEFAULT_SHARE_THREADS,
                        metavar="N", help="the threads of the parallel floors timed with --share "
                        "(default %s)" % " ".join(map(str, DEFAULT_SHARE_THREADS)))
    parser.add_argument("--no-windows", action="store_true",
                        help="leave the Windows build under Wine out of --share")
    parser.add_argument("--stops", type=int, default=8, metavar="N",
                        help="with --share, stop each build of emldatefix-cli N times on each "
                        "folder and time its way out (default 8; 0 for none)")
    parser.add_argument("--stops-only", action="store_true",
                        help="with --share, only the stops")
    parser.add_argument("--deep", action="store_true",
                        help="also -r down %s nested folders with %d-character names"
                        % (", ".join(map(str, DEEP)), DEEP_NAME_LENGTH))
    parser.add_argument("--only", nargs="*", choices=list(FOLDERS), default=list(FOLDERS),
                        help="the warm folder cases to run (none with --only alone)")
    parser.add_argument("--cli", help="the emldatefix-cli to time (default: a release build)")
    parser.add_argument("--against", metavar="PATH",
                        help="another emldatefix-cli timed beside the first in every case, on the "
                        "same copies (an earlier build: before and after in one run)")
    parser.add_argument("--exe", metavar="PATH",
                        help="the emldatefix-cli.exe to time with --share (default: a build of "
                        "the preset windows-x64)")
    parser.add_argument("--against-exe", metavar="PATH",
                        help="another emldatefix-cli.exe timed beside the first with --share")
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "bench"),
                        help="where the folders are made")
    parser.add_argument("--keep", action="store_true", help="keep the generated folders")
    args = parser.parse_args()
    # A round on the share takes minutes (the Windows build under Wine most of them).
    args.share_repeat = args.repeat or SHARE_REPEAT
    args.repeat = args.repeat or 3
    if args.share is not None and not 0 <= args.share < 60_000:
        parser.error("--share takes the milliseconds of each answer, from 0")
    if any(n < 1 or n > 4096 for n in args.threads + args.share_threads):
        parser.error("a parallel floor has from 1 to 4096 threads")
    # Stopped by a signal, the run still unmounts its share and ends its Wine server on its way out.
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda number, _: sys.exit(128 + number))
    subprocess.run([os.path.join(ROOT, "scripts", "deps"), "build", "bench"], check=True)
    args.cli = os.path.abspath(args.cli) if args.cli else build_cli()
    args.against = os.path.abspath(args.against) if args.against else None
    args.exe = os.path.abspath(args.exe) if args.exe else None
    args.against_exe = os.path.abspath(args.against_exe) if args.against_exe else None
    args.floor = build_floor()
    os.makedirs(args.work, exist_ok=True)

    # The large message first: the folder cases leave many copies set aside in the page cache.
    large = run_large_case(args, args.work) if args.large else None
    results = run_folder_cases(args)
    lines = run_paired_scan(args) if args.paired else []
    lines += run_cold_cases(args) if args.cold else []
    lines += run_share_cases(args) if args.share is not None else []
    lines += run_scaling(args) if args.scaling or args.million else []
    lines += run_deep(args) if args.deep else []

    log("\nratios (each between times of this run)")
    for label, _ in cli_builds(args):
        if "none-10000" in results:
            r = results["none-10000"]
            ratio = r[label] / r["cat"]
            log("  10,000 messages, none to repair: %s / cat = %.2f   (target <= 0.5: %s)"
                % (label, ratio, verdict(ratio, 0.5)))
            ratio = r[label] / r["floor"]
            log("  10,000 messages, none to repair (scan): %s / floor = %.2f   "
                "(target <= 1.3: %s)" % (label, ratio, verdict(ratio, 1.3)))
        if "fifth-5000" in results:
            r = results["fifth-5000"]
            faster = min(r["sed -i"], r["python script"])
            ratio = r[label] / faster
            log("  5,000 messages, one in five to repair: %s / faster of sed -i and "
                "python = %.2f   (target <= 0.5: %s)" % (label, ratio, verdict(ratio, 0.5)))
            ratio = r[label] / r["floor"]
            log("  5,000 messages, one in five to repair (mixed): %s / floor = %.2f   "
                "(target: no higher than before, bench/README.md)" % (label, ratio))
        if large:
            (cli, peak), copy_flush = large[0][label], large[1]
            ratio = cli / copy_flush
            log("  1 GiB message: %s / (cp + flush) = %.2f   (target <= 1.5: %s)"
                % (label, ratio, verdict(ratio, 1.5)))
            log("  1 GiB message: %s peak memory %.1f MiB   (target <= 16: %s)"
                % (label, peak, verdict(peak, 16)))
    if args.against:
        for name, r in results.items():
            log("  %s: emldatefix-cli / against = %.2f"
                % (name, r["emldatefix-cli"] / r["against"]))
        if large:
            log("  1 GiB message: emldatefix-cli / against = %.2f"
                % (large[0]["emldatefix-cli"][0] / large[0]["against"][0]))
    for line in lines:
        log("  " + line)

    shutil.rmtree(os.path.join(args.work, "trash"), ignore_errors=True)
    remove_deep_trees(args.work)
    if not args.keep:
        shutil.rmtree(args.work, ignore_errors=True)


if __name__ == "__main__":
    main()
