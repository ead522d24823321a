#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Draws the throughput of XMLreader and its peers per input shape as an SVG, from compare.py.

With --build, runs compare.py twice with --json: the tree readers (XMLreaderTest, pugixml,
tinyxml2, libxml2) and the stream readers (XMLreaderEvents, expat, with --stream), each program
alone in pinned blocks (--runs 0 --block N), then draws both; --save-json keeps their figures.
With --from, draws figures saved before (compare.py --json files) without measuring anything.

    bench/plot.py --build build-bench --data /dev/shm/xd --save-json docs/performance.json \\
        -o docs/performance.svg
    bench/plot.py --from docs/performance.json -o docs/performance.svg

The bars are the median time of each block, as MiB/s of the input, on a log scale; a program
that rejects a file (tinyxml2 and libxml2 limit the nesting depth) has a mark instead of a bar.
The same figures go to standard output as a Markdown table (MiB/s), compare.py's tables and
progress to standard error.
Needs matplotlib (Debian: python3-matplotlib).
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True

# The files of the picture: the standard set and two of the element-table shapes.
FILES = ["contacts-1MiB.xml", "contacts-16MiB.xml", "contacts-128MiB.xml", "deep-1000000.xml",
         "wide-3000000.xml", "fields200-32MiB.xml", "distinct-32MiB.xml"]
TREE_PROGRAMS = ["XMLreaderTest", "pugixml", "tinyxml2", "libxml2"]
STREAM_PROGRAMS = ["XMLreaderEvents", "expat"]
# Program, legend and colour, in the order of the bars: this project's first, in blues.
SERIES = [
    ("XMLreaderTest", "XMLreaderTest (XMLRdr: a tree)", "#08519c"),
    ("XMLreaderEvents", "XMLreaderEvents (XMLStream: events)", "#6baed6"),
    ("pugixml", "pugixml (a tree)", "#e6550d"),
    ("tinyxml2", "tinyxml2 (a tree)", "#fdae6b"),
    ("libxml2", "libxml2 (a tree, xmlReadFile)", "#31a354"),
    ("expat", "expat (callbacks)", "#a1d99b"),
]


def measure(oArgs, sJsonDir):
    """Runs compare.py for the tree and the stream programs; returns the paths of their JSON."""
    sCompare = os.path.join(os.path.dirname(os.path.abspath(__file__)), "compare.py")
    vPaths = []
    for sKind, vPrograms, vExtra in (("tree", TREE_PROGRAMS, []), ("stream", STREAM_PROGRAMS, ["--stream"])):
        sJson = os.path.join(sJsonDir, sKind + ".json")
        vCommand = [sys.executable, sCompare, "--build", oArgs.build, "--runs", "0", "--block", str(oArgs.block),
                    "--programs"] + vPrograms + ["--files"] + oArgs.files + ["--json", sJson] + vExtra
        if oArgs.data:
            vCommand += ["--data", oArgs.data]
        if oArgs.core is not None:
            vCommand += ["--core", str(oArgs.core)]
        print("running: " + " ".join(vCommand), file=sys.stderr, flush=True)
        # The tables go to standard error, beside compare.py's progress.
        if subprocess.run(vCommand, stdout=sys.stderr).returncode != 0:
            sys.exit("plot.py: compare.py failed")
        vPaths.append(sJson)
    return vPaths


def load(vPaths):
    """The runs' figures: {file: {program: MiB/s, or a string for a rejected file}}, the files in
    order, and the runs themselves."""
    dFigures = {}
    vFiles = []
    vRuns = []
    for sPath in vPaths:
        with open(sPath) as oIn:
            oData = json.load(oIn)
        for oRun in oData if isinstance(oData, list) else [oData]:
            vRuns.append(oRun)
            for oFile in oRun["files"]:
                if oFile["problems"]:
                    sys.exit("plot.py: %s: %s was not timed: %s" % (sPath, oFile["file"], oFile["problems"][0]))
                if oFile["file"] not in dFigures:
                    dFigures[oFile["file"]] = {}
                    vFiles.append(oFile["file"])
                dPrograms = oFile["blocks"] or oFile["rounds"]
                for sProgram, oFigures in dPrograms.items():
                    dFigures[oFile["file"]].setdefault(sProgram, oFigures["mib_per_s"])
                for sProgram, sReason in oFile["rejected"].items():
                    dFigures[oFile["file"]].setdefault(sProgram, "rejected")
    return dFigures, vFiles, vRuns


def present_series(dFigures, vFiles):
    """The SERIES that have a figure or a rejection for any of the files."""
    return [s for s in SERIES if any(s[0] in dFigures[f] for f in vFiles)]


def figure(fMibPerS):
    return "%.0f" % fMibPerS if fMibPerS >= 10 else "%.1f" % fMibPerS


def method_line(vRuns):
    vBlocks = sorted({o["block"] for o in vRuns if o["block"]})
    if vBlocks:
        sBlock = " or ".join(str(i) for i in vBlocks)
        return "each program alone, %s run%s in a row after an untimed one, pinned to one CPU; median" % (
            sBlock, "" if vBlocks == [1] else "s")
    return "median of %s rounds" % " or ".join(str(i) for i in sorted({o["runs"] for o in vRuns}))


def draw(dFigures, vFiles, vRuns, sOut):
    import matplotlib
    matplotlib.use("Agg")  # no display; savefig writes SVG (or PNG) by the name
    import matplotlib.pyplot as plt

    # Text stays text in the SVG, and the same figures give the same file.
    matplotlib.rcParams.update({"svg.fonttype": "none", "svg.hashsalt": "XMLreader", "font.size": 9})
    vSeries = present_series(dFigures, vFiles)
    fWidth = 0.8 / len(vSeries)
    oFigure, oAxes = plt.subplots(figsize=(10, 4.8))
    vNumbers = [v for f in vFiles for v in dFigures[f].values() if not isinstance(v, str)]
    fFloor = min(vNumbers) / 2
    for iSeries, (sProgram, sLabel, sColour) in enumerate(vSeries):
        vX, vY = [], []
        for iFile, sFile in enumerate(vFiles):
            fX = iFile - 0.4 + fWidth * (iSeries + 0.5)
            oValue = dFigures[sFile].get(sProgram)
            if isinstance(oValue, str):
                oAxes.text(fX, fFloor * 1.15, "rejected", rotation=90, ha="center", va="bottom", fontsize=7,
                           color="#555555")
            elif oValue is not None:
                vX.append(fX)
                vY.append(oValue)
        oAxes.bar(vX, vY, fWidth * 0.92, label=sLabel, color=sColour, edgecolor="white", linewidth=0.3)
        for fX, fY in zip(vX, vY):
            oAxes.text(fX, fY * 1.04, figure(fY), ha="center", va="bottom", fontsize=5.5, color="#333333")
    oAxes.set_yscale("log")
    oAxes.set_ylim(bottom=fFloor)
    oAxes.set_ylim(top=max(vNumbers) * 1.6)
    oAxes.yaxis.set_major_locator(matplotlib.ticker.LogLocator(base=10, subs=(1.0, 2.0, 5.0)))
    oAxes.yaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, _: "%g" % v))
    oAxes.yaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
    oAxes.set_ylabel("throughput, MiB/s of the input (log scale; higher is better)")
    oAxes.set_xlabel("input file (as named in the tables of docs/performance.md)")
    oAxes.set_xticks(range(len(vFiles)))
    oAxes.set_xticklabels([f[:-4] if f.endswith(".xml") else f for f in vFiles])
    oAxes.grid(axis="y", which="both", color="#dddddd", linewidth=0.5)
    oAxes.set_axisbelow(True)
    oAxes.legend(ncol=3, fontsize=8, loc="upper center", bbox_to_anchor=(0.5, -0.14), frameon=False)
    oAxes.set_title("Reading a file and listing its records' phones: the whole process, start to exit", fontsize=10)
    vMachine = [s[2:] for s in vRuns[0]["header"] if s.startswith("- machine:")]
    oFigure.text(0.01, 0.005, "%s; one measurement, noisy shared machine. %s"
                 % (method_line(vRuns), vMachine[0] if vMachine else ""), fontsize=6.5, color="#555555")
    oFigure.tight_layout(rect=(0, 0.02, 1, 1))
    oFigure.savefig(sOut, metadata={"Date": None, "Creator": None})
    print("wrote " + sOut, file=sys.stderr)


def print_table(dFigures, vFiles):
    """The figures of the picture as a Markdown table, on standard output."""
    vSeries = present_series(dFigures, vFiles)
    print("| input | " + " | ".join(s[0] for s in vSeries) + " |")
    print("|---|" + "---:|" * len(vSeries))
    for sFile in vFiles:
        vCells = []
        for sProgram, _, _ in vSeries:
            oValue = dFigures[sFile].get(sProgram)
            vCells.append(oValue if isinstance(oValue, str) else "" if oValue is None else figure(oValue))
        print("| %s | %s |" % (sFile, " | ".join(vCells)))


def main(vArgs):
    oParser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    oSource = oParser.add_mutually_exclusive_group(required=True)
    oSource.add_argument("--build", help="measure with the programs of this build (see compare.py)")
    oSource.add_argument("--from", dest="sources", nargs="+", metavar="JSON",
                         help="draw figures saved before: compare.py --json files, or plot.py --save-json")
    oParser.add_argument("--data", help="where the input files are (compare.py --data)")
    oParser.add_argument("--files", nargs="+", default=FILES, metavar="NAME",
                         help="the files to measure (default: %s)" % " ".join(FILES))
    oParser.add_argument("--block", type=int, default=3, metavar="N",
                         help="timed runs of each program on each file (default: 3)")
    oParser.add_argument("--core", type=int, metavar="CPU", help="the CPU of the runs (compare.py --core)")
    oParser.add_argument("--save-json", metavar="FILE", help="with --build, keep the figures in FILE")
    oParser.add_argument("-o", "--output", default="performance.svg", help="the SVG (default: performance.svg)")
    oArgs = oParser.parse_args(vArgs)
    if oArgs.block < 1:
        oParser.error("--block must be at least 1")
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        sys.exit("plot.py: matplotlib is missing (Debian: apt-get install python3-matplotlib)")

    if oArgs.sources:
        dFigures, vFiles, vRuns = load(oArgs.sources)
    else:
        with tempfile.TemporaryDirectory(prefix="xmlreader-plot-") as sDir:
            vPaths = measure(oArgs, sDir)
            dFigures, vFiles, vRuns = load(vPaths)
        if oArgs.save_json:
            with open(oArgs.save_json, "w") as oOut:
                json.dump(vRuns, oOut, indent=1)
                oOut.write("\n")
    draw(dFigures, vFiles, vRuns, oArgs.output)
    print_table(dFigures, vFiles)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
