"""The benchmark of `veltar-bbs check` and `veltar-bbs repair` as the sysop
runs them, on areas of `messages` and ten times as many messages: each
against the cost of reading the area's three files once, the repair's peak
memory against the files' size, and the time the repair holds the area's
locks against the estimate it makes before it takes them. bench.py calls
it with --only repair-command, or with the others."""

import filecmp
import json
import os
import re
import shutil
import struct
import subprocess
import sys


def damage(folder):
    """Every link a repair rebuilds set to 0, as veltar_bench_repair
    --damage does: both indexes, every header's chain links, the counters,
    both free lists' heads, every member's first and last."""
    hdr_path = os.path.join(folder, "MAIL.HDR")
    with open(hdr_path, "rb") as f:
        hdr = bytearray(f.read())
    struct.pack_into("<i", hdr, 8, 0)
    for at in range(12 + 83, 12 + 99, 4):
        struct.pack_into("<i", hdr, at, 0)
    hdr[140:8332] = bytes(8192)
    for at in range(8332, len(hdr) - 255, 256):
        if hdr[at] == 0xFF:
            continue
        for field in (9, 13, 198, 202, 226, 230, 236, 240):
            struct.pack_into("<i", hdr, at + field, 0)
    with open(hdr_path, "wb") as f:
        f.write(hdr)
    msg_path = os.path.join(folder, "MAIL.MSG")
    with open(msg_path, "r+b") as f:
        f.seek(8)
        f.write(bytes(4))
    mbr_path = os.path.join(folder, "MAIL.MBR")
    with open(mbr_path, "rb") as f:
        mbr = bytearray(f.read())
    for at in range(24, len(mbr) - 127, 128):
        if mbr[at] != 0xFF:
            mbr[at + 53:at + 61] = bytes(8)
    with open(mbr_path, "wb") as f:
        f.write(mbr)


FILES = ("MAIL.HDR", "MAIL.MSG", "MAIL.MBR")


def held_seconds(trace):
    """The longest the trace shows MAIL.HDR's header lock held: from an
    F_OFD_SETLK that takes it to the one that gives it back."""
    lock = re.compile(r" (\d+\.\d+) fcntl\(\d+<[^>]*MAIL\.HDR>, F_OFD_SETLK, "
                      r"\{l_type=(F_WRLCK|F_RDLCK|F_UNLCK)")
    taken, longest = None, 0.0
    with open(trace) as f:
        for line in f:
            found = lock.search(line)
            if not found:
                continue
            at = float(found.group(1))
            if found.group(2) != "F_UNLCK":
                taken = at
            elif taken is not None:
                longest = max(longest, at - taken)
                taken = None
    return longest


def one_size(tools, work, messages, rounds, measure, fixture):
    folder = os.path.join(work, "repair-command")
    damaged = os.path.join(work, "repair-command-damaged")
    backup = os.path.join(folder, "backup")
    trace = os.path.join(work, "repair-command.trace")
    samples = []
    for _ in range(rounds):
        # Written anew each round: a copied fixture still names the
        # original's files. Two nodes, so that the repair takes the area's
        # header locks, whose hold the trace shows.
        fixture(tools, folder, "--users", "1000", "--messages", str(messages),
                "--nodes", "2")
        size = sum(os.path.getsize(os.path.join(folder, f)) for f in FILES)
        sample = {"files": size}
        os.sync()
        read = measure(["/bin/sh", "-c", "cat " + " ".join(FILES) +
                        " >/dev/null"], cwd=folder)
        sample["read"] = read["wall"]
        check = measure([tools["bbs"], "check"], cwd=folder)
        sample["check"], sample["checkrss"] = check["wall"], check["maxrss"]
        damage(folder)
        shutil.rmtree(damaged, ignore_errors=True)
        os.makedirs(damaged)
        for name in FILES:
            shutil.copy(os.path.join(folder, name), damaged)
        os.sync()
        dry = measure([tools["bbs"], "repair", "MAIL", "--dry-run", "--json",
                       "--offline"], cwd=folder)
        sample["dry"], sample["dryrss"] = dry["wall"], dry["maxrss"]
        shutil.rmtree(backup, ignore_errors=True)
        os.sync()
        result = measure([tools["bbs"], "repair", "MAIL", "--json",
                          "--offline", "--backup", backup], cwd=folder)
        area = json.loads(result["out"])["areas"][0]
        if area["outcome"] != "repaired":
            sys.exit(f"the repair did not repair: {area['outcome']}")
        sample["repair"], sample["repairrss"] = result["wall"], result["maxrss"]
        sample["estimate"] = area["estimatedMillis"] / 1000
        sample["changes"] = area["counts"]["changes"]
        check = subprocess.run([tools["bbs"], "check"], cwd=folder,
                               capture_output=True)
        if check.returncode != 0:
            sys.exit("the repaired area is not check-clean:\n" +
                     check.stdout.decode(errors="replace")[-2000:])
        for name in FILES:
            if not filecmp.cmp(os.path.join(backup, name),
                               os.path.join(damaged, name), shallow=False):
                sys.exit(f"the backup's {name} differs from the file before")
        # Once more from the damaged files, traced, for the time the locks
        # are held (its wall time is not taken: the trace costs a little).
        for name in FILES:
            shutil.copy(os.path.join(damaged, name), folder)
        shutil.rmtree(backup, ignore_errors=True)
        os.sync()
        traced = subprocess.run(
            ["strace", "-f", "-y", "-ttt", "--seccomp-bpf", "-e",
             "trace=fcntl", "-o", trace, tools["bbs"], "repair", "MAIL",
             "--offline", "--backup", backup],
            cwd=folder, capture_output=True)
        if traced.returncode != 0:
            sys.exit("the traced repair failed:\n" +
                     traced.stderr.decode(errors="replace")[-2000:])
        sample["held"] = held_seconds(trace)
        shutil.rmtree(backup, ignore_errors=True)
        samples.append(sample)
    return samples


def bench_repair_command(tools, work, messages, rounds, report, measure,
                         median, fixture, verdict):
    sizes = (messages, messages * 10)
    report(f"## check and repair on areas of {sizes[0]:,} and "
           f"{sizes[1]:,} messages")
    report()
    results = {m: one_size(tools, work, m, rounds, measure, fixture)
               for m in sizes}
    # What the program takes before it reads an area: its code, its
    # libraries and its heap at start.
    alone = measure([tools["bbs"], "--help"])["maxrss"] / 1024
    report("| messages | files | reading them | check | check / reading | "
           "peak memory of check | target |")
    report("|---|---|---|---|---|---|---|")
    for m, s in results.items():
        files = s[0]["files"] / 1e6
        read, check = median(s, "read"), median(s, "check")
        report(f"| {m:,} | {files:.1f} MB | {read:.3f} s | {check:.3f} s | "
               f"{check / read:.1f} | {median(s, 'checkrss') / 1024:.1f} MB | "
               f"memory <= 2 x files, "
               f"{verdict(median(s, 'checkrss') * 1024 / s[0]['files'], 2.0)} |")
    report()
    report("| messages | changes | dry run --json | repair --json | "
           "repair / reading | locks held | estimate | estimate / held | "
           "target |")
    report("|---|---|---|---|---|---|---|---|---|")
    for m, s in results.items():
        held, estimate = median(s, "held"), median(s, "estimate")
        ratio = estimate / held
        ok = "within target" if 1.0 <= ratio <= 2.0 else "OUTSIDE target"
        report(f"| {m:,} | {s[0]['changes']:,} | {median(s, 'dry'):.3f} s | "
               f"{median(s, 'repair'):.3f} s | "
               f"{median(s, 'repair') / median(s, 'read'):.1f} | "
               f"{held:.3f} s | {estimate:.3f} s | {ratio:.2f} | "
               f"1 <= estimate / held <= 2, {ok} |")
    report()
    report("| messages | files | peak memory, dry run --json | "
           "peak memory, repair --json | repair / files | target |")
    report("|---|---|---|---|---|---|")
    for m, s in results.items():
        files = s[0]["files"]
        worst = max(median(s, "dryrss"), median(s, "repairrss")) * 1024
        report(f"| {m:,} | {files / 1e6:.1f} MB | "
               f"{median(s, 'dryrss') / 1024:.1f} MB | "
               f"{median(s, 'repairrss') / 1024:.1f} MB | "
               f"{worst / files:.2f} | <= 2, {verdict(worst / files, 2.0)} |")
    report()
    report(f"The program alone (`veltar-bbs --help`) peaks at {alone:.1f} "
           "MB, which weighs on the ratios of a small area.")
    report()
    report(f"Medians of {rounds} rounds, each on a fixture written anew (two "
           "nodes, so that the area's header locks are taken). Reading the "
           "files is `cat` of the three into /dev/null with the files in the "
           "page cache; `check` is of the sound area, the whole command. The "
           "area is then damaged as veltar_bench_repair --damage damages it "
           "(every link the repair rebuilds set to 0): `repair MAIL "
           "--dry-run --json --offline`, then `repair MAIL --json --offline "
           "--backup DIR`, the whole command from start to exit (the plan, "
           "the backup written, committed, read back and compared, the "
           "writes, the JSON listing of every change). The time the locks "
           "are held is taken from a trace (strace) of the same repair from "
           "the same damaged files: from the header lock of MAIL.HDR taken "
           "to its release. The estimate is the one the command settles "
           "before it takes the locks. Each repaired area is checked with "
           "`veltar-bbs check`, and each backup compared with the files "
           "before.")
    report()
