#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes benchmark input files for XMLreader.

    gen.py contacts --size BYTES [--seed N] OUT   an address book of about BYTES (never more)
    gen.py deep [--levels N] OUT                  N nested opening lines, then N closing lines
    gen.py wide [--children N] OUT                a root with N empty children
    gen.py set DIR [NAME ...] [--force]           files named by shape and size (below) in DIR

Names for `set`: contacts-<n>KiB.xml, contacts-<n>MiB.xml, contacts-<n>.xml (bytes),
deep-<levels>.xml, wide-<children>.xml. Without names, `set` writes the standard set
(STANDARD_SET); files that already exist are kept unless --force is given. Output is the same
for the same arguments and seed, and every file is also well-formed XML, so general XML
libraries read it the same way XMLreader does. Nothing is printed.
"""

import argparse
import os
import random
import re
import sys

STANDARD_SET = [
    "contacts-1MiB.xml",
    "contacts-16MiB.xml",
    "contacts-128MiB.xml",
    "deep-1000000.xml",
    "wide-3000000.xml",
]

CHUNK_BYTES = 1 << 20

KINDS = ["person", "company", "home", "work", "office", "friend", "family", "client", "supplier", "shop"]
FIRST = ["Ann", "Bob", "Carla", "Dev", "Emil", "Fatima", "Greta", "Hugo", "Ines", "Jonas", "Kofi", "Lena",
         "Marek", "Nadia", "Olaf", "Priya", "Quinn", "Rosa", "Sven", "Tomoko", "Uma", "Viktor", "Wen", "Yusuf"]
LAST = ["Smith", "Novak", "Okafor", "Garcia", "Jensen", "Kowalski", "Rossi", "Tanaka", "Dubois", "Silva",
        "Meyer", "Haddad", "Larsen", "Moreau", "Petrov", "Quigley"]
STREETS = ["Mill Road", "High Street", "Station Lane", "Church Walk", "Harbour View", "Elm Grove", "Kingsway"]
CITIES = ["Leeds", "Ghent", "Porto", "Aarhus", "Brno", "Turku", "Graz", "Lyon", "Krakow", "Bergen"]
COUNTRIES = ["UK", "BE", "PT", "DK", "CZ", "FI", "AT", "FR", "PL", "NO"]
TITLES = ["Manager", "Engineer", "Buyer", "Clerk", "Director", "Nurse", "Teacher", "Driver"]
NOTES = ["call after 5 pm", "prefers email", "met at the fair", "old number until June", "ask for extension 12"]
DOMAINS = ["example.org", "example.com", "example.net"]
# Record-level element names besides phone; nested blocks use names of their own, so that no name
# occurs twice in a record.
FIELDS = ["name", "email", "mobile", "fax", "title", "note", "web"]


def _number(rng):
    bits = rng.getrandbits(21)
    return "%02d-%02d-%02d" % (bits % 100, (bits >> 7) % 100, (bits >> 14) % 100)


def _field(rng, sName, sFirst, sLast):
    if sName == "name":
        return sFirst + " " + sLast
    if sName == "email" or sName == "web":
        sUser = (sFirst + "." + sLast).lower()
        sDomain = rng.choice(DOMAINS)
        return sUser + "@" + sDomain if sName == "email" else "www." + sDomain + "/" + sUser
    if sName == "title":
        return rng.choice(TITLES)
    if sName == "note":
        return rng.choice(NOTES)
    return _number(rng)  # mobile, fax


def _record(rng, iId):
    """One child of the root as a list of lines."""
    sKind = rng.choice(KINDS)
    sFirst = rng.choice(FIRST)
    sLast = rng.choice(LAST)
    vLines = ['    <%s id="%d">\n' % (sKind, iId) if rng.random() < 0.5 else "    <%s>\n" % sKind]
    fDraw = rng.random()
    bPhone = fDraw < 0.85
    iFields = rng.randint(3, 6)
    vNames = rng.sample(FIELDS, iFields - 1 if bPhone else iFields)
    if bPhone:
        vNames.insert(rng.randrange(len(vNames) + 1), "phone")
    for sName in vNames:
        if sName == "phone":
            sValue = "" if fDraw < 0.01 else _number(rng)  # a few empty ones
        else:
            sValue = _field(rng, sName, sFirst, sLast)
        vLines.append("        <%s>%s</%s>\n" % (sName, sValue, sName))
    fNest = rng.random()
    if fNest < 0.3:
        vLines.append("        <address>\n")
        vLines.append("            <street>%d %s</street>\n" % (rng.randint(1, 250), rng.choice(STREETS)))
        vLines.append("            <city>%s</city>\n" % rng.choice(CITIES))
        if fNest < 0.2:
            vLines.append("            <zip>%05d</zip>\n" % rng.getrandbits(16))
        if fNest < 0.1:
            vLines.append("            <country>%s</country>\n" % rng.choice(COUNTRIES))
        if fNest < 0.05:
            # a block two levels down
            vLines.append("            <reception>\n")
            vLines.append("                <hours>9-17</hours>\n")
            vLines.append("                <extension>%d</extension>\n" % rng.randint(100, 999))
            vLines.append("            </reception>\n")
        vLines.append("        </address>\n")
    vLines.append("    </%s>\n" % sKind)
    return vLines


def write_contacts(sPath, iSize, iSeed=1):
    rng = random.Random(iSeed)
    sHead = '<?xml version="1.0"?>\n<!-- contacts written by gen.py, seed %d -->\n<contacts>\n' % iSeed
    sTail = "</contacts>\n"
    iLimit = iSize - len(sTail)
    if iLimit < len(sHead):
        raise ValueError("size %d is too small for a contacts file" % iSize)

    def Body(oOut):
        iTotal = len(sHead)
        oOut.write(sHead)
        vChunk = []
        iChunk = 0
        iId = 0
        while True:
            sRecord = "".join(_record(rng, iId))
            if iTotal + len(sRecord) > iLimit:  # ASCII only: characters are bytes
                break
            vChunk.append(sRecord)
            iChunk += len(sRecord)
            iTotal += len(sRecord)
            iId += 1
            if iChunk >= CHUNK_BYTES:
                oOut.write("".join(vChunk))
                vChunk.clear()
                iChunk = 0
        oOut.write("".join(vChunk))
        oOut.write(sTail)

    _write_atomically(sPath, Body)


def write_deep(sPath, iLevels=1000000):
    def Body(oOut):
        _repeat(oOut, "<n>\n", iLevels)
        _repeat(oOut, "</n>\n", iLevels)

    _write_atomically(sPath, Body)


def write_wide(sPath, iChildren=3000000):
    def Body(oOut):
        oOut.write("<wide>\n")
        _repeat(oOut, "    <c>\n    </c>\n", iChildren)
        oOut.write("</wide>\n")

    _write_atomically(sPath, Body)


def _repeat(oOut, sText, iTimes):
    iPer = max(1, CHUNK_BYTES // len(sText))
    sChunk = sText * iPer
    for _ in range(iTimes // iPer):
        oOut.write(sChunk)
    oOut.write(sText * (iTimes % iPer))


def _write_atomically(sPath, fnBody):
    # An interrupted run must not leave a short file that a later run would take as done.
    sTemp = sPath + ".writing"
    try:
        with open(sTemp, "w", encoding="ascii", newline="\n") as oOut:
            fnBody(oOut)
        os.replace(sTemp, sPath)
    finally:
        if os.path.exists(sTemp):
            os.remove(sTemp)


_NAME = re.compile(r"^(contacts|deep|wide)-(\d+)(KiB|MiB)?\.xml$")


def write_named(sDir, sName, iSeed=1):
    """Writes DIR/NAME for a name like contacts-16MiB.xml, deep-1000.xml or wide-500.xml."""
    oMatch = _NAME.match(sName)
    if not oMatch or (oMatch.group(1) != "contacts" and oMatch.group(3)):
        raise ValueError("cannot tell the shape from the file name %r" % sName)
    sShape, iCount, sUnit = oMatch.group(1), int(oMatch.group(2)), oMatch.group(3)
    sPath = os.path.join(sDir, sName)
    if sShape == "contacts":
        write_contacts(sPath, iCount * {None: 1, "KiB": 1 << 10, "MiB": 1 << 20}[sUnit], iSeed)
    elif sShape == "deep":
        write_deep(sPath, iCount)
    else:
        write_wide(sPath, iCount)
    return sPath


def ensure_set(sDir, vNames=None, bForce=False, iSeed=1):
    """Writes the named files (default: the standard set) that are missing from DIR."""
    os.makedirs(sDir, exist_ok=True)
    for sName in vNames or STANDARD_SET:
        if bForce or not os.path.isfile(os.path.join(sDir, sName)):
            write_named(sDir, sName, iSeed)


def main(vArgs):
    oParser = argparse.ArgumentParser(description="Writes benchmark input files for XMLreader.")
    oSub = oParser.add_subparsers(dest="shape", required=True)
    oContacts = oSub.add_parser("contacts", help="an address book")
    oContacts.add_argument("--size", type=int, required=True, help="upper bound of the file size in bytes")
    oContacts.add_argument("--seed", type=int, default=1)
    oContacts.add_argument("out")
    oDeep = oSub.add_parser("deep", help="N nested elements")
    oDeep.add_argument("--levels", type=int, default=1000000)
    oDeep.add_argument("out")
    oWide = oSub.add_parser("wide", help="a root with N empty children")
    oWide.add_argument("--children", type=int, default=3000000)
    oWide.add_argument("out")
    oSet = oSub.add_parser("set", help="files named by shape and size into a directory")
    oSet.add_argument("dir")
    oSet.add_argument("names", nargs="*", help="default: " + " ".join(STANDARD_SET))
    oSet.add_argument("--force", action="store_true", help="rewrite files that exist")
    oSet.add_argument("--seed", type=int, default=1)
    oArgs = oParser.parse_args(vArgs)

    try:
        if oArgs.shape == "contacts":
            write_contacts(oArgs.out, oArgs.size, oArgs.seed)
        elif oArgs.shape == "deep":
            write_deep(oArgs.out, oArgs.levels)
        elif oArgs.shape == "wide":
            write_wide(oArgs.out, oArgs.children)
        else:
            ensure_set(oArgs.dir, oArgs.names, oArgs.force, oArgs.seed)
    except (ValueError, OSError) as oError:
        print("gen.py: %s" % oError, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
