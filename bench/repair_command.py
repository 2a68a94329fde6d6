"""The benchmark of `veltar-bbs repair` as the sysop runs it: the whole
command on a damaged area of 100,000 messages, the backup and the listing
included, against the estimate the command makes before it takes the
area's locks (which must never be the smaller: the refusal of a repair
beside running nodes relies on it). bench.py calls it with --only
repair-command, or with the others."""

import filecmp
import json
import os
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


def bench_repair_command(tools, work, messages, rounds, report, measure,
                         median, fixture, verdict):
    report(f"## The repair command on an area of {messages:,} messages")
    report()
    folder = os.path.join(work, "repair-command")
    samples = []
    for _ in range(rounds):
        # Written anew each round: a copied fixture still names the
        # original's files.
        fixture(tools, folder, "--users", "1000", "--messages", str(messages))
        damage(folder)
        damaged = os.path.join(work, "repair-command-damaged")
        shutil.rmtree(damaged, ignore_errors=True)
        os.makedirs(damaged)
        for name in ("MAIL.HDR", "MAIL.MSG", "MAIL.MBR"):
            shutil.copy(os.path.join(folder, name), damaged)
        os.sync()
        backup = os.path.join(folder, "backup")
        result = measure([tools["bbs"], "repair", "MAIL", "--json",
                          "--backup", backup], cwd=folder)
        area = json.loads(result["out"])["areas"][0]
        if area["outcome"] != "repaired":
            sys.exit(f"the repair did not repair: {area['outcome']}")
        result["estimate"] = area["estimatedMillis"] / 1000
        result["changes"] = area["counts"]["changes"]
        check = subprocess.run([tools["bbs"], "check"], cwd=folder,
                               capture_output=True)
        if check.returncode != 0:
            sys.exit("the repaired area is not check-clean:\n" +
                     check.stdout.decode(errors="replace")[-2000:])
        for name in ("MAIL.HDR", "MAIL.MSG", "MAIL.MBR"):
            if not filecmp.cmp(os.path.join(backup, name),
                               os.path.join(damaged, name), shallow=False):
                sys.exit(f"the backup's {name} differs from the file before")
        samples.append(result)
    wall = median(samples, "wall")
    estimate = median(samples, "estimate")
    report("| area | changes | whole command | its estimate | estimate / "
           "command | peak memory | target |")
    report("|---|---|---|---|---|---|---|")
    report(f"| damaged | {samples[0]['changes']:,} | {wall:.3f} s | "
           f"{estimate:.3f} s | {estimate / wall:.1f} | "
           f"{median(samples, 'maxrss') / 1024:.1f} MB | command <= 2.7 s, "
           f"{verdict(wall, 2.7)}; estimate / command >= 1, "
           f"{verdict(estimate / wall, 1.0, higher_is_worse=False)} |")
    report()
    report(f"Medians of {rounds} rounds; `veltar-bbs repair MAIL --json "
           "--backup DIR` timed from outside, start to exit: the locks, the "
           "plan, the backup (written, committed, read back and compared), "
           "the writes and the JSON listing of every change. The area is "
           "damaged as veltar_bench_repair --damage damages it. The estimate "
           "is the one the command settles before it takes the locks and "
           "compares with the 9 s it allows beside running nodes. Each "
           "repaired area is then checked with `veltar-bbs check`, and each "
           "backup compared with the files before.")
    report()
