"""Times python3-xlwt writing and python3-xlrd reading the benchmark's rows.
Prints {"xlwt_ms": median, "xlrd_ms": median} as JSON."""
import json
import statistics
import sys
import time

import xlrd
import xlwt

TITLES = {
    "Indoor Station": ["Device Type", "Serial No.", "Admin Password", "Registration Password", "Floor No.",
                       "Room No.", "IP Address", "IP Mask", "Gateway"],
    "Door Station": ["Device Type", "Serial No.", "Admin Password", "Registration Password", "Floor No.", "No.",
                     "IP Address", "IP Mask", "Gateway"],
}
TYPES = {3: "Indoor Station", 1: "Door Station", 5: "Door Station"}


def write(rows, path):
    book = xlwt.Workbook(encoding="utf-8")
    data = xlwt.easyxf("font: height 240; align: horiz right, vert center, wrap on; "
                       "borders: left thin, right thin, top thin, bottom thin")
    sheets = {}
    for name, titles in TITLES.items():
        sheet = book.add_sheet(name)
        sheet.write_merge(0, 0, 0, 8, name + " note")
        sheet.write_merge(1, 1, 0, 8, name + " List")
        for c, t in enumerate(titles):
            sheet.write(2, c, t, data)
        sheets[name] = [sheet, 3]
    for row in rows:
        entry = sheets[TYPES[row["indoor_type"]]]
        sheet, r = entry
        values = [TYPES[row["indoor_type"]], row["device_sn"], "", "", row["indoor_floor"], row["indoor_num"],
                  row["cfg_ipaddr"], row["cfg_submask"], row["cfg_gateway"]]
        for c, v in enumerate(values):
            sheet.write(r, c, v, data)
        entry[1] += 1
    book.save(path)


def read(path):
    book = xlrd.open_workbook(path)
    count = 0
    for sheet in book.sheets():
        for r in range(sheet.nrows):
            for v in sheet.row_values(r):
                count += v != ""
    return count


def median_ms(fn, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def main(rows_path, out_path, read_path, runs):
    with open(rows_path) as f:
        rows = json.load(f)
    result = {"xlwt_ms": median_ms(lambda: write(rows, out_path), runs),
              "xlrd_ms": median_ms(lambda: read(read_path), runs)}
    print(json.dumps(result))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]))
