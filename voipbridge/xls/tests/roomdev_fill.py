"""Copies an exported room device workbook and fills in its password columns,
as a user would before importing it again."""
import sys

import xlrd
import xlwt

PASSWORDS = ("abcd1234", "Reg!pass9")


def main(src, dst):
    book = xlrd.open_workbook(src)
    out = xlwt.Workbook(encoding="utf-8")
    for sheet in book.sheets():
        copy = out.add_sheet(sheet.name)
        for r in range(sheet.nrows):
            if r < 2:
                copy.write_merge(r, r, 0, sheet.ncols - 1, sheet.cell_value(r, 0))
                continue
            for c in range(sheet.row_len(r)):
                cell = sheet.cell(r, c)
                if r >= 3 and c in (2, 3):
                    copy.write(r, c, PASSWORDS[c - 2])
                else:
                    copy.write(r, c, cell.value)
    out.save(dst)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
