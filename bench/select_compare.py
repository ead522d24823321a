#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times XMLreaderSelect (with its default warnings, which need the stream's notes, and without
them) against what users reach for to get each record's fields as CSV, on the
same file in the same rounds: XMLStream's events alone (XMLreaderEvents, the floor), lxml and
xml.etree iterparse with clearing, pandas.read_xml and xmlstarlet sel. Each program's CSV is
checked against XMLreaderSelect's first (xmlstarlet writes no header and quotes nothing; its
rows are compared as they are); a difference is said, not hidden.

    bench/select_compare.py --build build --file contacts-128MiB.xml --runs 5 [--core CPU]
        [--baseline OLD_BUILD] [--block N]

Every program runs through bench/runstat (wall time, peak RSS), pinned with taskset to one CPU,
once untimed and then --runs rounds, each round in a shuffled order. --baseline adds the
XMLreaderSelect of another build (before a change) to the same rounds; --block N then runs each
program alone, N times in a row, since a program that frees much memory slows the page faults
of the next one. Prints Markdown.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEBIAN_PYTHON = "/usr/bin/python3"


def programs(build, baseline, path, fields, workdir):
    """(name, argv, cwd, compared): compared is 'csv', 'rows' (no header) or None."""
    select = os.path.join(build, "tools", "XMLreaderSelect")
    events = os.path.join(build, "bench", "stream_events")
    peers = os.path.join(HERE, "select_peers.py")
    field_list = ",".join(fields)
    found = [("XMLreaderSelect", [select, "--csv", "--fields", field_list, path], None, "csv"),
             ("XMLreaderSelect --warnings=none",
              [select, "--warnings=none", "--csv", "--fields", field_list, path], None, "csv")]
    if baseline:
        before = os.path.join(baseline, "tools", "XMLreaderSelect")
        found.append(("XMLreaderSelect (before)", [before, "--csv", "--fields", field_list, path],
                      None, "csv"))
    if os.path.exists(events):
        found.append(("XMLreaderEvents", [events], workdir, None))
    for kind, label in (("lxml", "lxml iterparse"), ("etree", "xml.etree iterparse"),
                        ("pandas", "pandas.read_xml")):
        found.append((label, [DEBIAN_PYTHON, peers, kind, path] + fields, None, "csv"))
    if shutil.which("xmlstarlet"):
        argv = ["xmlstarlet", "sel", "-t", "-m", "/*/*"]
        for i, name in enumerate(fields):
            argv += (["-o", ","] if i else []) + ["-v", name]
        found.append(("xmlstarlet sel", argv + ["-n", path], None, "rows"))
    return found


def run(runstat, core, argv, cwd, out_path):
    report = out_path + ".stat"
    with open(out_path, "wb") as out:
        done = subprocess.run(["taskset", "-c", str(core), runstat, report] + argv, cwd=cwd,
                              stdout=out, stderr=subprocess.PIPE)
    with open(report) as stat:
        seconds, peak_kib, status = stat.read().split()
    if done.returncode != 0 or status != "0":
        raise RuntimeError("%s failed (status %s): %s" % (argv[0], status,
                                                         done.stderr.decode(errors="replace")))
    return float(seconds), int(peak_kib)


def table(chosen, times, peaks, size, heads, figures):
    """One row a program: the figures of its times (the last one the median), MiB/s from the
    median, the median peak, and the ratios of the median to XMLreaderSelect's and to the
    events alone."""
    base = statistics.median(times["XMLreaderSelect"])
    events = statistics.median(times["XMLreaderEvents"]) if "XMLreaderEvents" in times else None
    print("| program | %s | MiB/s | peak RSS MiB | time / XMLreaderSelect |%s"
          % (" | ".join(heads), " time / XMLreaderEvents |" if events else ""))
    print("|---|%s---:|---:|---:|%s" % ("---:|" * len(heads), "---:|" if events else ""))
    for name, _, _, _ in chosen:
        shown = figures(times[name])
        median = shown[-1]
        row = "| %s | %s | %.0f | %.1f | %.2f |" % (
            name, " | ".join("%.3f" % f for f in shown), size / median / 2**20,
            statistics.median(peaks[name]) / 1024, median / base)
        if events:
            row += " %.2f |" % (median / events)
        print(row)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--file", required=True)
    parser.add_argument("--fields", default="name,phone")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--core", type=int, default=os.sched_getaffinity(0).__len__() - 1)
    parser.add_argument("--programs", nargs="+", help="only these, by their names in the table")
    parser.add_argument("--baseline", help="a build whose XMLreaderSelect runs in the rounds too")
    parser.add_argument("--block", type=int, default=0, help="then each program alone, N runs")
    args = parser.parse_args()
    path = os.path.abspath(args.file)
    fields = args.fields.split(",")
    runstat = os.path.join(args.build, "bench", "runstat")
    work = tempfile.mkdtemp(prefix="select-compare-")
    os.symlink(path, os.path.join(work, "plim.xml"))
    chosen = programs(args.build, args.baseline, path, fields, work)
    if args.programs:
        chosen = [p for p in chosen if p[0] in args.programs or p[0] == "XMLreaderSelect"]
    times = {p[0]: [] for p in chosen}
    peaks = {p[0]: [] for p in chosen}
    notes = []
    reference = None
    for name, argv, cwd, compared in chosen:  # the untimed run, whose output is checked
        out = os.path.join(work, "out")
        run(runstat, args.core, argv, cwd, out)
        with open(out, "rb") as text:
            got = text.read()
        if name == "XMLreaderSelect":
            reference = got
        elif compared == "csv" and got != reference:
            notes.append("%s: its CSV differs from XMLreaderSelect's" % name)
        elif compared == "rows" and got != reference.split(b"\n", 1)[1]:
            notes.append("%s: its rows differ from XMLreaderSelect's" % name)
    for round_number in range(args.runs):
        order = list(chosen)
        random.Random(round_number).shuffle(order)
        for name, argv, cwd, _ in order:
            seconds, peak = run(runstat, args.core, argv, cwd, os.path.join(work, "out"))
            times[name].append(seconds)
            peaks[name].append(peak)
        print("round %d of %d" % (round_number + 1, args.runs), file=sys.stderr)
    size = os.path.getsize(path)
    print("`%s` (%s bytes), fields %s; %d rounds, pinned to CPU %d, median of each\n"
          % (os.path.basename(path), format(size, ","), args.fields, args.runs, args.core))
    table(chosen, times, peaks, size, ["median s"], lambda values: [statistics.median(values)])
    if args.block:
        block_times = {p[0]: [] for p in chosen}
        block_peaks = {p[0]: [] for p in chosen}
        for name, argv, cwd, _ in chosen:
            for _ in range(args.block):
                seconds, peak = run(runstat, args.core, argv, cwd, os.path.join(work, "out"))
                block_times[name].append(seconds)
                block_peaks[name].append(peak)
            print("block of %s done" % name, file=sys.stderr)
        print("\nEach program alone: %d runs in a row, pinned to CPU %d; fastest and median\n"
              % (args.block, args.core))
        table(chosen, block_times, block_peaks, size, ["fastest s", "median s"],
              lambda values: [min(values), statistics.median(values)])
    for note in notes:
        print("\n- " + note)
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
