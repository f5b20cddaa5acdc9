"""Prints xlrd's view of a workbook (with formatting) as JSON."""
import json
import sys

import xlrd


def cell_format(book, xf_index):
    xf = book.xf_list[xf_index]
    font = book.font_list[xf.font_index]
    b = xf.border
    return {
        "font": font.name, "height": font.height, "bold": bool(font.bold), "weight": font.weight,
        "colour": font.colour_index, "halign": xf.alignment.hor_align, "valign": xf.alignment.vert_align,
        "wrap": xf.alignment.text_wrapped,
        "borders": [b.left_line_style, b.right_line_style, b.top_line_style, b.bottom_line_style],
        "fill": xf.background.fill_pattern, "fill_colour": xf.background.pattern_colour_index,
    }


def main(path):
    book = xlrd.open_workbook(path, formatting_info=True)
    sheets = []
    for sheet in book.sheets():
        cells = []
        for r in range(sheet.nrows):
            for c in range(sheet.row_len(r)):
                cell = sheet.cell(r, c)
                if cell.ctype == xlrd.XL_CELL_EMPTY:
                    continue
                entry = {"row": r, "col": c, "type": cell.ctype, "value": cell.value}
                entry.update(cell_format(book, cell.xf_index))
                cells.append(entry)
        sheets.append({
            "name": sheet.name, "nrows": sheet.nrows, "ncols": sheet.ncols,
            "merged": [list(m) for m in sheet.merged_cells],
            "defcolwidth": sheet.defcolwidth, "default_row_height": sheet.default_row_height,
            "heights": {str(k): v.height for k, v in sheet.rowinfo_map.items()},
            "cells": cells,
        })
    json.dump({"sheets": sheets}, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1])
