"""Reads PFPTEXT's CSV export back with Python's csv module: the rows must
write out again as the very bytes of the file, and entry 0's source, a text
of every byte 0 to 255, must be the code page's characters as Python's
codec decodes them, with the tokens PFPTEXT documents for the bytes shown
as none. It also writes the rows to minimal.csv as a spreadsheet might,
quoted only where needed and with LF line ends, for PFPTEXT to import.

    translation_csv_check.py FILE CODEPAGE
"""
import csv
import io
import sys


def expected_text(page):
    text = []
    for byte in range(256):
        try:
            c = bytes([byte]).decode(page)
        except UnicodeDecodeError:
            c = None
        control = c is not None and (ord(c) < 0x20 and c not in "\t\n\r" or 0x7F <= ord(c) <= 0x9F)
        if c is None or control:
            text.append("{0x%02X}" % byte)
        elif c == "{":
            text.append("{{")
        else:
            text.append(c)
    return "".join(text)


def main():
    name, page = sys.argv[1], sys.argv[2]
    with open(name, "rb") as f:
        raw = f.read()
    rows = list(csv.reader(io.StringIO(raw.decode("utf-8"), newline="")))
    again = io.StringIO(newline="")
    csv.writer(again, quoting=csv.QUOTE_ALL, lineterminator="\r\n").writerows(rows)
    if again.getvalue().encode("utf-8") != raw:
        sys.exit("the rows do not write out as the file")
    # As a spreadsheet might save it: quotes only where needed, LF line ends.
    with open("minimal.csv", "w", encoding="utf-8", newline="") as f:
        csv.writer(f, quoting=csv.QUOTE_MINIMAL, lineterminator="\n").writerows(rows)
    if len(rows) != 907 or rows[0] != ["position", "name", "source " + page, "translation"]:
        sys.exit("not 906 rows and the header: %r" % rows[0])
    want = expected_text(page.lower())
    if rows[1][2] != want:
        for i, (a, b) in enumerate(zip(rows[1][2], want)):
            if a != b:
                sys.exit("entry 0 differs at character %d: %r, Python has %r" % (i, a, b))
        sys.exit("entry 0 differs in length")
    print("ok")


main()
