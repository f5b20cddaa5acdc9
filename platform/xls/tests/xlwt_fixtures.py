"""Writes the reader's test workbooks with xlwt into the folder given."""
import os
import sys

import xlwt


def numbers_and_blanks(path):
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("Numbers")
    boxed = xlwt.easyxf("borders: left thin, right thin, top thin, bottom thin")
    sheet.write(0, 0, "note")
    sheet.write(1, 0, 101)
    sheet.write(1, 1, -2.5)
    sheet.write(1, 2, 123456789)
    sheet.write(1, 3, 0.1)
    sheet.write(1, 4, "")          # blank
    sheet.write(1, 5, "", boxed)   # formatted blank
    sheet.write(2, 0, "short row")
    sheet.write(3, 0, 1)
    sheet.write(3, 1, 2)
    sheet.write(3, 2, 3)
    sheet.write(3, 3, 4)
    sheet.write(4, 0, True)
    sheet.write(4, 1, xlwt.Formula("1+2"))
    for c in range(2, 6):
        sheet.write(4, c, "", boxed)   # written as one MULBLANK
    sheet.write_merge(5, 5, 0, 3, "merged")
    book.add_sheet(u"室内机").write(0, 0, u"门口机列表")
    book.save(path)


def many_rows(path):
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("Indoor Station")
    for r in range(1205):
        sheet.write(r, 0, "Indoor Station")
        sheet.write(r, 1, "Q%08d" % r)
        sheet.write(r, 2, r)
        sheet.write(r, 3, r * 0.5)
        sheet.write(r, 4, u"房间%d" % r)
        sheet.write(r, 5, "10.0.%d.%d" % (r // 200, r % 200 + 1))
    book.save(path)


def long_strings(path):
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("Strings")
    for r in range(400):
        sheet.write(r, 0, "distinct text number %05d with some padding to fill the table" % r)
        sheet.write(r, 1, u"宽字符文本 %d，跨越续记录" % r)
        for c in range(2, 7):
            sheet.write(r, c, r * 10 + c)   # runs of numbers: MULRK once re-saved
    sheet.write(400, 0, "x" * 9000)
    sheet.write(401, 0, u"长" * 5000)
    book.save(path)


if __name__ == "__main__":
    out = sys.argv[1]
    numbers_and_blanks(os.path.join(out, "numbers.xls"))
    many_rows(os.path.join(out, "rows.xls"))
    long_strings(os.path.join(out, "strings.xls"))
