#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What users reach for to turn each record of a file into a CSV row, as peers of
XMLreaderSelect: `select_peers.py KIND FILE FIELD...` writes the header and one row for each
child of the root, each field the text of the record's first child element of that name (empty
when there is none), as `XMLreaderSelect --csv --fields FIELD,...` does for plain names.

KIND is lxml (lxml.etree.iterparse, each record cleared once read), etree (xml.etree's
iterparse, cleared the same way), or pandas (pandas.read_xml with xpath '/*/*', then to_csv).
Run it with Debian's Python (/usr/bin/python3), which sees Debian's python3-lxml and
python3-pandas.
"""

import csv
import sys


def iterparse_rows(module, path, fields):
    """Rows from iterparse: a record ends at the end of a child of the root."""
    depth = 0
    values = {}
    for event, element in module.iterparse(path, events=("start", "end")):
        if event == "start":
            depth += 1
            continue
        depth -= 1
        if depth == 2 and element.tag in fields and element.tag not in values:
            values[element.tag] = element.text or ""
        elif depth == 1:
            yield [values.get(name, "") for name in fields]
            values = {}
            element.clear()


def main():
    kind, path, fields = sys.argv[1], sys.argv[2], sys.argv[3:]
    out = sys.stdout
    if kind == "pandas":
        import pandas

        frame = pandas.read_xml(path, xpath="/*/*")
        frame = frame.reindex(columns=fields)
        frame.to_csv(out, index=False, lineterminator="\n")
        return
    if kind == "lxml":
        import lxml.etree as module
    elif kind == "etree":
        import xml.etree.ElementTree as module
    else:
        sys.exit("select_peers.py: KIND is lxml, etree or pandas, not %r" % kind)
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(fields)
    writer.writerows(iterparse_rows(module, path, fields))


if __name__ == "__main__":
    main()
