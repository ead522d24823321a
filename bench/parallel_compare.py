#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times the readings of one file on 1, 2, 4 and 8 threads: XMLreaderCheck without and with its
default warnings, the tree read (tree_read) and XMLreaderSelect --csv --fields name,phone, each
at -j N, beside the one-thread programs of a baseline build (the checker and the driver of an
older release) in the same rounds.

    bench/parallel_compare.py --build build --baseline OLD_BUILD --file FILE [--file FILE...]
        [--threads 1 2 4 8] [--runs 11] [--block 5] [--programs NAME...]

Each run is pinned with taskset to as many CPUs as it has threads (CPUs 0 to N-1) and timed as
a whole process through bench/runstat (wall time, peak RSS); GB/s is the file's bytes (1e9 a
GB) over the wall time. The rounds run every program at every thread count once, in an order
shuffled anew each round; --block N then runs each alone, N times in a row, since a program
that frees much memory slows the page faults of the next. Outputs are checked once against the
one-thread run of the same program (the same rows, diagnostics and status). Prints Markdown:
for each file, the median time, GB/s, peak RSS, the ratio to the program's own -j 1, and the
ratio to the baseline's program for the same job.
"""

import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def jobs(build, baseline, path, workdir, threads):
    """(label, threads, argv, cwd, baseline label): the programs timed."""
    check = os.path.join(build, "tools", "XMLreaderCheck")
    select = os.path.join(build, "tools", "XMLreaderSelect")
    tree = os.path.join(build, "bench", "tree_read")
    found = []
    for n in threads:
        found.append(("check --warnings=none", n,
                      [check, "--warnings=none", "-j", str(n), path], None, "2.3.0 check --warnings=none"))
        found.append(("check", n, [check, "-j", str(n), path], None, "2.3.0 check"))
        found.append(("tree read", n, [tree, path, str(n)], None, "2.3.0 driver"))
        found.append(("select", n, [select, "-j", str(n), "--csv", "--fields", "name,phone", path],
                      None, None))
    if baseline:
        old_check = os.path.join(baseline, "tools", "XMLreaderCheck")
        found.append(("2.3.0 check --warnings=none", 1, [old_check, "--warnings=none", path],
                      None, None))
        found.append(("2.3.0 check", 1, [old_check, path], None, None))
        found.append(("2.3.0 driver", 1, [os.path.join(baseline, "XMLreaderTest")], workdir, None))
    return found


def run(runstat, argv, cwd, threads, out_path):
    report = out_path + ".stat"
    cpus = "0-%d" % (threads - 1) if threads > 1 else "0"
    with open(out_path, "wb") as out, open(out_path + ".err", "wb") as err:
        subprocess.run(["taskset", "-c", cpus, runstat, report] + argv, cwd=cwd, stdout=out,
                       stderr=err)
    with open(report) as stat:
        seconds, peak_kib, status = stat.read().split()
    return float(seconds), int(peak_kib), int(status)


def table(path, chosen, times, peaks):
    size = os.path.getsize(path)
    print("`%s` (%s bytes)\n" % (os.path.basename(path), format(size, ",")))
    print("| program | threads | median s | GB/s | peak RSS MiB | speed-up over its -j 1 | speed / baseline |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for label, n, _, _, base in chosen:
        median = statistics.median(times[(label, n)])
        one = statistics.median(times[(label, 1)]) if (label, 1) in times else median
        ratio_base = ""
        if base and (base, 1) in times:
            ratio_base = "%.2f" % (statistics.median(times[(base, 1)]) / median)
        print("| %s | %d | %.3f | %.2f | %.1f | %.2f | %s |" % (
            label, n, median, size / median / 1e9, statistics.median(peaks[(label, n)]) / 1024,
            one / median, ratio_base))
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--baseline")
    parser.add_argument("--file", action="append", required=True)
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2, 4, 8])
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--block", type=int, default=0)
    parser.add_argument("--programs", nargs="+", help="only these labels (and their baselines)")
    args = parser.parse_args()
    # Absolute: the driver runs in a folder of its own, where it finds plim.xml.
    args.build = os.path.abspath(args.build)
    if args.baseline:
        args.baseline = os.path.abspath(args.baseline)
    runstat = os.path.join(args.build, "bench", "runstat")
    for path in (os.path.abspath(f) for f in args.file):
        work = tempfile.mkdtemp(prefix="parallel-compare-")
        os.symlink(path, os.path.join(work, "plim.xml"))
        chosen = jobs(args.build, args.baseline, path, work, args.threads)
        if args.programs:
            wanted = set(args.programs)
            wanted |= {c[4] for c in chosen if c[0] in wanted and c[4]}
            chosen = [c for c in chosen if c[0] in wanted]
        out = os.path.join(work, "out")
        expected = {}
        problems = []
        for label, n, argv, cwd, _ in sorted(chosen, key=lambda c: c[1]):  # untimed, checked
            _, _, status = run(runstat, argv, cwd, n, out)
            with open(out, "rb") as o, open(out + ".err", "rb") as e:
                got = (o.read(), e.read(), status)
            if label not in expected:
                expected[label] = got
            elif got != expected[label]:
                problems.append("%s -j %d: its output differs from -j 1's" % (label, n))
        times = {(c[0], c[1]): [] for c in chosen}
        peaks = {(c[0], c[1]): [] for c in chosen}
        for round_number in range(args.runs):
            order = list(chosen)
            random.Random(round_number).shuffle(order)
            for label, n, argv, cwd, _ in order:
                seconds, peak, _ = run(runstat, argv, cwd, n, out)
                times[(label, n)].append(seconds)
                peaks[(label, n)].append(peak)
            print("%s: round %d of %d" % (os.path.basename(path), round_number + 1, args.runs),
                  file=sys.stderr)
        print("Rounds: %d, each program at each thread count once a round, shuffled; medians\n"
              % args.runs)
        table(path, chosen, times, peaks)
        if args.block:
            block_times = {k: [] for k in times}
            block_peaks = {k: [] for k in peaks}
            for label, n, argv, cwd, _ in chosen:
                for _ in range(args.block):
                    seconds, peak, _ = run(runstat, argv, cwd, n, out)
                    block_times[(label, n)].append(seconds)
                    block_peaks[(label, n)].append(peak)
            print("Each program alone: %d runs in a row; medians\n" % args.block)
            table(path, chosen, block_times, block_peaks)
        for problem in problems:
            print("- " + problem)
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        os.rmdir(work)


if __name__ == "__main__":
    main()
