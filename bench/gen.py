#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes benchmark input files for XMLreader.

    gen.py contacts --size BYTES [--seed N] OUT   an address book of about BYTES (never more)
    gen.py deep [--levels N] OUT                  N nested opening lines, then N closing lines
    gen.py wide [--children N] OUT                a root with N empty children
    gen.py set DIR [NAME ...] [--force]           files named by shape and size (below) in DIR
    gen.py set DIR --tables [--force]             the element-table shapes (TABLE_SET)

Names for `set` (SIZE is <n>KiB, <n>MiB or <n> bytes; files never exceed it):
  contacts-SIZE.xml         the address book
  deep-<levels>.xml         N nested <n> lines, then N closing lines
  wide-<children>.xml       a root with N empty children
  fields<F>-SIZE.xml        records of F distinct value names (one of them phone), half of the
                            values before and half after a nested child element
  shuffled<F>-SIZE.xml      the same records with the names in an order drawn anew for each
  distinct-SIZE.xml         one element of value lines under distinct names of 4 to 6 lowercase
                            letters, each name once
  widetabs-<children>.xml   a root with N empty children, each a tab, <c>, a tab, </c> (11 bytes)
  alternate<P>-SIZE.xml     records of P pairs: a value, then a child element with one value
  chains<K>-<levels>.xml    a root over K chains that are <levels> deep together, a value at
                            every level
  hashclash-SIZE.xml        four elements of 16-byte names that all have one std::hash value
                            (libstdc++), so that a std::unordered_map keeps them in one bucket
  hashplain-SIZE.xml        the same shape with names that collide in nothing
  replaces<K>-<count>.xml   one element of K two-byte names with empty values, then one more
                            name given a new value <count> times
  idclash-<names>.xml       one element of short names that all start their probe at the slot
                            of "phone" in a fixed-hash table of 512 slots (the reader's name ids
                            before they were keyed and bounded)
Without names, `set` writes the standard set (STANDARD_SET); files that already exist are kept
unless --force is given. Output is the same for the same arguments and seed, and every file is
also well-formed XML (hashclash names hold bytes above 0x7F, which the peers take as name
characters), so general XML libraries read it the same way XMLreader does. Nothing is printed.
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

# The shapes that stress the element tables: many names per element, deep chains of values,
# values between children, and names chosen to defeat a table with a fixed hash.
TABLE_SET = [
    "fields20-32MiB.xml",
    "fields60-32MiB.xml",
    "fields200-32MiB.xml",
    "fields400-32MiB.xml",
    "fields1000-32MiB.xml",
    "alternate20-32MiB.xml",
    "alternate200-32MiB.xml",
    "chains1-1000000.xml",
    "chains10-1000000.xml",
    "hashclash-4MiB.xml",
    "hashplain-4MiB.xml",
    "replaces950-2000000.xml",
    "replaces0-2000000.xml",
    "shuffled20-32MiB.xml",
    "shuffled60-32MiB.xml",
    "shuffled200-32MiB.xml",
    "shuffled400-32MiB.xml",
    "shuffled1000-32MiB.xml",
    "distinct-32MiB.xml",
    "distinct-128MiB.xml",
    "widetabs-3000000.xml",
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
    _write_records(sPath, iSize, sHead, "</contacts>\n", lambda iId: "".join(_record(rng, iId)), "a contacts file")


def write_deep(sPath, iLevels=1000000):
    def Body(oOut):
        _repeat(oOut, "<n>\n", iLevels)
        _repeat(oOut, "</n>\n", iLevels)

    _write_atomically(sPath, Body)


def write_wide(sPath, iChildren=3000000, sIndent="    "):
    def Body(oOut):
        oOut.write("<wide>\n")
        _repeat(oOut, "%s<c>\n%s</c>\n" % (sIndent, sIndent), iChildren)
        oOut.write("</wide>\n")

    _write_atomically(sPath, Body)


def _write_records(sPath, iSize, sHead, sTail, fnRecord, sShape="this shape"):
    """Writes sHead, then records from fnRecord(iIndex) while they fit in iSize, then sTail.
    The files are ASCII only, so that characters are bytes."""
    iLimit = iSize - len(sTail)
    if iLimit < len(sHead):
        raise ValueError("size %d is too small for %s" % (iSize, sShape))

    def Body(oOut):
        iTotal = len(sHead)
        oOut.write(sHead)
        vChunk = []
        iChunk = 0
        iIndex = 0
        while True:
            sRecord = fnRecord(iIndex)
            if iTotal + len(sRecord) > iLimit:
                break
            vChunk.append(sRecord)
            iChunk += len(sRecord)
            iTotal += len(sRecord)
            iIndex += 1
            if iChunk >= CHUNK_BYTES:
                oOut.write("".join(vChunk))
                vChunk.clear()
                iChunk = 0
        oOut.write("".join(vChunk))
        oOut.write(sTail)

    _write_atomically(sPath, Body)


# Column names of a wide export: a word and the column's number, 5 to 10 bytes.
COLUMN_WORDS = ["name", "email", "city", "street", "code", "amount", "status", "date", "price", "count",
                "note", "title", "kind", "group", "level", "rank"]


def _value(rng):
    fDraw = rng.random()
    if fDraw < 0.4:
        return _number(rng)
    if fDraw < 0.7:
        return str(rng.randrange(1000000))
    if fDraw < 0.95:
        return rng.choice(FIRST) + " " + rng.choice(LAST)
    return ""


def write_fields(sPath, iFields, iSize, iSeed=1, bShuffled=False):
    if iFields < 2:
        raise ValueError("a record needs at least 2 value names")
    rng = random.Random(iSeed)
    vNames = [COLUMN_WORDS[i % len(COLUMN_WORDS)] + str(i) for i in range(iFields)]
    vNames[iFields // 4] = "phone"  # in the first half, before the nested child
    iHalf = iFields // 2

    def Record(iIndex):
        vLines = ['    <row id="%d">\n' % iIndex]
        if bShuffled:
            rng.shuffle(vNames)
        for i, sName in enumerate(vNames):
            if i == iHalf:
                vLines.append("        <detail>\n            <kind>%s</kind>\n            <ref>%d</ref>\n"
                              "        </detail>\n" % (rng.choice(KINDS), rng.randrange(100000)))
            vLines.append("        <%s>%s</%s>\n" % (sName, _value(rng), sName))
        vLines.append("    </row>\n")
        return "".join(vLines)

    _write_records(sPath, iSize, '<?xml version="1.0"?>\n<rows>\n', "</rows>\n", Record)


def _distinct_name(iIndex):
    """The iIndex-th name of 4 to 6 lowercase letters: the three lengths take turns until the
    four-letter names run out, then five and six; within a length, the number of the name is
    multiplied by a number prime to 26, so that neighbours share no prefix. Every index gives
    another name."""
    iFours = 26 ** 4
    if iIndex < 3 * iFours:
        iLength, iNumber = 4 + iIndex % 3, iIndex // 3
    else:
        iLength, iNumber = 5 + (iIndex - 3 * iFours) % 2, iFours + (iIndex - 3 * iFours) // 2
    iSpace = 26 ** iLength
    iNumber = (iNumber * (7919 + iLength * 104) + 12345 * iLength) % iSpace
    sName = ""
    for _ in range(iLength):
        sName += chr(ord("a") + iNumber % 26)
        iNumber //= 26
    return sName


def write_distinct(sPath, iSize):
    sHead = "<names>\n<all>\n"
    sTail = "</all>\n</names>\n"
    iLimit = iSize - len(sTail)
    if iLimit < len(sHead):
        raise ValueError("size %d is too small for this shape" % iSize)
    if iSize > 1 << 32:
        raise ValueError("size %d needs more names than there are" % iSize)

    def Body(oOut):
        oOut.write(sHead)
        iTotal = len(sHead)
        iIndex = 0
        while True:
            vLines = []
            iChunk = 0
            for _ in range(65536):
                sName = _distinct_name(iIndex)
                sLine = "\t<%s>%d</%s>\n" % (sName, iIndex % 1000, sName)
                if iTotal + iChunk + len(sLine) > iLimit:
                    break
                vLines.append(sLine)
                iChunk += len(sLine)
                iIndex += 1
            else:
                oOut.write("".join(vLines))
                iTotal += iChunk
                continue
            oOut.write("".join(vLines))
            break
        oOut.write(sTail)

    _write_atomically(sPath, Body)


def write_alternate(sPath, iPairs, iSize, iSeed=1):
    rng = random.Random(iSeed)
    vNames = ["phone"] + ["a%d" % i for i in range(1, iPairs)]

    def Record(iIndex):
        vLines = ["    <item>\n"]
        for sName in vNames:
            vLines.append("        <%s>%s</%s>\n" % (sName, _value(rng), sName))
            vLines.append("        <part>\n            <code>%d</code>\n        </part>\n" % rng.randrange(10000))
        vLines.append("    </item>\n")
        return "".join(vLines)

    _write_records(sPath, iSize, "<items>\n", "</items>\n", Record)


def write_chains(sPath, iChains, iLevels):
    if iChains < 1 or iLevels % iChains != 0:
        raise ValueError("the levels must be a multiple of the chains")
    iDepth = iLevels // iChains

    def Body(oOut):
        oOut.write("<chains>\n")
        for _ in range(iChains):
            for iStart in range(0, iDepth, 10000):
                oOut.write("".join("<n>\n<v>%d</v>\n" % i for i in range(iStart, min(iStart + 10000, iDepth))))
            _repeat(oOut, "</n>\n", iDepth)
        oOut.write("</chains>\n")

    _write_atomically(sPath, Body)


# ---- names that collide -------------------------------------------------------------------

_MASK = (1 << 64) - 1
_MURMUR_MUL = (0xC6A4A793 << 32) + 0x5BD1E995
_MURMUR_INV = pow(_MURMUR_MUL, -1, 1 << 64)
_LIBSTDCXX_SEED = 0xC70F6907
# Bytes a name may hold after its first: XML name characters, and every byte above 0x7F (which
# the peers take as part of a multi-byte character).
_NAME_BYTES = bytes(sorted(set(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-") |
                           set(range(0x80, 0x100))))
_NAME_START = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_"


def _shift_mix(i):
    return i ^ (i >> 47)


def _murmur_block(i):
    """What one 8-byte block adds to the hash of libstdc++'s std::hash<std::string>."""
    return (_shift_mix((i * _MURMUR_MUL) & _MASK) * _MURMUR_MUL) & _MASK


def _murmur_block_inverse(i):
    return (_shift_mix((i * _MURMUR_INV) & _MASK) * _MURMUR_INV) & _MASK


def _colliding_names(iCount, rng):
    """16-byte names with one std::hash<std::string> value (libstdc++, 64 bits): the second block
    of each is solved from the first, so the state after both is the same."""
    iStart = _LIBSTDCXX_SEED ^ ((16 * _MURMUR_MUL) & _MASK)
    iTarget = rng.getrandbits(64)
    vNames = []
    setSeen = set()
    while len(vNames) < iCount:
        sFirst = bytes([rng.choice(_NAME_START)] + [rng.choice(_NAME_BYTES) for _ in range(7)])
        iAfterFirst = ((iStart ^ _murmur_block(int.from_bytes(sFirst, "little"))) * _MURMUR_MUL) & _MASK
        sSecond = _murmur_block_inverse(iTarget ^ iAfterFirst).to_bytes(8, "little")
        if all(b in _NAME_BYTES for b in sSecond) and sFirst + sSecond not in setSeen:
            setSeen.add(sFirst + sSecond)
            vNames.append(sFirst + sSecond)
    return vNames


def _plain_names(iCount, rng):
    vNames = []
    setSeen = set()
    while len(vNames) < iCount:
        sName = bytes([rng.choice(_NAME_START)] + [rng.choice(_NAME_BYTES) for _ in range(15)])
        if sName not in setSeen:
            setSeen.add(sName)
            vNames.append(sName)
    return vNames


def write_hash_names(sPath, iSize, bCollide, iSeed=1):
    """A root over four elements that split iSize between them, each holding the same names."""
    iElements = 4
    sHead = b"<doc>\n"
    sTail = b"</doc>\n"
    sOpen = b"    <block>\n"
    sClose = b"    </block>\n"
    iLineBytes = 2 * 16 + len(b"<></>\n") + 2  # a two-byte value
    iPerElement = (iSize - len(sHead) - len(sTail)) // iElements - len(sOpen) - len(sClose)
    iNames = iPerElement // iLineBytes
    if iNames < 1:
        raise ValueError("size %d is too small for this shape" % iSize)
    rng = random.Random(iSeed)
    vNames = _colliding_names(iNames, rng) if bCollide else _plain_names(iNames, rng)
    sElement = sOpen + b"".join(b"<%s>%02d</%s>\n" % (sName, i % 100, sName) for i, sName in enumerate(vNames)) + sClose

    def Body(oOut):
        oOut.write(sHead)
        for _ in range(iElements):
            oOut.write(sElement)
        oOut.write(sTail)

    _write_atomically(sPath, Body, bBinary=True)


def write_replaces(sPath, iNames, iReplaces):
    # Two-byte names, so that 950 of them fill a block of 4 KiB in a table that packs them.
    sLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
    if iNames > len(sLetters) ** 2:
        raise ValueError("at most %d names" % len(sLetters) ** 2)
    vNames = [sLetters[i // len(sLetters)] + sLetters[i % len(sLetters)] for i in range(iNames)]

    def Body(oOut):
        oOut.write("<doc>\n<e>\n")
        oOut.write("".join("<%s></%s>\n" % (sName, sName) for sName in vNames))
        for iStart in range(0, iReplaces, 100000):
            # values of 1 to 6 digits: most replacements change the length
            oOut.write("".join("<x>%d</x>\n" % (i * 7919 % (10 ** (1 + i % 6)))
                               for i in range(iStart, min(iStart + 100000, iReplaces))))
        oOut.write("</e>\n</doc>\n")

    _write_atomically(sPath, Body)


def _old_id_slot(sName):
    """The home slot of a name in the fixed-hash name-id table of 512 slots."""
    iLength = len(sName)
    if iLength >= 8:
        iFront, iBack = int.from_bytes(sName[:8], "little"), int.from_bytes(sName[-8:], "little")
    elif iLength >= 4:
        iFront, iBack = int.from_bytes(sName[:4], "little"), int.from_bytes(sName[-4:], "little")
    else:
        iFront, iBack = int.from_bytes(sName, "little"), 0
    iHash = ((iFront * 0x9E3779B97F4A7C15) & _MASK) ^ (((iBack + iLength) * 0xC2B2AE3D27D4EB4F) & _MASK)
    return iHash >> 55


def write_idclash(sPath, iNames, iSeed=1):
    rng = random.Random(iSeed)
    iPhone = _old_id_slot(b"phone")
    vNames = []
    setSeen = {b"phone"}
    while len(vNames) < iNames:
        sName = bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(4, 8)))
        if sName not in setSeen and _old_id_slot(sName) == iPhone:
            setSeen.add(sName)
            vNames.append(sName.decode("ascii"))

    def Body(oOut):
        oOut.write("<doc>\n<e>\n")
        oOut.write("".join("<%s>1</%s>\n" % (sName, sName) for sName in vNames))
        oOut.write("</e>\n</doc>\n")

    _write_atomically(sPath, Body)


def _repeat(oOut, sText, iTimes):
    iPer = max(1, CHUNK_BYTES // len(sText))
    sChunk = sText * iPer
    for _ in range(iTimes // iPer):
        oOut.write(sChunk)
    oOut.write(sText * (iTimes % iPer))


def _write_atomically(sPath, fnBody, bBinary=False):
    # An interrupted run must not leave a short file that a later run would take as done.
    sTemp = sPath + ".writing"
    try:
        with (open(sTemp, "wb") if bBinary else open(sTemp, "w", encoding="ascii", newline="\n")) as oOut:
            fnBody(oOut)
        os.replace(sTemp, sPath)
    finally:
        if os.path.exists(sTemp):
            os.remove(sTemp)


_SIZE = r"(\d+)(KiB|MiB)?"
_NAMES = [
    (re.compile(r"^contacts-%s\.xml$" % _SIZE), lambda sPath, m, iSeed: write_contacts(sPath, _bytes(m, 1), iSeed)),
    (re.compile(r"^deep-(\d+)\.xml$"), lambda sPath, m, iSeed: write_deep(sPath, int(m.group(1)))),
    (re.compile(r"^wide-(\d+)\.xml$"), lambda sPath, m, iSeed: write_wide(sPath, int(m.group(1)))),
    (re.compile(r"^fields(\d+)-%s\.xml$" % _SIZE),
     lambda sPath, m, iSeed: write_fields(sPath, int(m.group(1)), _bytes(m, 2), iSeed)),
    (re.compile(r"^shuffled(\d+)-%s\.xml$" % _SIZE),
     lambda sPath, m, iSeed: write_fields(sPath, int(m.group(1)), _bytes(m, 2), iSeed, True)),
    (re.compile(r"^distinct-%s\.xml$" % _SIZE), lambda sPath, m, iSeed: write_distinct(sPath, _bytes(m, 1))),
    (re.compile(r"^widetabs-(\d+)\.xml$"), lambda sPath, m, iSeed: write_wide(sPath, int(m.group(1)), "\t")),
    (re.compile(r"^alternate(\d+)-%s\.xml$" % _SIZE),
     lambda sPath, m, iSeed: write_alternate(sPath, int(m.group(1)), _bytes(m, 2), iSeed)),
    (re.compile(r"^chains(\d+)-(\d+)\.xml$"),
     lambda sPath, m, iSeed: write_chains(sPath, int(m.group(1)), int(m.group(2)))),
    (re.compile(r"^hashclash-%s\.xml$" % _SIZE), lambda sPath, m, iSeed: write_hash_names(sPath, _bytes(m, 1), True, iSeed)),
    (re.compile(r"^hashplain-%s\.xml$" % _SIZE), lambda sPath, m, iSeed: write_hash_names(sPath, _bytes(m, 1), False, iSeed)),
    (re.compile(r"^replaces(\d+)-(\d+)\.xml$"),
     lambda sPath, m, iSeed: write_replaces(sPath, int(m.group(1)), int(m.group(2)))),
    (re.compile(r"^idclash-(\d+)\.xml$"), lambda sPath, m, iSeed: write_idclash(sPath, int(m.group(1)), iSeed)),
]


def _bytes(oMatch, iGroup):
    return int(oMatch.group(iGroup)) * {None: 1, "KiB": 1 << 10, "MiB": 1 << 20}[oMatch.group(iGroup + 1)]


def write_named(sDir, sName, iSeed=1):
    """Writes DIR/NAME for a name like contacts-16MiB.xml, deep-1000.xml or fields200-32MiB.xml."""
    for oPattern, fnWrite in _NAMES:
        oMatch = oPattern.match(sName)
        if oMatch:
            sPath = os.path.join(sDir, sName)
            fnWrite(sPath, oMatch, iSeed)
            return sPath
    raise ValueError("cannot tell the shape from the file name %r" % sName)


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
    oSet.add_argument("--tables", action="store_true", help="the element-table shapes: " + " ".join(TABLE_SET))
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
            ensure_set(oArgs.dir, oArgs.names or (TABLE_SET if oArgs.tables else None), oArgs.force, oArgs.seed)
    except (ValueError, OSError) as oError:
        print("gen.py: %s" % oError, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
