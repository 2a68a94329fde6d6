#!/usr/bin/env python3
"""The benchmarks of veltar; bench/run.sh builds the programs and calls this.

Every figure is a ratio against a baseline measured in the same run, the
commands of a comparison taking turns round by round so that a change in the
machine's load hits both sides alike. Times are medians over the rounds;
CPU is user + system time of the child; peak memory is the child's maxrss.
"""

import argparse
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
from datetime import datetime, timedelta, timezone


QUICK_NOTE = (" (quick mode: small sizes, one round; the targets are for "
              "the full sizes)")

# The measuring launcher, and where a measured child's standard output goes
# (both set in main).
MEASURE = ""
OUTPUT = ""


def measure(argv, cwd=None, env=None):
    """Runs argv once under the measuring launcher; returns wall, cpu,
    maxrss KB, the child's stdout and its standard error."""
    proc = subprocess.run([MEASURE, OUTPUT, *argv], cwd=cwd,
                          capture_output=True,
                          env=child_env(env))
    fields = proc.stdout.split()
    if proc.returncode != 0 or len(fields) != 5:
        sys.exit(f"could not measure {' '.join(argv)}: "
                 f"{proc.stderr.decode(errors='replace')}")
    with open(OUTPUT, "rb") as f:
        out = f.read()
    wall, user, system = (float(x) for x in fields[:3])
    maxrss, code = int(fields[3]), int(fields[4])
    if code != 0:
        sys.exit(f"{' '.join(argv)} (in {cwd}) ended with {code}:\n"
                 f"{out[-2000:].decode(errors='replace')}")
    return {"wall": wall, "cpu": user + system, "user": user, "sys": system,
            "maxrss": maxrss, "out": out, "err": proc.stderr}


def child_env(extra):
    return None if extra is None else {**os.environ, **extra}


def median(samples, key):
    return statistics.median(s[key] for s in samples)


def fixture(tools, folder, *args):
    """The bench writer's BBS (users, a large area, nodes)."""
    if os.path.exists(folder):
        shutil.rmtree(folder)
    subprocess.run([tools["fixture"], folder, *args], check=True)
    os.sync()


def sample(tools, folder, *args):
    """The sysop's sample BBS: veltar-bbs sample."""
    if os.path.exists(folder):
        shutil.rmtree(folder)
    subprocess.run([tools["bbs"], "sample", folder, *args], check=True,
                   stdout=subprocess.DEVNULL)
    os.sync()


def fresh_copy(source, target):
    if os.path.exists(target):
        shutil.rmtree(target)
    shutil.copytree(source, target)
    # Written back before the run, so that the run's own syncs flush only
    # what the run wrote.
    os.sync()


# A --drive fixture is drive C: of an emulator: its files name C:\ paths,
# so a copy run with the drive mapped to it is a BBS of its own, and every
# round of a benchmark works on a fresh copy.
DRIVE = "C"


def drive_run(folder):
    """Where a run in the --drive fixture `folder` starts, and its
    environment."""
    return os.path.join(folder, "BBS"), {f"VELTAR_DRIVE_{DRIVE}": folder}


def mail_hdr(folder):
    """MAIL.HDR of a --drive fixture."""
    return os.path.join(folder, "BBS", "MSGS", "MAIL", "MAIL.HDR")


def messages_in(hdr_path):
    """The messages an area holds: the .HDR records in use (a free one
    starts with 0xFF)."""
    with open(hdr_path, "rb") as f:
        hdr = f.read()
    size = int.from_bytes(hdr[2:4], "little")
    start = int.from_bytes(hdr[4:8], "little")
    return sum(1 for at in range(start, len(hdr) - size + 1, size)
               if hdr[at] != 0xFF)


def summary_notices(result):
    """The notices a run says it posted, from its summary line."""
    found = re.search(rb"^veltar: .*: (\d+) notices?, \d+ expir",
                      result["err"], re.MULTILINE)
    if not found:
        sys.exit("no summary line: " + result["err"].decode(errors="replace"))
    return int(found.group(1))


def new_night(folder):
    """Removes the run's journal, so that the next run walks the users
    again: a second run on one day finds the night done and stops."""
    journal = os.path.join(folder, "VELTAR.JNL")
    if os.path.exists(journal):
        os.remove(journal)


def check_sound(tools, folder, env=None):
    """veltar-bbs check of a fixture: it must report nothing."""
    proc = subprocess.run([tools["bbs"], "check"], cwd=folder,
                          capture_output=True,
                          env=child_env(env))
    if proc.returncode != 0:
        sys.exit(f"the fixture in {folder} is not check-clean:\n" +
                 proc.stdout.decode(errors="replace")[-2000:])


def yesterday_done(tools, folder):
    """Makes the --drive fixture's night a normal one: a run of yesterday
    (nobody is due then) leaves the journal a night done before tonight."""
    cwd, env = drive_run(folder)
    day = datetime.now().astimezone() - timedelta(days=1)
    before = messages_in(mail_hdr(folder))
    proc = subprocess.run([tools["veltar"], "--date",
                           day.strftime("%Y-%m-%d")], cwd=cwd,
                          capture_output=True, env=child_env(env))
    if proc.returncode != 0 or messages_in(mail_hdr(folder)) != before:
        sys.exit("the run of yesterday failed or posted:\n" +
                 proc.stderr.decode(errors="replace"))
    os.sync()


def verdict(value, limit, higher_is_worse=True):
    ok = value <= limit if higher_is_worse else value >= limit
    return "within target" if ok else "OVER TARGET"


class Report:
    def __init__(self):
        self.lines = []

    def __call__(self, line=""):
        print(line, flush=True)
        self.lines.append(line)


def syscall_counts(argv, cwd):
    """Total system calls and preads of one run: perf's tracepoints when they
    can be read, else strace -c."""
    if shutil.which("perf"):
        events = "raw_syscalls:sys_enter,syscalls:sys_enter_pread64"
        proc = subprocess.run(["perf", "stat", "-x,", "-e", events, "--",
                               *argv], cwd=cwd, capture_output=True)
        counts = {}
        for line in proc.stderr.decode(errors="replace").splitlines():
            fields = line.split(",")
            if len(fields) > 2 and fields[0].isdigit():
                counts[fields[2]] = int(fields[0])
        if proc.returncode == 0 and len(counts) == 2:
            return (counts["raw_syscalls:sys_enter"],
                    counts["syscalls:sys_enter_pread64"], "perf stat")
    if not shutil.which("strace"):
        return None
    proc = subprocess.run(["strace", "-f", "-c", "-U", "name,calls", "--",
                           *argv], cwd=cwd, capture_output=True)
    total = preads = 0
    for line in proc.stderr.decode(errors="replace").splitlines():
        fields = line.split()
        if len(fields) == 2 and fields[1].isdigit():
            if fields[0] == "total":
                total = int(fields[1])
            elif fields[0] == "pread64":
                preads = int(fields[1])
    return total, preads, "strace -c"


def count_calls(names, argv, cwd, env=None):
    """How many of the named system calls one run makes (perf tracepoints,
    else strace -c); None when neither can count."""
    if shutil.which("perf"):
        events = ",".join(f"syscalls:sys_enter_{n}" for n in names)
        proc = subprocess.run(["perf", "stat", "-x,", "-e", events, "--",
                               *argv], cwd=cwd, capture_output=True,
                              env=child_env(env))
        found = 0
        seen = 0
        for line in proc.stderr.decode(errors="replace").splitlines():
            fields = line.split(",")
            if len(fields) > 2 and fields[0].isdigit():
                found += int(fields[0])
                seen += 1
        if proc.returncode == 0 and seen == len(names):
            return found
    if not shutil.which("strace"):
        return None
    proc = subprocess.run(["strace", "-f", "-c", "-U", "name,calls", "--",
                           *argv], cwd=cwd, capture_output=True,
                          env=child_env(env))
    found = 0
    for line in proc.stderr.decode(errors="replace").splitlines():
        fields = line.split()
        if len(fields) == 2 and fields[0] in names:
            found += int(fields[1])
    return found


def sync_time(argv, cwd, env=None):
    """Calls to fdatasync and the time spent in them in one run, in seconds,
    from perf trace; None when it cannot trace here."""
    if not shutil.which("perf"):
        return None
    proc = subprocess.run(["perf", "trace", "-s", "-e", "fdatasync", "--",
                           *argv], cwd=cwd, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, env=child_env(env))
    for line in proc.stderr.decode(errors="replace").splitlines():
        fields = line.split()
        if len(fields) >= 4 and fields[0] == "fdatasync":
            return int(fields[1]), float(fields[3]) / 1000
    return None


def bench_walk(tools, work, users, rounds, report):
    report(f"## Walk over {users:,} users, none due, against the bare walk")
    report("(fixtures: veltar-bbs sample DIR --users N [--chain]; bare: "
           "bench/bare_walk.c, the same file's links with the same "
           "positioned reads and nothing else)")
    report()
    report("| tree | bare walk | veltar | ratio (wall) | target | "
           "CPU bare | CPU veltar | peak memory veltar |")
    report("|---|---|---|---|---|---|---|---|")
    results = {}
    for shape in ("balanced", "chain"):
        folder = os.path.join(work, f"walk-{shape}")
        sample(tools, folder, "--users", str(users),
               *(["--chain"] if shape == "chain" else []))
        user_file = os.path.join(folder, "USER.SL2")
        # Warm the page cache and check both ends agree on the visits.
        visits = measure([tools["bare"], user_file])["out"].split()[0]
        if visits != str(users).encode():
            sys.exit(f"bare walk visited {visits!r}, expected {users}")

        def walk():
            # Each run a night of its own: the night done already would
            # stop the run before its walk.
            new_night(folder)
            result = measure([tools["veltar"]], cwd=folder)
            if result["out"] != b"" or summary_notices(result) != 0 or \
                    b"done already" in result["err"]:
                sys.exit(f"the run over {shape} did not walk as it should: "
                         f"{result['out'][:200]!r} {result['err'][-400:]!r}")
            return result
        walk()
        bare, veltar = [], []
        for r in range(rounds):
            pair = [(lambda: measure([tools["bare"], user_file]), bare),
                    (walk, veltar)]
            if r % 2:
                pair.reverse()
            for run, into in pair:
                into.append(run())
        b, v = median(bare, "wall"), median(veltar, "wall")
        peak = max(s["maxrss"] for s in veltar)
        results[shape] = (folder, user_file, peak)
        report(f"| {shape} | {b:.3f} s | {v:.3f} s | {v / b:.3f} | "
               f"<= 1.10, {verdict(v / b, 1.10)} | "
               f"{median(bare, 'cpu'):.3f} s | {median(veltar, 'cpu'):.3f} s | "
               f"{peak / 1024:.1f} MB (<= 16 MB, "
               f"{verdict(peak / 1024, 16)}) |")
    report()
    report(f"Medians of {rounds} rounds each, the two programs taking turns; "
           "CPU is user + system time.")
    report()

    report("## System calls per user")
    report()
    small = 1_000
    report("| tree | ReadUser calls (the bare walk's record reads) | "
           "veltar preads | veltar system calls | beyond one read per "
           f"ReadUser | the same at {small:,} users |")
    report("|---|---|---|---|---|---|")
    method = None
    for shape, (folder, user_file, _) in results.items():
        small_folder = os.path.join(work, f"walk-{shape}-small")
        sample(tools, small_folder, "--users", str(small),
               *(["--chain"] if shape == "chain" else []))
        counts = []
        for where in (folder, small_folder):
            # The bare walk's count of its record reads: the ReadUser calls
            # of a run over the same tree.
            reads = int(measure([tools["bare"],
                                 os.path.join(where, "USER.SL2")])["out"]
                        .split()[1])
            new_night(where)
            ours = syscall_counts([tools["veltar"]], where)
            if ours is None:
                break
            method = ours[2]
            counts.append((reads, ours))
        if len(counts) != 2:
            report(f"| {shape} | (neither perf nor strace can count here) "
                   "| | | | |")
            continue
        (reads, ours), (small_reads, small_ours) = counts
        report(f"| {shape} | {reads:,} | {ours[1]:,} | {ours[0]:,} | "
               f"{ours[0] - reads:,} | {small_ours[0] - small_reads:,} |")
    report()
    if method:
        report(f"Counted with {method}. The calls beyond one read per "
               "ReadUser are the run's start and end (configuration, "
               "settings, opens and closes); they do not grow with the "
               "users. The few more at the larger size are the heap growing "
               "(brk) for the set of reached records, one bit per record.")
    report()


def posting_sources(tools, work, name, users, notices, messages, normal):
    """A --drive fixture for posting `notices` notices into a MAIL of
    `messages` messages, checked sound; with `normal`, its journal shows
    yesterday done, so that tonight is a normal night (without, tonight is
    the journal's first: every notice is looked up in MAIL first)."""
    folder = os.path.join(work, name)
    fixture(tools, folder, "--users", str(users), "--due-users",
            str(notices), "--messages", str(messages), "--drive", DRIVE)
    check_sound(tools, *drive_run(folder))
    if normal:
        yesterday_done(tools, folder)
    return folder


def posting_round(tools, program, source, work, notices):
    """One run of `program` on a fresh copy of the --drive fixture
    `source`; it must have posted every notice and the report into the
    copy's MAIL (counted there), and the source must be as it was."""
    target = os.path.join(work, "post-run")
    fresh_copy(source, target)
    before = messages_in(mail_hdr(target))
    cwd, env = drive_run(target)
    result = measure([program], cwd=cwd, env=env)
    posted = messages_in(mail_hdr(target)) - before
    # veltar_nosync runs the night without the program's summary line.
    said = (notices if program == tools.get("nosync")
            else summary_notices(result))
    if posted != notices + 1 or said != notices:
        sys.exit(f"{program} on a copy of {source} posted {posted} messages "
                 f"for {notices} notices and the report:\n" +
                 result["err"].decode(errors="replace")[-2000:])
    if messages_in(mail_hdr(source)) != before:
        sys.exit(f"{program} posted into the fixture {source} itself")
    return result


def bench_posting(tools, work, notices, messages, rounds, report):
    report(f"## Posting {notices:,} notices: an area holding "
           f"{messages:,} messages against an empty one")
    report()
    sources = {size: posting_sources(tools, work, f"post-{size}", notices,
                                     notices, size, normal=True)
               for size in (0, messages)}
    programs = [("veltar", tools["veltar"])]
    if tools.get("nosync"):
        programs.append(("without syncs", tools["nosync"]))
    samples = {(name, size): [] for name, _ in programs for size in sources}
    order = [(name, prog, size) for name, prog in programs for size in sources]
    for r in range(rounds):
        for name, prog, size in (order if r % 2 == 0 else order[::-1]):
            samples[(name, size)].append(
                posting_round(tools, prog, sources[size], work, notices))

    def per_notice(name, size, key="wall"):
        return median(samples[(name, size)], key) / notices * 1000

    report(f"| program | per notice, empty area | per notice, {messages:,} "
           "messages | ratio | target | CPU per notice, empty | CPU per "
           f"notice, {messages:,} |")
    report("|---|---|---|---|---|---|---|")
    for name, _ in programs:
        empty, full = per_notice(name, 0), per_notice(name, messages)
        target = (f"<= 1.2, {verdict(full / empty, 1.2)}"
                  if name == "veltar" else "")
        report(f"| {name} | {empty:.3f} ms | {full:.3f} ms | "
               f"{full / empty:.3f} | {target} | "
               f"{per_notice(name, 0, 'cpu'):.3f} ms | "
               f"{per_notice(name, messages, 'cpu'):.3f} ms |")
    report()
    report(f"Wall time of the whole run (a walk of {notices:,} users, "
           f"{notices:,} notices and the report) divided by {notices:,}; "
           f"medians of {rounds} rounds, the runs taking turns, each on a "
           "fresh copy of its fixture (a normal night: the journal shows "
           "yesterday done), each checked to have posted every notice and "
           "the report into the copy's MAIL.")
    if tools.get("nosync"):
        for size in sources:
            cost = per_notice("veltar", size) - per_notice("without syncs",
                                                           size)
            ratio = per_notice("veltar", size) / per_notice("without syncs",
                                                            size)
            report(f"The data syncs cost {cost:.3f} ms per notice with "
                   f"{size:,} messages in the area (veltar takes {ratio:.2f} "
                   "times as long as veltar_nosync, the same run over a DOS "
                   "layer whose commit does nothing), on this machine.")
    target = os.path.join(work, "post-run")
    for size in sources:
        fresh_copy(sources[size], target)
        cwd, env = drive_run(target)
        syncs = count_calls(["fdatasync", "fsync"], [tools["veltar"]], cwd,
                            env)
        if syncs is not None:
            report(f"Data syncs in one run posting {notices:,} notices into "
                   f"the area of {size:,} messages: {syncs:,} "
                   f"({syncs / (notices + 1):.2f} per post, the report "
                   "counted).")
    for size in sources:
        fresh_copy(sources[size], target)
        cwd, env = drive_run(target)
        traced = sync_time([tools["veltar"]], cwd, env)
        if traced is not None and traced[0] > 0:
            calls, seconds = traced
            report(f"Time in data syncs (perf trace), area of {size:,} "
                   f"messages: {seconds * 1000:.0f} ms for {calls:,} syncs, "
                   f"{seconds / calls * 1000:.3f} ms a sync on average, "
                   f"{seconds / notices * 1000:.3f} ms per notice.")
    fresh_copy(sources[0], target)
    cwd, env = drive_run(target)
    sleeps = count_calls(["nanosleep", "clock_nanosleep"], [tools["veltar"]],
                         cwd, env)
    if sleeps is not None:
        report(f"Sleep calls in one run posting {notices:,} notices into an "
               f"uncontended area: {sleeps:,}.")
    report()


def bench_night_size(tools, work, users, counts, messages, rounds, report):
    small, large = counts
    report(f"## A night of {small:,} notices against one of {large:,}: "
           f"{users:,} users, a MAIL of {messages:,} messages")
    report()
    kinds = ("normal", "first")
    sources = {(count, kind): posting_sources(
                   tools, work, f"night-{count}-{kind}", users, count,
                   messages, normal=kind == "normal")
               for count in counts for kind in kinds}
    programs = [("veltar", tools["veltar"])]
    if tools.get("nosync"):
        programs.append(("without syncs", tools["nosync"]))
    if tools.get("earlier"):
        programs.append(("earlier build", tools["earlier"]))
    samples = {(name, *key): [] for name, _ in programs for key in sources}
    order = [(name, prog, key) for name, prog in programs for key in sources]
    for r in range(rounds):
        for name, prog, key in (order if r % 2 == 0 else order[::-1]):
            samples[(name, *key)].append(
                posting_round(tools, prog, sources[key], work, key[0]))

    def per_notice(name, count, kind, key="wall"):
        return median(samples[(name, count, kind)], key) / count * 1000

    report(f"| program | night | per notice, {small:,} notices | per notice, "
           f"{large:,} notices | ratio | target | CPU per notice, "
           f"{small:,} | CPU per notice, {large:,} | CPU ratio |")
    report("|---|---|---|---|---|---|---|---|---|")
    for name, _ in programs:
        for kind in kinds:
            a, b = per_notice(name, small, kind), per_notice(name, large, kind)
            ca = per_notice(name, small, kind, "cpu")
            cb = per_notice(name, large, kind, "cpu")
            target = (f"<= 1.2, {verdict(b / a, 1.2)}"
                      if name == "veltar" else "")
            report(f"| {name} | {kind} | {a:.3f} ms | {b:.3f} ms | "
                   f"{b / a:.3f} | {target} | {ca:.3f} ms | {cb:.3f} ms | "
                   f"{cb / ca:.3f} |")
    report()
    for name, _ in programs:
        for count in counts:
            first = per_notice(name, count, "first")
            normal = per_notice(name, count, "normal")
            report(f"{name}: a first night of {count:,} notices costs "
                   f"{first:.3f} ms per notice, {first / normal:.3f} times a "
                   "normal night's.")
    if tools.get("earlier"):
        for count in counts:
            for kind in kinds:
                ours = per_notice("veltar", count, kind)
                theirs = per_notice("earlier build", count, kind)
                report(f"A {kind} night of {count:,} notices: veltar takes "
                       f"{ours / theirs:.3f} times as long as the earlier "
                       f"build ({tools['earlier']}).")
    report()
    report(f"Wall time of the whole run (a walk of {users:,} users, the "
           "notices and the report) divided by the notices, so the walk's "
           "and the start's fixed cost weighs five times as much per notice "
           f"at {small:,} as at {large:,}; the notices' recipients are no "
           "members of MAIL. A normal night's journal "
           "shows yesterday done; a first night has no journal, so every "
           "notice is looked up in MAIL before it is posted. Medians of "
           f"{rounds} rounds, the runs taking turns, each on a fresh copy of "
           "its fixture, each checked to have posted every notice and the "
           "report into the copy's MAIL.")
    report()


def bench_lock_wait(tools, work, hold, report):
    report(f"## A run waiting on a held lock ({hold:g} s)")
    report()
    folder = os.path.join(work, "lock")
    fixture(tools, folder, "--users", "1", "--due-users", "1", "--nodes", "2")
    hdr = os.path.join(folder, "MAIL.HDR")
    peer = subprocess.Popen([tools["peer"], "ofd-lock", hdr, "0", "12",
                             str(hold)], stdout=subprocess.PIPE)
    if peer.stdout.readline().strip() != b"locked":
        sys.exit("the lock holder did not take the lock")
    before = messages_in(os.path.join(folder, "MAIL.HDR"))
    result = measure([tools["veltar"]], cwd=folder)
    peer.wait()
    if messages_in(hdr) != before + 2:
        sys.exit("the run waiting on the lock did not post its notice and "
                 "report")
    share = result["cpu"] / result["wall"] * 100
    report("| wall | CPU (user + system) | CPU share | target |")
    report("|---|---|---|---|")
    report(f"| {result['wall']:.3f} s | {result['cpu'] * 1000:.1f} ms | "
           f"{share:.3f} % | < 1 %, {verdict(share, 1.0)} |")
    report()
    report("Another process holds the lock of MAIL.HDR; the run (a "
           "multinode configuration, one user due) waits for it and posts "
           "when it is given back. The figures are of the whole run.")
    report()


def bench_repair(tools, work, messages, rounds, report):
    report(f"## Repairing an area of {messages:,} messages")
    report()
    folder = os.path.join(work, "repair")
    samples = {"sound": [], "damaged": []}
    for r in range(rounds):
        for mode in (("sound", "damaged") if r % 2 == 0 else
                     ("damaged", "sound")):
            # Written anew each round: a copied fixture still names the
            # original's files, which the repair would change.
            fixture(tools, folder, "--users", "1000", "--messages",
                    str(messages))
            argv = [tools["repair"]] + (["--damage"] if mode == "damaged"
                                        else [])
            result = measure(argv, cwd=folder)
            fields = result["out"].split()
            result["hdr"], result["msg"] = int(fields[1]), int(fields[2])
            result["plan"], result["apply"] = float(fields[4]), float(fields[6])
            result["changes"], result["writes"] = int(fields[8]), int(fields[10])
            if mode == "damaged":
                check = subprocess.run([tools["bbs"], "check"], cwd=folder,
                                       capture_output=True)
                if check.returncode != 0:
                    sys.exit("the repaired area is not check-clean:\n" +
                             check.stdout.decode(errors="replace")[-2000:])
            samples[mode].append(result)
    report("| area | records (.HDR + .MSG) | plan | apply | plan + apply | "
           "changes | writes | peak memory | target |")
    report("|---|---|---|---|---|---|---|---|---|")
    for mode in ("sound", "damaged"):
        s = samples[mode]
        total = median(s, "plan") + median(s, "apply")
        report(f"| {mode} | {s[0]['hdr'] + s[0]['msg']:,} | "
               f"{median(s, 'plan'):.3f} s | {median(s, 'apply'):.3f} s | "
               f"{total:.3f} s | {s[0]['changes']:,} | {s[0]['writes']:,} | "
               f"{median(s, 'maxrss') / 1024:.1f} MB | "
               f"<= 2.7 s (a tenth of a node's 27 s), {verdict(total, 2.7)} |")
    report()
    report(f"Medians of {rounds} rounds; the three files open and locked, "
           "timed inside the process (veltar_bench_repair). The damaged area "
           "has every link the repair rebuilds set to 0 (both indexes, every "
           "header's chain links, the counters, both free lists' heads, "
           "every member's first and last); the sound one gives an empty "
           "plan. Each repaired area is then checked with `veltar-bbs "
           "check`.")
    report()


def bench_preflight(tools, work, messages, rounds, report):
    report(f"## The check of MAIL before a night, against `veltar-bbs check`: "
           f"a MAIL of {messages:,} messages")
    report()
    folder = os.path.join(work, "preflight")
    fixture(tools, folder, "--users", "1000", "--messages", str(messages))
    check_sound(tools, folder)
    empty = os.path.join(work, "preflight-empty")
    fixture(tools, empty, "--users", "1000", "--messages", "0")

    def night(where):
        # A night of its own each round; nobody is due, so the run is its
        # start, the check of MAIL, the walk of 1,000 users and its end.
        new_night(where)
        result = measure([tools["veltar"]], cwd=where)
        if summary_notices(result) != 0 or b"done already" in result["err"]:
            sys.exit("the night did not run as it should: " +
                     result["err"].decode(errors="replace")[-400:])
        return result

    def check():
        return measure([tools["bbs"], "check"], cwd=folder)

    samples = {"night": [], "check": [], "empty": []}
    for r in range(rounds):
        pairs = [("night", lambda: night(folder)), ("check", check),
                 ("empty", lambda: night(empty))]
        if r % 2:
            pairs.reverse()
        for name, run in pairs:
            samples[name].append(run())
    n, c, e = (median(samples[k], "wall") for k in ("night", "check", "empty"))
    report("| night (nobody due) | `veltar-bbs check` | ratio | target | "
           "night on an empty MAIL | the check's share of the night |")
    report("|---|---|---|---|---|---|")
    report(f"| {n:.3f} s | {c:.3f} s | {n / c:.3f} | <= 1.10, "
           f"{verdict(n / c, 1.10)} | {e:.3f} s | {n - e:.3f} s |")
    report()
    report(f"Medians of {rounds} rounds, the three taking turns; each night "
           "a night of its own (the journal removed), 1,000 users, nobody due, "
           "so that the night is its start, the check of MAIL under the "
           "area's locks, the walk and its end; `veltar-bbs check` reads "
           "USER.SL2, SUBBOARD.SL2 and every area as well. The share is the "
           "night's time beyond the same night on an empty MAIL.")
    report()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--results")
    # The veltar of an earlier build, run beside this one in the night
    # benchmark.
    parser.add_argument("--earlier")
    parser.add_argument("--only", choices=["walk", "posting", "night",
                                           "lock", "repair",
                                           "repair-command", "syncs",
                                           "history", "preflight"])
    args = parser.parse_args()

    args.bin = os.path.abspath(args.bin)
    tools = {"veltar": os.path.join(args.bin, "veltar"),
             "bare": os.path.join(args.bin, "bare_walk"),
             "fixture": os.path.join(args.bin, "veltar_bench_fixture"),
             "bbs": os.path.join(args.bin, "veltar-bbs"),
             "nosync": os.path.join(args.bin, "veltar_nosync"),
             "peer": os.path.join(args.bin, "veltar_bench_peer"),
             "repair": os.path.join(args.bin, "veltar_bench_repair")}
    if args.earlier:
        tools["earlier"] = os.path.abspath(args.earlier)
    if args.quick:
        users, rounds, notices, messages, hold = 10_000, 1, 100, 1_000, 1.0
        night = (12_000, (100, 500), 2_000)
    else:
        users, rounds, notices, messages, hold = 1_000_000, 7, 1_000, 100_000, 3.0
        # A large BBS's night: 50,000 users, a MAIL of 20,000 messages,
        # 1,000 and 5,000 notices.
        night = (50_000, (1_000, 5_000), 20_000)
    post_rounds = 1 if args.quick else 5
    os.makedirs(args.work, exist_ok=True)
    global MEASURE, OUTPUT
    MEASURE = os.path.join(args.bin, "veltar_measure")
    OUTPUT = os.path.join(os.path.abspath(args.work), "child-output")

    report = Report()
    now = datetime.now(timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    report(f"Machine: {os.cpu_count()} cores, {platform.machine()}, Linux "
           f"{platform.release()}; run {now}; load average "
           f"{os.getloadavg()[0]:.1f} at the start"
           f"{QUICK_NOTE if args.quick else ''}.")
    report()
    if args.only in (None, "walk"):
        bench_walk(tools, args.work, users, rounds, report)
    if args.only in (None, "posting"):
        bench_posting(tools, args.work, notices, messages, post_rounds,
                      report)
    if args.only in (None, "night"):
        bench_night_size(tools, args.work, *night, post_rounds, report)
    if args.only in (None, "lock"):
        bench_lock_wait(tools, args.work, hold, report)
    if args.only in (None, "repair"):
        bench_repair(tools, args.work, messages, post_rounds, report)
    if args.only in (None, "preflight"):
        bench_preflight(tools, args.work, messages, post_rounds, report)
    if args.only in (None, "repair-command"):
        from repair_command import bench_repair_command
        bench_repair_command(tools, args.work, messages, post_rounds, report,
                             measure, median, fixture, verdict)
    if args.only in (None, "syncs"):
        from journal_bench import bench_syncs
        bench_syncs(tools, args.work, (100, 500) if args.quick else
                    (1_000, 5_000), 1 if args.quick else 3, report, measure,
                    median, fixture, count_calls, verdict)
    if args.only in (None, "history"):
        from journal_bench import bench_history
        bench_history(tools, args.work, 1 if args.quick else 5, args.quick,
                      report, measure, median, verdict)
    if args.results:
        with open(args.results, "w") as f:
            f.write("\n".join(report.lines) + "\n")


if __name__ == "__main__":
    main()
