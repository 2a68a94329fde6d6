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
import shutil
import statistics
import subprocess
import sys
from datetime import datetime, timezone


QUICK_NOTE = (" (quick mode: small sizes, one round; the targets are for "
              "the full sizes)")

# The measuring launcher, and where a measured child's standard output goes
# (both set in main).
MEASURE = ""
OUTPUT = ""


def measure(argv, cwd=None):
    """Runs argv once under the measuring launcher; returns wall, cpu,
    maxrss KB and the child's stdout."""
    proc = subprocess.run([MEASURE, OUTPUT, *argv], cwd=cwd,
                          capture_output=True)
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
            "maxrss": maxrss, "out": out}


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


def count_calls(names, argv, cwd):
    """How many of the named system calls one run makes (perf tracepoints,
    else strace -c); None when neither can count."""
    if shutil.which("perf"):
        events = ",".join(f"syscalls:sys_enter_{n}" for n in names)
        proc = subprocess.run(["perf", "stat", "-x,", "-e", events, "--",
                               *argv], cwd=cwd, capture_output=True)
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
                           *argv], cwd=cwd, capture_output=True)
    found = 0
    for line in proc.stderr.decode(errors="replace").splitlines():
        fields = line.split()
        if len(fields) == 2 and fields[0] in names:
            found += int(fields[1])
    return found


def sync_time(argv, cwd):
    """Calls to fdatasync and the time spent in them in one run, in seconds,
    from perf trace; None when it cannot trace here."""
    if not shutil.which("perf"):
        return None
    proc = subprocess.run(["perf", "trace", "-s", "-e", "fdatasync", "--",
                           *argv], cwd=cwd, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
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
        first = measure([tools["veltar"]], cwd=folder)
        if first["out"] != b"":
            sys.exit(f"the run over {shape} printed {first['out'][:200]!r}")
        bare, veltar = [], []
        for r in range(rounds):
            pair = [("bare", [tools["bare"], user_file], None, bare),
                    ("veltar", [tools["veltar"]], folder, veltar)]
            if r % 2:
                pair.reverse()
            for _, argv, cwd, into in pair:
                into.append(measure(argv, cwd=cwd))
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


def bench_posting(tools, work, notices, messages, rounds, report):
    report(f"## Posting {notices:,} notices: an area holding "
           f"{messages:,} messages against an empty one")
    report()
    sources = {}
    for size in (0, messages):
        folder = os.path.join(work, f"post-{size}")
        fixture(tools, folder, "--users", str(notices), "--due-users",
                str(notices), "--messages", str(size))
        sources[size] = folder
    programs = [("veltar", tools["veltar"])]
    if tools.get("nosync"):
        programs.append(("without syncs", tools["nosync"]))
    samples = {(name, size): [] for name, _ in programs for size in sources}
    order = [(name, prog, size) for name, prog in programs for size in sources]
    for r in range(rounds):
        for name, prog, size in (order if r % 2 == 0 else order[::-1]):
            target = os.path.join(work, "post-run")
            fresh_copy(sources[size], target)
            result = measure([prog], cwd=target)
            with open(os.path.join(target, "VELTAR.RPT"), "rb") as f:
                listed = f.read().count(b"\r\n")
            if listed < notices:
                sys.exit(f"{name} over {size} messages listed {listed} users")
            samples[(name, size)].append(result)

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
           "fresh copy of its fixture.")
    if tools.get("nosync"):
        for size in sources:
            cost = per_notice("veltar", size) - per_notice("without syncs",
                                                           size)
            report(f"The data syncs cost {cost:.3f} ms per notice with "
                   f"{size:,} messages in the area (veltar against "
                   "veltar_nosync, the same run over a DOS layer whose "
                   "commit does nothing), on this machine.")
    target = os.path.join(work, "post-run")
    for size in sources:
        fresh_copy(sources[size], target)
        syncs = count_calls(["fdatasync", "fsync"], [tools["veltar"]], target)
        if syncs is not None:
            report(f"Data syncs in one run posting {notices:,} notices into "
                   f"the area of {size:,} messages: {syncs:,} "
                   f"({syncs / (notices + 1):.2f} per post, the report "
                   "counted).")
    for size in sources:
        fresh_copy(sources[size], target)
        traced = sync_time([tools["veltar"]], target)
        if traced is not None and traced[0] > 0:
            calls, seconds = traced
            report(f"Time in data syncs (perf trace), area of {size:,} "
                   f"messages: {seconds * 1000:.0f} ms for {calls:,} syncs, "
                   f"{seconds / calls * 1000:.3f} ms a sync on average, "
                   f"{seconds / notices * 1000:.3f} ms per notice.")
    fresh_copy(sources[0], target)
    sleeps = count_calls(["nanosleep", "clock_nanosleep"], [tools["veltar"]],
                         target)
    if sleeps is not None:
        report(f"Sleep calls in one run posting {notices:,} notices into an "
               f"uncontended area: {sleeps:,}.")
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
    result = measure([tools["veltar"]], cwd=folder)
    peer.wait()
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--results")
    parser.add_argument("--only", choices=["walk", "posting", "lock",
                                           "repair", "repair-command",
                                           "syncs", "history"])
    args = parser.parse_args()

    args.bin = os.path.abspath(args.bin)
    tools = {"veltar": os.path.join(args.bin, "veltar"),
             "bare": os.path.join(args.bin, "bare_walk"),
             "fixture": os.path.join(args.bin, "veltar_bench_fixture"),
             "bbs": os.path.join(args.bin, "veltar-bbs"),
             "nosync": os.path.join(args.bin, "veltar_nosync"),
             "peer": os.path.join(args.bin, "veltar_bench_peer"),
             "repair": os.path.join(args.bin, "veltar_bench_repair")}
    if args.quick:
        users, rounds, notices, messages, hold = 10_000, 1, 100, 1_000, 1.0
    else:
        users, rounds, notices, messages, hold = 1_000_000, 7, 1_000, 100_000, 3.0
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
    if args.only in (None, "lock"):
        bench_lock_wait(tools, args.work, hold, report)
    if args.only in (None, "repair"):
        bench_repair(tools, args.work, messages, post_rounds, report)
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
