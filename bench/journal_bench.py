"""The journal's benchmarks, called from bench.py.

bench_syncs: the data syncs of a night per notice, for a recipient who is a
member of MAIL and one who is not, at two sizes, beside the disk's own cost
of a commit measured in the same rounds; the time per notice as a ratio to
the limit those commits set.

bench_history: veltar-bbs history and status on a journal of ten years
against one of one year (time and peak memory), and the end of a journal
read past a long line without a line end at two lengths (linear or not).
"""

import json
import os
import statistics
import subprocess
import sys
import time
from datetime import date, timedelta

# One round's commit probes: this many commits of each kind.
PROBE_COMMITS = 200


def commit_cost(folder):
    """The disk's cost of one commit, in seconds, in `folder`: a 256-byte
    record overwritten and committed (what a post's steps do), and a line
    of 300 bytes appended and committed (what a journal line does)."""
    path = os.path.join(folder, "commit-probe")
    fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        os.write(fd, b"\0" * (256 * 64))
        os.fsync(fd)
        record = b"r" * 256
        start = time.perf_counter()
        for i in range(PROBE_COMMITS):
            os.pwrite(fd, record, 256 * (i % 64))
            os.fdatasync(fd)
        overwrite = (time.perf_counter() - start) / PROBE_COMMITS
        line = b"l" * 299 + b"\n"
        end = os.fstat(fd).st_size
        start = time.perf_counter()
        for i in range(PROBE_COMMITS):
            os.pwrite(fd, line, end + i * len(line))
            os.fdatasync(fd)
        append = (time.perf_counter() - start) / PROBE_COMMITS
    finally:
        os.close(fd)
        os.remove(path)
    return overwrite, append


def journal_lines(folder):
    with open(os.path.join(folder, "VELTAR.JNL"), "rb") as f:
        return [json.loads(line) for line in f if line.strip()]


def night_fixture(tools, folder, notices, members, fixture):
    """A BBS with `notices` users due for a notice tomorrow's week, whose
    journal holds last night, done: tonight is a normal night."""
    args = ["--users", str(notices), "--due-users", str(notices)]
    if not members:
        args.append("--no-members")
    fixture(tools, folder, *args)
    yesterday = (date.today() - timedelta(days=1)).isoformat()
    subprocess.run([tools["veltar"], "--date", yesterday, "--quiet"],
                   cwd=folder, check=True, stdout=subprocess.DEVNULL)


def check_posted(folder, notices):
    """The night posted every notice itself (none found in MAIL)."""
    today = date.today().isoformat()
    posted = [line for line in journal_lines(folder)
              if line.get("type") == "notice" and line.get("night") == today]
    found = [line for line in posted if line.get("foundInMail")]
    if len(posted) != notices or found:
        sys.exit(f"the night in {folder} posted {len(posted)} notices "
                 f"({len(found)} found in MAIL), not {notices}")


def bench_syncs(tools, work, sizes, rounds, report, measure, median, fixture,
                count_calls, verdict):
    report("## Data syncs per notice against the disk's own commit cost")
    report()
    kinds = [("member", True), ("not a member", False)]
    cases = [(n, kind, members) for n in sizes for kind, members in kinds]
    folder = os.path.join(work, "syncs")
    samples = {case[:2]: [] for case in cases}
    # The same night whose commits do nothing: what is not the syncs.
    bare = {case[:2]: [] for case in cases}
    probes = []
    for r in range(rounds):
        for notices, kind, members in (cases if r % 2 == 0 else cases[::-1]):
            # A fixture of its own each round, so that every round posts.
            night_fixture(tools, folder, notices, members, fixture)
            probes.append(commit_cost(folder))
            result = measure([tools["veltar"]], cwd=folder)
            check_posted(folder, notices)
            samples[(notices, kind)].append(result)
            if tools.get("nosync"):
                night_fixture(tools, folder, notices, members, fixture)
                bare[(notices, kind)].append(
                    measure([tools["nosync"]], cwd=folder))
                check_posted(folder, notices)
    overwrite = statistics.median(p[0] for p in probes)
    append = statistics.median(p[1] for p in probes)
    report(f"The disk's own commit, measured in the same rounds beside each "
           f"run ({PROBE_COMMITS} of each, in the run's folder): "
           f"{overwrite * 1000:.3f} ms for a record overwritten, "
           f"{append * 1000:.3f} ms for a line appended.")
    report()
    report("| notices | recipient | syncs per notice | of them the journal's "
           "| limit per notice | per notice | ratio to the limit | target | "
           "per notice without syncs | the syncs' part to the limit |")
    report("|---|---|---|---|---|---|---|---|---|---|")
    for notices, kind, members in cases:
        night_fixture(tools, folder, notices, members, fixture)
        syncs = count_calls(["fdatasync", "fsync"], [tools["veltar"]], folder)
        check_posted(folder, notices)
        if syncs is None:
            report(f"| {notices:,} | {kind} | (neither perf nor strace can "
                   "count here) | | | | | | | |")
            continue
        # The report's post and the night's own lines (its first, the end,
        # the report's line before its post, VELTAR.RPT) are spread over
        # the notices.
        per_notice = syncs / notices
        journal = 1
        limit = append * journal + overwrite * (per_notice - journal)
        took = median(samples[(notices, kind)], "wall") / notices
        ratio = took / limit
        without = share = ""
        if bare[(notices, kind)]:
            rest = median(bare[(notices, kind)], "wall") / notices
            without = f"{rest * 1000:.3f} ms"
            share = f"{(took - rest) / limit:.2f}"
        report(f"| {notices:,} | {kind} | {per_notice:.2f} | {journal} | "
               f"{limit * 1000:.3f} ms | {took * 1000:.3f} ms | "
               f"{ratio:.2f} | <= 1.5, {verdict(ratio, 1.5)} | {without} | "
               f"{share} |")
    report()
    report(f"Syncs counted (fdatasync and fsync) in one more run of each "
           f"case; times are medians of {rounds} rounds of the whole run (a "
           "walk of as many users, the notices and the report) divided by "
           "the notices, each round on a fixture of its own whose journal "
           "holds the night before (a normal night), checked afterwards to "
           "have posted every notice itself. The limit is the syncs per "
           "notice at the disk's cost: the journal's line as an append, the "
           "post's commits as overwrites. Without syncs: the same night "
           "run by veltar_nosync (its commits do nothing), in the same "
           "rounds: the part of a notice's time that is not the syncs; the "
           "syncs' part is the difference, to the limit.")
    report()


def write_journal(path, nights, per_night, end_day):
    """A journal of `nights` nights up to `end_day`, each warning
    `per_night` users and expiring a fifth as many, as the run writes
    them."""
    with open(path, "w") as f:
        first = end_day - timedelta(days=nights - 1)
        number = 1000
        for n in range(nights):
            day = (first + timedelta(days=n)).isoformat()
            last = (first + timedelta(days=n - 1)).isoformat()

            def line(type_, **members):
                f.write(json.dumps({"v": 1, "type": type_, "night": day,
                                    **members}, separators=(",", ":")))
                f.write("\n")

            line("night", started=day + "T00:05:00", postedFrom=day,
                 version="bench", data="/srv/bbs/DATA/",
                 dataPath="/srv/bbs/DATA/", options="", catchUp=False,
                 again=False, lastDone=last, firstNight=first.isoformat())
            for u in range(per_night):
                user = f"USER {n * per_night + u:07d}"
                number += 1
                line("post", area="MAIL", user=user, record=u + 1,
                     kind="notice", number=number, headerRecord=number,
                     textRecords=f"{2 * number},{2 * number + 1}",
                     hdrFreeHead=0, hdrRecords=number - 1, msgFreeHead=0,
                     msgRecords=2 * number - 1, messageCount=number - 1,
                     highestNumber=number - 1, firstNumber=1,
                     lastNumber=number - 1, to=user, **{"from": "SYSOP"},
                     subject="Your account expires on 01-01-27")
                line("notice", user=user, record=u + 1, daysAhead=7,
                     expires=day, dateText="01-01-27", number=number,
                     id=number * 128)
            for u in range(per_night // 5):
                line("expiry", user=f"USER {u:07d}", record=u + 1, old=day,
                     new=day, profile="00" * 16)
            number += 1
            line("post", area="MAIL", user="SYSOP", kind="report",
                 number=number, headerRecord=number, textRecords="1",
                 hdrFreeHead=0, hdrRecords=0, msgFreeHead=0, msgRecords=0,
                 messageCount=0, highestNumber=0, firstNumber=0,
                 lastNumber=0, to="SYSOP", **{"from": "SYSOP"},
                 subject="Your expired user report")
            line("report", user="SYSOP", number=number, id=number * 128,
                 notices=per_night)
            line("end", exit=0, done=True, notices=per_night,
                 expiries=per_night // 5, notPosted=0, stale=0)


def bench_history(tools, work, rounds, quick, report, measure, median,
                  verdict):
    report("## The journal over the years: history and status")
    report()
    per_night = 2 if quick else 20
    today = date.today()
    since = (today - timedelta(days=30)).isoformat()
    journals = {}
    for years in (1, 10):
        folder = os.path.join(work, f"journal-{years}")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "VELTAR.JNL")
        write_journal(path, 365 * years, per_night, today)
        journals[years] = (folder, os.path.getsize(path))
    commands = [("history", ["history"]),
                ("history --json", ["history", "--json"]),
                (f"history --since (30 nights)", ["history", "--since",
                                                  since]),
                ("status", ["status"])]
    samples = {(name, years): [] for name, _ in commands for years in journals}
    order = [(name, args, years) for name, args in commands
             for years in journals]
    for r in range(rounds):
        for name, args, years in (order if r % 2 == 0 else order[::-1]):
            result = measure([tools["bbs"], *args], cwd=journals[years][0])
            samples[(name, years)].append(result)
    report(f"Journals of {per_night} notices a night: one year "
           f"({journals[1][1] / 1e6:.1f} MB) and ten years "
           f"({journals[10][1] / 1e6:.1f} MB).")
    report()
    report("| command | 1 year | 10 years | time ratio | peak memory, 1 year "
           "| peak memory, 10 years | memory ratio | target |")
    report("|---|---|---|---|---|---|---|---|")
    for name, _ in commands:
        one, ten = samples[(name, 1)], samples[(name, 10)]
        t1, t10 = median(one, "wall"), median(ten, "wall")
        m1 = max(s["maxrss"] for s in one) / 1024
        m10 = max(s["maxrss"] for s in ten) / 1024
        grows = name.startswith("history") and "since" not in name
        target = (f"memory ratio <= 1.2, {verdict(m10 / m1, 1.2)}" +
                  ("" if grows else
                   f"; time ratio <= 1.5, {verdict(t10 / t1, 1.5)}"))
        report(f"| {name} | {t1:.3f} s | {t10:.3f} s | {t10 / t1:.2f} | "
               f"{m1:.1f} MB | {m10:.1f} MB | {m10 / m1:.2f} | {target} |")
    report()
    report(f"Medians of {rounds} rounds, the commands taking turns; peak "
           "memory is the most of any round. The whole history reads the "
           "whole journal (its time grows with it); its memory, and the "
           "time of --since and status, should not.")
    report()

    # The end read past a long line without a line end (what a crash or a
    # hand leaves): linear in the line's length, not quadratic.
    lengths = (1, 4) if quick else (8, 32)
    folder = os.path.join(work, "journal-long")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "VELTAR.JNL")
    long_samples = {n: [] for n in lengths}
    for r in range(rounds):
        for n in (lengths if r % 2 == 0 else lengths[::-1]):
            write_journal(path, 2, per_night, today)
            with open(path, "ab") as f:
                f.write(b"x" * (n << 20))
            long_samples[n].append(measure([tools["bbs"], "status"],
                                           cwd=folder))
    short, longer = lengths
    ts, tl = median(long_samples[short], "wall"), median(long_samples[longer],
                                                        "wall")
    ms = max(s["maxrss"] for s in long_samples[short]) / 1024
    ml = max(s["maxrss"] for s in long_samples[longer]) / 1024
    ratio = tl / ts
    report("| line without a line end | status | peak memory |")
    report("|---|---|---|")
    report(f"| {short} MB | {ts:.3f} s | {ms:.1f} MB |")
    report(f"| {longer} MB | {tl:.3f} s | {ml:.1f} MB |")
    report()
    report(f"Ratio {ratio:.2f} for {longer // short} times the length "
           f"(linear: about {longer // short}, target <= "
           f"{1.5 * longer / short:.0f}, {verdict(ratio, 1.5 * longer / short)}"
           "; the reading used to be quadratic: 4.1 s at 8 MB, 69 s at "
           "32 MB). Medians of the same rounds.")
    report()
