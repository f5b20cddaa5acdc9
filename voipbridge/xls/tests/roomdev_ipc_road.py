#!/usr/bin/env python3
"""The room device list end to end: mainapp-sim creates the rows segment and
sends DeviceList/export and DeviceList/import to a real voipbridge over the
bus; the workbooks are read and edited with xlrd and xlwt, and in LibreOffice."""

import argparse
import json
import os
import subprocess
import sys
import unittest

import xlrd

HERE = os.path.dirname(os.path.abspath(__file__))
ARGS = None


def load_station_module():
    sys.path.insert(0, ARGS.road_dir)
    import test_ipc_road  # the bus, process and station helpers of voipbridge's own road test
    test_ipc_road.PATHS = argparse.Namespace(voipbridge=ARGS.voipbridge, sim=ARGS.sim, probe=ARGS.sim,
                                             default_config=ARGS.default_config)
    return test_ipc_road


def row(channel, kind, floor, num, sn, ip, mask="255.255.255.0"):
    return {"channel_id": channel, "indoor_type": kind, "indoor_floor": floor, "indoor_num": num, "device_sn": sn,
            "login_name": "admin", "login_password": "secret12", "cfg_ipaddr": ip, "cfg_submask": mask,
            "cfg_gateway": "10.2.0.254"}


ROWS = [row(1, 3, 12, 3, "H00000001", "10.2.0.1"), row(2, 1, -1, 4, "H00000002", "10.2.0.2", "255.255.0.0"),
        row(3, 12, 0, 0, "H00000003", "10.2.0.3"), row(0xFFFF, 3, 0, 9, "H00000004", "10.2.0.4")]


class DeviceListRoad(unittest.TestCase):
    def start(self, language):
        road = load_station_module()
        self.station = road.Station()
        self.addCleanup(self.station.close)
        info = dict(self.station.config["configInfo"], language=language, isSupportDecoder=1, prodno="Q99999999")
        self.station.start_sim(configInfo=info)
        self.station.start_voipbridge()

    def file(self, name):
        return os.path.join(self.station.dir, name)

    def export(self, rows):
        with open(self.file("rows.json"), "w") as f:
            json.dump({"rows": rows}, f)
        answer = self.station.send("roomdev-export", self.file("rows.json"), self.file("export.xls"))
        self.assertTrue(answer and answer["answered"], answer)
        return answer["body"]["msgRes"]["status code"]

    def fill_and_import(self):
        subprocess.run([sys.executable, os.path.join(HERE, "roomdev_fill.py"), self.file("export.xls"),
                        self.file("edited.xls")], check=True)
        return self.import_edited()

    def import_edited(self):
        answer = self.station.send("roomdev-import", self.file("edited.xls"), self.file("report.xls"))
        self.assertTrue(answer and answer["answered"], answer)
        return answer["body"]["msgRes"], answer["rows"]

    def check_rows(self, stored, expected):
        self.assertEqual(len(stored), len(expected))
        for i, (got, want) in enumerate(zip(stored, expected)):
            self.assertEqual(got["channel_id"], i + 1)
            for key in ("indoor_type", "indoor_floor", "indoor_num", "device_sn", "cfg_ipaddr", "cfg_submask",
                        "cfg_gateway"):
                self.assertEqual(got[key], want[key], key)
            self.assertEqual(got["login_name"], "admin")
            self.assertEqual(got["cfg_port"], 8000)
            self.assertEqual(got["login_password"], "abcd1234")

    def test_english_export_edit_import(self):
        self.start(language=1)
        self.assertEqual(self.export(ROWS), 0)
        book = xlrd.open_workbook(self.file("export.xls"))
        self.assertEqual(book.sheet_names(), ["Indoor Station", "Door Station", "Decoder Station"])
        indoor = book.sheet_by_index(0)
        self.assertEqual(indoor.row_values(3)[:2], ["Indoor Station", "H00000001"])
        self.assertEqual(indoor.row_values(3)[4:6], [12.0, 3.0])
        self.assertEqual(indoor.row_values(4)[5:7], [9.0, "10.2.0.4"])  # registered, not imported

        result, stored = self.fill_and_import()
        # The registered row lacks its mask and gateway: refused, marked in the report.
        self.assertEqual((result["status code"], result["total num"], result["succ num"]), (5, 4, 3))
        self.assertTrue(os.path.exists(self.file("report.xls")))
        self.check_rows(stored, ROWS[:3])

    def test_chinese_export_edit_import(self):
        self.start(language=2)
        self.assertEqual(self.export(ROWS[:2]), 0)
        book = xlrd.open_workbook(self.file("export.xls"))
        self.assertEqual(book.sheet_names(), ["室内机", "门口机"])
        self.assertEqual(book.sheet_by_index(0).cell_value(3, 4), 1203.0)
        result, stored = self.fill_and_import()
        self.assertEqual((result["status code"], result["total num"], result["succ num"]), (0, 2, 2))
        self.check_rows(stored, ROWS[:2])

    def test_export_edited_in_libreoffice_imports(self):
        # The passwords filled down by a formula (SHRFMLA before the first
        # cell's STRING), then a row deleted (DIMENSIONS of 1,048,576 rows).
        self.start(language=1)
        rows = [row(i + 1, 3, i + 1, i + 1, "H0000000%d" % (i + 1), "10.2.0.%d" % (i + 1)) for i in range(4)]
        self.assertEqual(self.export(rows), 0)
        subprocess.run([sys.executable, ARGS.lo_rework, self.station.dir, self.file("export.xls"),
                        self.file("edited.xls"), "0", "C4:D7", '="abcd"&"1234"', "5"], check=True)
        result, stored = self.import_edited()
        self.assertEqual((result["status code"], result["total num"], result["succ num"]), (0, 3, 3))
        self.check_rows(stored, [rows[0], rows[1], rows[3]])

    def test_refused_requests_answer_with_a_status(self):
        self.start(language=1)
        answer = self.station.request("devicelist-export", {"msgInfo": {"export path": self.file("x.xls"),
                                                                        "export num": 1001, "shm key": 1,
                                                                        "shm len": 1}})
        self.assertEqual(json.loads(answer["bodyText"])["msgRes"]["status code"], -1)
        answer = self.station.request("devicelist-import", {"other": {}})
        self.assertEqual(json.loads(answer["bodyText"])["msgRes"],
                         {"status code": 1, "total num": 0, "succ num": 0})
        self.assertTrue(self.station.vb.alive())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("voipbridge", "sim", "default-config", "road-dir", "lo-rework"):
        parser.add_argument("--" + name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
