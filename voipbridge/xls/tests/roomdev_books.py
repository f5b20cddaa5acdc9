"""Writes room device workbooks with xlwt from a JSON description.

{"file.xls": [{"name": sheet name, "rows": [[cell, ...], ...]}, ...], ...}
A cell is a text, a number, "" (a blank cell) or null (no cell). Rows 0 and 1
are merged over the sheet's widest row, as the station's own workbooks are.
"""
import json
import os
import sys

import xlwt


def write_book(path, sheets):
    book = xlwt.Workbook(encoding="utf-8")
    for spec in sheets:
        sheet = book.add_sheet(spec["name"])
        rows = spec["rows"]
        width = max((len(r) for r in rows), default=1)
        for r, row in enumerate(rows):
            if r < 2 and row and row[0] is not None and width > 1:
                sheet.write_merge(r, r, 0, width - 1, row[0])
                continue
            for c, value in enumerate(row):
                if value is not None:
                    sheet.write(r, c, value)
    book.save(path)


def main(spec_path, out_dir):
    with open(spec_path, encoding="utf-8") as f:
        spec = json.load(f)
    for name, sheets in spec.items():
        write_book(os.path.join(out_dir, name), sheets)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
