#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times XMLreaderTest against general XML libraries and line counters on the same files.

For each file, each program runs in a temporary directory where plim.xml links to the file,
once untimed (warm cache; its output is checked). Then come --runs rounds. Each round takes the
files in a shuffled order and runs every program once on each, in a shuffled order (the round's
number is the seed): every file is timed over the same stretch of time, since a virtual machine's
speed drifts from minute to minute, and each program mostly after others on the same file, since
a program that follows one that freed a lot of memory pays more for its own. Each run's wall time
and peak RSS come from bench/runstat;
its standard output goes to /dev/null. The tables (Markdown) go to standard output, progress and
errors to standard error. When two files of the same shape were compared, a last table shows how
the driver's time and memory grow with the file.

Programs: XMLreaderTest (the driver, the reference), with --baseline the driver of a second build
("XMLreaderTest (baseline)", e.g. the code before a change, timed in the same rounds, right before
or after the driver),
peer_pugixml, peer_tinyxml2 and peer_libxml2 (when built), `wc -l` and linescan (line counting: the
floor).
With --stream: XMLreaderTest, the XMLStream programs XMLreaderEvents (stream_events: events
only) and XMLreaderRecords (stream_records: one record's tree at a time), peer_expat and
peer_pugixml (when built) and linescan. --programs keeps some of them; without the driver, the
first program that lists is the reference. The
listing of every XML program, i.e. the driver's child lines without its header and final report,
must be identical (the baseline's node count too); the two line counts must agree. A difference, a crash or a failed read fails the run (status 1). A peer that rejects
a document (status 2, such as tinyxml2's nesting limit) is shown as rejected and not timed.

--block N then runs each program alone on each file, N times in a row after one untimed run,
pinned to one CPU with taskset, and adds a table of the fastest and median times: on a machine
where a program that frees gigabytes slows the page faults of the next one, the rounds show the
programs side by side and the blocks each one on its own. --pin runs the rounds on that CPU
too, for before/after ratios that spread less.

Missing standard files (or, with --tables, the element-table shapes) are written first with
gen.py into --data (default BUILD/bench-data).

--json FILE also writes the figures to FILE as JSON, for bench/plot.py and other scripts; the
tables on standard output stay as they are.
"""

import argparse
import json
import os
import platform
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen  # noqa: E402

REJECTED = 2  # the peers' status for a document their library will not load
DRIVER_OUTPUT = re.compile(
    rb"Starting\.\.\.\.\nFle opened successfuly\nNumber of Node objects (\d+)\n(.*)\nAll Node Objects deleted",
    re.S)
PEER_PACKAGES = ["libpugixml-dev", "libtinyxml2-dev", "libxml2-dev", "libexpat1-dev"]


class Failure(Exception):
    pass


class Program:
    def __init__(self, sName, vArgv, sKind):
        self.sName = sName
        self.vArgv = vArgv
        self.sKind = sKind  # "driver", "baseline", "peer" (any program printing the listing alone) or "lines"


def note(sText):
    print(sText, file=sys.stderr, flush=True)


BASELINE = "XMLreaderTest (baseline)"


STREAM_PROGRAMS = [("XMLreaderEvents", "stream_events"), ("XMLreaderRecords", "stream_records")]


def find_programs(sBuild, sBaseline=None, bStream=False, vKeep=None):
    """The runner and the programs of the comparison, in the order of the tables, and the names of
    the peers that were not built. vKeep, when given, names the programs to keep."""
    sDriver = os.path.join(sBuild, "XMLreaderTest")
    sRunstat = os.path.join(sBuild, "bench", "runstat")
    sLinescan = os.path.join(sBuild, "bench", "linescan")
    vStream = [(sName, os.path.join(sBuild, "bench", sFile)) for sName, sFile in STREAM_PROGRAMS] if bStream else []
    for sPath in [sDriver, sRunstat, sLinescan] + [sPath for _, sPath in vStream]:
        if not os.access(sPath, os.X_OK):
            raise Failure("%s is missing: configure with -DXMLREADER_BUILD_BENCHMARKS=ON and run "
                          "cmake --build %s --target XMLreaderBenchTools" % (sPath, sBuild))
    vPrograms = [Program("XMLreaderTest", [sDriver], "driver")]
    if sBaseline:
        sBaselineDriver = os.path.join(sBaseline, "XMLreaderTest")
        if not os.access(sBaselineDriver, os.X_OK):
            raise Failure("%s is missing: build the driver there (cmake --build %s --target XMLreaderTest)"
                          % (sBaselineDriver, sBaseline))
        if os.path.samefile(sBaselineDriver, sDriver):
            raise Failure("--baseline names the same driver as --build")
        vPrograms.append(Program(BASELINE, [sBaselineDriver], "baseline"))
    vPrograms += [Program(sName, [sPath], "peer") for sName, sPath in vStream]
    vMissing = []
    vPeers = (("peer_expat", "expat"), ("peer_pugixml", "pugixml")) if bStream else \
        (("peer_pugixml", "pugixml"), ("peer_tinyxml2", "tinyxml2"), ("peer_libxml2", "libxml2"))
    for sPeer, sName in vPeers:
        sPath = os.path.join(sBuild, "bench", sPeer)
        if os.access(sPath, os.X_OK):
            vPrograms.append(Program(sName, [sPath], "peer"))
        elif vKeep is None or sName in vKeep:
            vMissing.append(sName)
    if not bStream:
        vPrograms.append(Program("wc -l", ["wc", "-l", "plim.xml"], "lines"))
    vPrograms.append(Program("linescan", [sLinescan], "lines"))
    if vKeep is not None:
        vKnown = [o.sName for o in vPrograms] + vMissing
        vUnknown = [s for s in vKeep if s not in vKnown]
        if vUnknown:
            raise Failure("--programs: no program %s here; there are %s"
                          % (", ".join(vUnknown), ", ".join(vKnown)))
        if sBaseline and "XMLreaderTest" not in vKeep:
            raise Failure("--baseline needs XMLreaderTest among --programs")
        vPrograms = [o for o in vPrograms if o.sName in vKeep or o.sKind == "baseline"]
    return sRunstat, vPrograms, vMissing


def install_peers(sBuild):
    if os.geteuid() != 0:
        raise Failure("--install-peers needs root for apt-get")
    vNeed = [s for s in PEER_PACKAGES
             if subprocess.run(["dpkg", "-s", s], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode]
    dEnv = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    if vNeed:
        note("installing " + " ".join(vNeed))
        subprocess.run(["apt-get", "update", "-qq"], check=True, env=dEnv)
        subprocess.run(["apt-get", "install", "-y", "-qq"] + vNeed, check=True, env=dEnv)
    # The peers are found at configure time.
    subprocess.run(["cmake", sBuild], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", sBuild, "--target", "XMLreaderBenchTools"], check=True,
                   stdout=subprocess.DEVNULL)


def run_once(sRunstat, oProgram, sDir, sOut, vPrefix=()):
    """Runs a program in sDir, through vPrefix (such as taskset) if given; returns (seconds, peak
    KiB, status, standard error)."""
    sReport = os.path.join(sDir, "runstat.txt")
    sErr = os.path.join(sDir, "stderr.txt")
    with open(sOut, "wb") as oOut, open(sErr, "wb") as oErr:
        iRunstat = subprocess.run(list(vPrefix) + [sRunstat, sReport] + oProgram.vArgv, cwd=sDir, stdout=oOut,
                                  stderr=oErr).returncode
    with open(sErr, "rb") as oErr:
        sErrText = oErr.read().decode(errors="replace")
    if iRunstat != 0:
        raise Failure("runstat failed on %s: %s" % (oProgram.sName, sErrText.strip()))
    with open(sReport) as oReport:
        sSeconds, sKib, sStatus = oReport.read().split()
    return float(sSeconds), int(sKib), int(sStatus), sErrText


def first_difference(sPathA, sPathB):
    with open(sPathA, "rb") as oA, open(sPathB, "rb") as oB:
        iLine = 0
        while True:
            iLine += 1
            sA, sB = oA.readline(), oB.readline()
            if sA != sB:
                return iLine, sA, sB
            if not sA:
                return None


def same_file(sPathA, sPathB):
    if os.path.getsize(sPathA) != os.path.getsize(sPathB):
        return False
    with open(sPathA, "rb") as oA, open(sPathB, "rb") as oB:
        while True:
            sA = oA.read(1 << 20)
            if sA != oB.read(1 << 20):
                return False
            if not sA:
                return True


def check_outputs(sDir, vPrograms, dWarm, sName):
    """Checks the warm-up outputs; returns (programs to time, facts, rejections, problems).
    The listing the others must match is the driver's, or without it the first peer's that read
    the file; dFacts["reference"] names its program."""
    dFacts = {}
    dRejected = {}
    vProblems = []
    sListing = os.path.join(sDir, "listing-driver.txt")
    bDriver = any(o.sKind == "driver" for o in vPrograms)
    for oProgram in vPrograms:
        _, _, iStatus, sErr = dWarm[oProgram.sName]
        sOut = os.path.join(sDir, "out-%d.txt" % vPrograms.index(oProgram))
        if oProgram.sKind == "peer" and iStatus == REJECTED:
            sReason = (sErr.strip().splitlines() or ["status 2"])[0]
            dRejected[oProgram.sName] = sReason.split(": ", 1)[-1]  # without the program's name
            continue
        if iStatus != 0:
            vProblems.append("%s ended with status %d on %s: %s" % (oProgram.sName, iStatus, sName, sErr.strip()))
            continue
        if oProgram.sKind in ("driver", "baseline"):
            with open(sOut, "rb") as oOut:
                sText = oOut.read()
            oMatch = DRIVER_OUTPUT.fullmatch(sText)
            if oMatch is None or sErr:
                vProblems.append("%s did not read %s; its output began %r%s"
                                 % (oProgram.sName, sName, sText[:80],
                                    ", standard error: " + sErr.strip() if sErr else ""))
                continue
            if oProgram.sKind == "driver":
                dFacts["nodes"] = int(oMatch.group(1))
                dFacts["children"] = oMatch.group(2).count(b"\n")
                dFacts["reference"] = oProgram.sName
                with open(sListing, "wb") as oListing:
                    oListing.write(oMatch.group(2))
                continue
            if "nodes" not in dFacts:
                continue  # the driver's failure is reported already
            if int(oMatch.group(1)) != dFacts["nodes"]:
                vProblems.append("%s counts %s nodes in %s, XMLreaderTest %d"
                                 % (oProgram.sName, oMatch.group(1).decode(), sName, dFacts["nodes"]))
            with open(sOut, "wb") as oOut:
                oOut.write(oMatch.group(2))  # its listing alone, compared below like a peer's
        if oProgram.sKind in ("peer", "baseline"):
            if not bDriver and "reference" not in dFacts:
                shutil.copyfile(sOut, sListing)
                dFacts["reference"] = oProgram.sName
                with open(sListing, "rb") as oListing:
                    dFacts["children"] = oListing.read().count(b"\n")
                continue
            if not os.path.exists(sListing):
                continue  # the driver's failure is reported already
            if not same_file(sListing, sOut):
                oDiff = first_difference(sListing, sOut)
                sReference = dFacts["reference"]
                vProblems.append("the listing of %s differs from %s's on %s, line %d:\n"
                                 "  %s: %r\n  %s: %r" % (oProgram.sName, sReference, sName, oDiff[0],
                                                          sReference, oDiff[1], oProgram.sName, oDiff[2]))
        else:
            with open(sOut, "rb") as oOut:
                vWords = oOut.read().split()
            iLines = int(vWords[0]) if vWords and vWords[0].isdigit() else -1
            if dFacts.setdefault("lines", iLines) != iLines:
                vProblems.append("line counts differ on %s: %d and %d (%s)" % (sName, dFacts["lines"], iLines,
                                                                               oProgram.sName))
    vTimed = [o for o in vPrograms if o.sName not in dRejected]
    if "reference" not in dFacts and vTimed:
        dFacts["reference"] = vTimed[0].sName  # line counters alone
    return vTimed, dFacts, dRejected, vProblems


class FileRun:
    """One file: its directory with plim.xml, the programs that time it and their runs."""

    def __init__(self, sPath):
        self.sName = os.path.basename(sPath)
        self.iBytes = os.path.getsize(sPath)
        self.sDir = tempfile.mkdtemp(prefix="xmlreader-compare-")
        os.symlink(os.path.abspath(sPath), os.path.join(self.sDir, "plim.xml"))
        self.dFacts = {}
        self.dRejected = {}
        self.vProblems = []
        self.vTimed = []
        self.dRuns = {}
        self.dBlocks = {}

    def warm_up(self, sRunstat, vPrograms):
        note("%s: warm-up and output check" % self.sName)
        dWarm = {}
        for i, oProgram in enumerate(vPrograms):
            dWarm[oProgram.sName] = run_once(sRunstat, oProgram, self.sDir, os.path.join(self.sDir, "out-%d.txt" % i))
        self.vTimed, self.dFacts, self.dRejected, self.vProblems = check_outputs(self.sDir, vPrograms, dWarm,
                                                                                  self.sName)
        self.dRuns = {o.sName: [] for o in self.vTimed}

    def medians(self):
        if self.vProblems or not any(self.dRuns.values()):
            return None
        return {sProgram: (statistics.median(f for f, _ in vRuns), statistics.median(k for _, k in vRuns))
                for sProgram, vRuns in self.dRuns.items()}

    def run_blocks(self, sRunstat, iBlock, iCore):
        """Each program alone, pinned to iCore: one untimed run, so that every timed one follows a
        run of the same program, then iBlock timed runs in a row."""
        vPrefix = ["taskset", "-c", str(iCore)]
        for oProgram in self.vTimed:
            note("%s: a block of %s" % (self.sName, oProgram.sName))
            vRuns = []
            for iRun in range(iBlock + 1):
                if self.vProblems:
                    return
                fSeconds, iKib, iStatus, sErr = run_once(sRunstat, oProgram, self.sDir, os.devnull, vPrefix)
                if iStatus != 0:
                    self.vProblems.append("%s ended with status %d on %s in its block: %s"
                                          % (oProgram.sName, iStatus, self.sName, sErr.strip()))
                elif iRun > 0:
                    vRuns.append((fSeconds, iKib))
            self.dBlocks[oProgram.sName] = vRuns

    def block_figures(self):
        """Per program: (fastest seconds, median seconds, median peak KiB), or None."""
        if self.vProblems or not self.dBlocks:
            return None
        return {sProgram: (min(f for f, _ in vRuns), statistics.median(f for f, _ in vRuns),
                           statistics.median(k for _, k in vRuns))
                for sProgram, vRuns in self.dBlocks.items()}

    def result(self):
        return (self.sName, self.iBytes, self.dFacts, self.medians(), self.dRejected, self.vProblems,
                self.block_figures(), self.dRuns)


def round_order(vTimed, oRandom):
    """The programs of one file in a shuffled order. The driver and its baseline run back to back,
    in an order of their own drawn each round: what ran before (a peer that freed hundreds of MiB)
    changes a run's time, and so both meet the same, and each comes first as often as the other."""
    vDrivers = [o for o in vTimed if o.sKind in ("driver", "baseline")]
    if len(vDrivers) < 2:
        return oRandom.sample(vTimed, len(vTimed))
    vUnits = [vDrivers] + [[o] for o in vTimed if o not in vDrivers]
    vOrder = []
    for vUnit in oRandom.sample(vUnits, len(vUnits)):
        vOrder += oRandom.sample(vUnit, len(vUnit))
    return vOrder


def compare_files(vPaths, sRunstat, vPrograms, iRuns, iBlock=0, iCore=0, bPinRounds=False):
    """Times every program on every file in iRuns rounds (pinned to CPU iCore with bPinRounds),
    then in blocks of iBlock runs (if any) pinned to CPU iCore; returns one FileRun per file."""
    vRoundPrefix = ["taskset", "-c", str(iCore)] if bPinRounds else []
    vFiles = []
    try:
        for sPath in vPaths:
            vFiles.append(FileRun(sPath))
            vFiles[-1].warm_up(sRunstat, vPrograms)
        for iRun in range(iRuns):
            note("run %d of %d" % (iRun + 1, iRuns))
            oRandom = random.Random(iRun)
            vOrder = []
            for oFile in oRandom.sample(vFiles, len(vFiles)):
                vOrder += [(oFile, oProgram) for oProgram in round_order(oFile.vTimed, oRandom)]
            for oFile, oProgram in vOrder:
                if oFile.vProblems:
                    continue
                fSeconds, iKib, iStatus, sErr = run_once(sRunstat, oProgram, oFile.sDir, os.devnull, vRoundPrefix)
                if iStatus != 0:
                    oFile.vProblems.append("%s ended with status %d on %s in run %d: %s"
                                           % (oProgram.sName, iStatus, oFile.sName, iRun + 1, sErr.strip()))
                    continue
                oFile.dRuns[oProgram.sName].append((fSeconds, iKib))
        if iBlock > 0:
            for oFile in vFiles:
                oFile.run_blocks(sRunstat, iBlock, iCore)
        return vFiles
    finally:
        for oFile in vFiles:
            shutil.rmtree(oFile.sDir, ignore_errors=True)


def reference(vPrograms):
    """The program the ratios are to: the driver, else the first that lists, else the first."""
    for sKind in ("driver", "peer"):
        for oProgram in vPrograms:
            if oProgram.sKind == sKind:
                return oProgram.sName
    return vPrograms[0].sName


def ratio_label(sReference):
    return "driver" if sReference == "XMLreaderTest" else sReference


def print_rows(vRows, sReference, dFigures, dRejected, vPrograms, iBytes, bFastest):
    """The rows of one table; dFigures holds (median seconds, median KiB) per program, or with
    bFastest (fastest seconds, median seconds, median KiB)."""
    sLabel = ratio_label(sReference)
    vRows.append("| program |%s median ms | MiB/s | peak RSS MiB | time / %s | memory / %s |"
                 % (" fastest ms |" if bFastest else "", sLabel, sLabel))
    vRows.append("|---|%s---:|---:|---:|---:|---:|" % ("---:|" if bFastest else ""))
    fBaseTime, iBaseKib = dFigures[sReference][-2:]
    for oProgram in vPrograms:
        if oProgram.sName in dRejected:
            vRows.append("| %s | rejected: %s |%s" % (oProgram.sName, dRejected[oProgram.sName].replace("|", "/"),
                                                   " |" * (5 if bFastest else 4)))
            continue
        if oProgram.sName not in dFigures:
            continue
        vFigures = dFigures[oProgram.sName]
        fSeconds, iKib = vFigures[-2:]
        sFastest = " %.1f |" % (vFigures[0] * 1e3) if bFastest else ""
        vRows.append("| %s |%s %.1f | %.0f | %.1f | %.2f | %.2f |" % (
            oProgram.sName, sFastest, fSeconds * 1e3, iBytes / 1048576 / fSeconds if fSeconds > 0 else float("inf"),
            iKib / 1024, fSeconds / fBaseTime, iKib / iBaseKib))


def print_table(oResult, vPrograms, iRuns, iBlock=0, iCore=0):
    sName, iBytes, dFacts, dMedians, dRejected, vProblems, dBlocks, dRuns = oResult
    print("## %s\n" % sName)
    vFacts = ["%s bytes" % format(iBytes, ","), "%s lines" % format(dFacts.get("lines", 0), ",")]
    if "nodes" in dFacts:
        vFacts.append("%s nodes, %s children of the root" % (format(dFacts["nodes"], ","),
                                                             format(dFacts["children"], ",")))
    elif "children" in dFacts:
        vFacts.append("%s children of the root" % format(dFacts["children"], ","))
    print(", ".join(vFacts) + ("; median of %d runs.\n" % iRuns if iRuns else ".\n"))
    if vProblems:
        print("**Not timed:** %d problem(s), listed on standard error.\n" % len(vProblems))
        return
    vRows = []
    sReference = dFacts["reference"]
    if dMedians is not None:
        print_rows(vRows, sReference, dMedians, dRejected, vPrograms, iBytes, False)
        vRows.append("")
        vPairs = list(zip(dRuns.get("XMLreaderTest", []), dRuns.get("XMLreaderTest (baseline)", [])))
        if vPairs:
            # Each round ran both drivers back to back, so their ratio in a round is free of the
            # drift between rounds.
            vRatios = sorted(fNew / fOld for (fNew, _), (fOld, _) in vPairs)
            vQuartiles = statistics.quantiles(vRatios, n=4) if len(vRatios) > 1 else vRatios * 3
            vRows.append("Time of XMLreaderTest over its baseline, per round: median %.3f, quartiles %.3f to "
                         "%.3f, range %.3f to %.3f, %d rounds.\n" % (statistics.median(vRatios), vQuartiles[0],
                                                                      vQuartiles[2], vRatios[0], vRatios[-1],
                                                                      len(vRatios)))
    if dBlocks is not None:
        vRows.append("Each program alone: %d run%s in a row after an untimed one, on CPU %d (taskset); fastest "
                     "and median time, median peak RSS.\n" % (iBlock, "s" if iBlock > 1 else "", iCore))
        print_rows(vRows, sReference, dBlocks, dRejected, vPrograms, iBytes, True)
        vRows.append("")
    print("\n".join(vRows))


def print_growth(vResults, sReference):
    """For files of one shape (the name up to its first '-'), the reference's growth from each to the next larger."""
    dShapes = {}
    for oResult in vResults:
        sName, iBytes, _, dMedians, _, _, _, _ = oResult
        if dMedians is not None and sReference in dMedians:
            dShapes.setdefault(sName.split("-", 1)[0], []).append((iBytes, sName, dMedians[sReference]))
    vRows = []
    for vFiles in dShapes.values():
        vFiles.sort()
        for (iSmall, sSmall, oSmall), (iLarge, sLarge, oLarge) in zip(vFiles, vFiles[1:]):
            vRows.append("| %s to %s | %.2f | %.2f | %.2f |" % (
                sSmall, sLarge, iLarge / iSmall, oLarge[0] / oSmall[0], oLarge[1] / oSmall[1]))
    if not vRows:
        return
    print("## Growth of %s with the file\n" % sReference)
    print("| files | bytes ratio | time ratio | memory ratio |")
    print("|---|---:|---:|---:|")
    for sRow in vRows:
        print(sRow)
    print()


def json_figures(dFigures, iBytes, bFastest):
    """One table's figures per program, in seconds, KiB and MiB/s (of the median time)."""
    dOut = {}
    for sProgram, vFigures in (dFigures or {}).items():
        fSeconds, iKib = vFigures[-2:]
        dProgram = {"median_s": fSeconds, "peak_kib": iKib,
                    "mib_per_s": iBytes / 1048576 / fSeconds if fSeconds > 0 else None}
        if bFastest:
            dProgram["fastest_s"] = vFigures[0]
        dOut[sProgram] = dProgram
    return dOut


def write_json(sPath, vHeader, oArgs, iCore, vPrograms, vResults):
    """The figures of the run, as the tables show them, for scripts (bench/plot.py)."""
    vFiles = []
    for sName, iBytes, dFacts, dMedians, dRejected, vProblems, dBlocks, _ in vResults:
        vFiles.append({"file": sName, "bytes": iBytes, "facts": dFacts, "rejected": dRejected,
                       "problems": vProblems, "rounds": json_figures(dMedians, iBytes, False),
                       "blocks": json_figures(dBlocks, iBytes, True)})
    dRun = {"header": vHeader, "stream": oArgs.stream, "runs": oArgs.runs, "block": oArgs.block,
            "pin": oArgs.pin, "core": iCore if (oArgs.block or oArgs.pin) else None,
            "programs": [o.sName for o in vPrograms], "files": vFiles}
    with open(sPath, "w") as oOut:
        json.dump(dRun, oOut, indent=1)
        oOut.write("\n")


def build_line(sLabel, sBuild):
    dCache = {}
    try:
        with open(os.path.join(sBuild, "CMakeCache.txt")) as oCache:
            for sLine in oCache:
                oMatch = re.match(r"(CMAKE_BUILD_TYPE|CMAKE_HOME_DIRECTORY|CMAKE_CXX_COMPILER):\w+=(.*)", sLine)
                if oMatch:
                    dCache[oMatch.group(1)] = oMatch.group(2).strip()
    except OSError:
        pass
    sBuildLine = "- %s: %s (%s, %s)" % (sLabel, sBuild, dCache.get("CMAKE_BUILD_TYPE") or "no build type",
                                        os.path.basename(dCache.get("CMAKE_CXX_COMPILER", "?")))
    sSource = dCache.get("CMAKE_HOME_DIRECTORY")
    if sSource and shutil.which("git"):
        oRev = subprocess.run(["git", "-C", sSource, "rev-parse", "--short", "HEAD"], capture_output=True, text=True)
        if oRev.returncode == 0:
            oDirty = subprocess.run(["git", "-C", sSource, "status", "--porcelain", "--untracked-files=no"],
                                    capture_output=True, text=True)
            sBuildLine += ", source %s at %s%s" % (sSource, oRev.stdout.strip(),
                                                   " with local changes" if oDirty.stdout.strip() else "")
    return sBuildLine


def machine_lines(sBuild, sBaseline=None):
    sModel = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as oInfo:
            for sLine in oInfo:
                if sLine.startswith("model name"):
                    sModel = sLine.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    iCpus = len(os.sched_getaffinity(0))
    vLines = ["- machine: %d CPUs (nproc), %s, %s %s, load average %s" % (
        iCpus, sModel, platform.system(), platform.release(), " ".join("%.1f" % f for f in os.getloadavg()))]
    vLines.append(build_line("build", sBuild))
    if sBaseline:
        vLines.append(build_line("baseline", sBaseline))
    return vLines


def main(vArgs):
    oParser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    oParser.add_argument("--build", default="build", help="the CMake build directory (default: build)")
    oParser.add_argument("--baseline", metavar="BUILD",
                         help="a second build directory whose XMLreaderTest runs in the same rounds, "
                              "shown as \"%s\"" % BASELINE)
    oParser.add_argument("--data", help="where the input files are (default: BUILD/bench-data)")
    oParser.add_argument("--runs", type=int, default=5, help="timed runs per program and file (default: 5)")
    oParser.add_argument("--files", nargs="+", metavar="NAME",
                         help="gen.py names (written when missing) or paths to existing files; "
                              "default: " + " ".join(gen.STANDARD_SET))
    oParser.add_argument("--tables", action="store_true",
                         help="the element-table shapes instead of the standard set: " + " ".join(gen.TABLE_SET))
    oParser.add_argument("--stream", action="store_true",
                         help="the streaming comparison: XMLreaderTest, XMLreaderEvents, XMLreaderRecords, expat, "
                              "pugixml and linescan")
    oParser.add_argument("--programs", nargs="+", metavar="NAME",
                         help="time only these programs (by their names in the table, such as XMLreaderEvents or "
                              "\"wc -l\")")
    oParser.add_argument("--block", type=int, default=0, metavar="N",
                         help="after the rounds, run each program alone N times in a row (after one untimed run), "
                              "pinned to one CPU, and add a table of the fastest and median times")
    oParser.add_argument("--core", type=int, metavar="CPU",
                         help="the CPU of the blocks (default: the last one this process may use)")
    oParser.add_argument("--pin", action="store_true",
                         help="run the rounds pinned to that CPU too: on a noisy machine the per-round ratios "
                              "of the driver and its baseline then spread far less")
    oParser.add_argument("--json", metavar="FILE",
                         help="also write the figures to FILE as JSON (for bench/plot.py)")
    oParser.add_argument("--install-peers", action="store_true",
                         help="apt-get install %s when missing (as root), then reconfigure and build"
                              % ", ".join(PEER_PACKAGES))
    oArgs = oParser.parse_args(vArgs)
    if oArgs.runs < 0 or (oArgs.runs == 0 and oArgs.block < 1):
        oParser.error("--runs must be at least 1 (0 only with --block)")
    if oArgs.block < 0:
        oParser.error("--block must not be negative")
    iCore = oArgs.core if oArgs.core is not None else max(os.sched_getaffinity(0))
    bPinned = oArgs.block or oArgs.pin
    if bPinned and iCore not in os.sched_getaffinity(0):
        oParser.error("--core: CPU %d is not one this process may use" % iCore)
    if bPinned and not shutil.which("taskset"):
        oParser.error("--block and --pin need taskset (util-linux)")
    sBuild = os.path.abspath(oArgs.build)
    sData = os.path.abspath(oArgs.data or os.path.join(sBuild, "bench-data"))
    sBaseline = os.path.abspath(oArgs.baseline) if oArgs.baseline else None

    try:
        if oArgs.install_peers:
            install_peers(sBuild)
        sRunstat, vPrograms, vMissing = find_programs(sBuild, sBaseline, oArgs.stream, oArgs.programs)
        if not vPrograms:
            raise Failure("no program to time")
        sReference = reference(vPrograms)
        vPaths = []
        for sName in oArgs.files or (gen.TABLE_SET if oArgs.tables else gen.STANDARD_SET):
            if os.sep in sName:
                if not os.path.isfile(sName):
                    raise Failure("no file %s" % sName)
                vPaths.append(sName)
                continue
            if not os.path.isfile(os.path.join(sData, sName)):
                note("writing %s" % os.path.join(sData, sName))
                gen.ensure_set(sData, [sName])
            vPaths.append(os.path.join(sData, sName))

        print("# XMLreaderTest, XMLStream and peers\n" if oArgs.stream else "# XMLreaderTest and peers\n")
        vHeader = machine_lines(sBuild, sBaseline)
        for sLine in vHeader:
            print(sLine)
        sRounds = ("then %d rounds over the files in a shuffled order, every program once on each in a shuffled order%s"
                   % (oArgs.runs, ", pinned with taskset -c %d" % iCore if oArgs.pin else "")
                   if oArgs.runs else "no rounds")
        print("- method: one untimed warm-up, %s; standard output to /dev/null; wall time and peak RSS (wait4) from "
              "bench/runstat; ratios are to %s" % (sRounds, sReference))
        if oArgs.block:
            print("- blocks: then, file by file, each program alone: one untimed run and %d timed ones in a row, "
                  "pinned with taskset -c %d" % (oArgs.block, iCore))
        if vMissing:
            print("- not built, so left out: %s (see --install-peers)" % ", ".join(vMissing))
        print()
        sys.stdout.flush()

        vResults = [oFile.result()
                    for oFile in compare_files(vPaths, sRunstat, vPrograms, oArgs.runs, oArgs.block, iCore,
                                               oArgs.pin)]
        vAllProblems = []
        for oResult in vResults:
            print_table(oResult, vPrograms, oArgs.runs, oArgs.block, iCore)
            vAllProblems += oResult[5]
        print_growth(vResults, sReference)
        if oArgs.json:
            write_json(oArgs.json, vHeader, oArgs, iCore, vPrograms, vResults)
    except (Failure, ValueError, OSError, subprocess.CalledProcessError) as oError:
        note("compare.py: %s" % oError)
        return 1
    if vAllProblems:
        note("\ncompare.py: FAILED")
        for sProblem in vAllProblems:
            note("  " + sProblem.replace("\n", "\n  "))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
