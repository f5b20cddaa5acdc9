#!/usr/bin/env python3
"""voipbridge's IPC road end to end: real voipbridge, mainapp-sim and
report_probe processes on a private bus folder, command queue and DSP
segment. Every JSON document voipbridge writes is read with Python's json."""

import argparse
import ctypes
import json
import os
import queue
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

PATHS = None  # set from the command line

WIRE_MAGIC = 0x4D534742
KIND_REQUEST, KIND_ANSWER, KIND_REFUSED = 2, 3, 4
LOAD_TPAPI_REQUEST = 0x40002
UNIT_HEADER = 260
CMD_SIZE = 1852

librt = ctypes.CDLL("librt.so.1", use_errno=True)
librt.mq_open.restype = ctypes.c_int
librt.mq_open.argtypes = [ctypes.c_char_p, ctypes.c_int]
librt.mq_receive.restype = ctypes.c_ssize_t
librt.mq_receive.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p]
librt.mq_unlink.argtypes = [ctypes.c_char_p]
libc = ctypes.CDLL(None, use_errno=True)
libc.shmat.restype = ctypes.c_void_p
libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
libc.shmdt.argtypes = [ctypes.c_void_p]
libc.shmctl.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_void_p]

# Field layouts of the queued records: (name, offset, kind, size).
LOGIN_FIELDS = [
    ("operation", 0, "i", 4), ("authName", 4, "s", 132), ("passWord", 136, "s", 32), ("loginNum", 168, "s", 68),
    ("loginCycle", 236, "i", 4), ("loginCycleMode", 240, "i", 4), ("sipServerDomain", 244, "s", 68),
    ("sipServerPort", 312, "i", 4), ("stunServerDomain", 316, "s", 68), ("stunServerPort", 384, "i", 4),
    ("lineId", 388, "s", 64), ("displayName", 452, "s", 132), ("contentType", 584, "s", 32),
    ("contentInfo", 616, "s", 1024), ("activeInterface", 1646, "s", 20),
]
CALL_FIELDS = [
    ("sipStatusCode", 0, "i", 4), ("msgType", 4, "i", 4), ("remoteNum", 8, "s", 68),
    ("sipServerDomain", 76, "s", 68), ("sipServerPort", 144, "i", 4), ("authName", 148, "s", 132),
    ("passWord", 280, "s", 32), ("loginNum", 312, "s", 68), ("displayName", 380, "s", 132),
    ("videoDec", 512, "i", 4), ("audioDec", 516, "i", 4), ("streamType", 520, "i", 4), ("videoPort", 524, "i", 4),
    ("audioPort", 528, "i", 4), ("VOIPCallType", 532, "b", 1), ("videoType", 533, "l", 128),
    ("audioType", 661, "l", 128), ("contentType", 789, "s", 32), ("contentInfo", 821, "s", 1024),
]
CMD_NAMES = {0: "login", 1: "logout", 2: "call", 3: "hangup", 5: "answer"}


def decode(payload, fields):
    out = {}
    for name, off, kind, size in fields:
        raw = payload[off:off + size]
        if kind == "i":
            out[name] = struct.unpack("<i", raw)[0]
        elif kind == "b":
            out[name] = raw[0]
        elif kind == "s":
            assert raw.find(b"\0") >= 0, f"{name} is not terminated"
            out[name] = raw.split(b"\0", 1)[0].decode()
        else:
            out[name] = [raw[i:i + 16].split(b"\0", 1)[0].decode() for i in range(0, size, 16)]
    return out


def decode_command(msg):
    kind = struct.unpack("<i", msg[:4])[0]
    fields = LOGIN_FIELDS if kind in (0, 1) else CALL_FIELDS
    return CMD_NAMES.get(kind, kind), decode(msg[4:], fields)


class Process:
    """A child process whose output lines are collected as they come."""

    def __init__(self, argv, env):
        self.popen = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      stdin=subprocess.DEVNULL)
        self.lines = []
        self.fresh = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.popen.stdout:
            line = raw.decode(errors="replace").rstrip("\n")
            self.lines.append(line)
            self.fresh.put(line)

    def wait_for(self, test, timeout=60.0):
        """The next line for which test(line) holds, or None after timeout."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                line = self.fresh.get(timeout=left)
            except queue.Empty:
                return None
            if test(line):
                return line

    def drain(self):
        while not self.fresh.empty():
            self.fresh.get_nowait()

    def text(self):
        return "\n".join(self.lines)

    def alive(self):
        return self.popen.poll() is None

    def wait(self, timeout):
        """The exit status, once the process has ended and every line it wrote is collected."""
        status = self.popen.wait(timeout)
        self.reader.join(timeout)
        return status

    def stop(self):
        if self.alive():
            self.popen.terminate()
            try:
                self.popen.wait(10)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait()
        self.reader.join(5)
        self.popen.stdout.close()


def wait_until(ready, timeout=60.0):
    """Whether ready() holds within timeout seconds."""
    deadline = time.monotonic() + timeout
    while not ready():
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.02)
    return True


def read_text(path):
    with open(path) as f:
        return f.read()


def json_line(line):
    try:
        return json.loads(line)
    except (ValueError, TypeError):
        return None


class Station:
    """A private bus folder, command queue and DSP segment key for one test."""

    count = 0

    def __init__(self):
        Station.count += 1
        self.dir = tempfile.mkdtemp(prefix="vb-road-")
        self.queue_name = f"/vbroad-{os.getpid()}-{Station.count}"
        # The SIP door client stays off: the queued commands are read here.
        self.env = dict(os.environ, MSGBUS_DIR=os.path.join(self.dir, "bus"), VOIPBRIDGE_CMD_QUEUE=self.queue_name,
                        VOIPBRIDGE_SIP_CLIENT="off")
        self.procs = []
        with open(PATHS.default_config) as f:
            self.config = json.load(f)
        self.config["configInfo"]["dspShmCfg"].update(shmPath=self.dir, mainLen=8192, subLen=8192, thirdLen=4096,
                                                      recMainLen=4096, recSubLen=4096, decBuffLen=4096)
        self.sim = None
        self.vb = None
        self.mq = -1

    def start_sim(self, **overrides):
        self.config.update(overrides)
        path = os.path.join(self.dir, "sim.json")
        with open(path, "w") as f:
            json.dump(self.config, f)
        self.sim = self.spawn([PATHS.sim, "--config", path])
        ready = self.sim.wait_for(lambda l: (json_line(l) or {}).get("event") == "ready")
        assert ready, "mainapp-sim did not start:\n" + self.sim.text()
        return self.sim

    def start_voipbridge(self, wait_ready=True):
        self.vb = self.spawn([PATHS.voipbridge])
        if wait_ready:
            # The queue is made after the start-up line: wait for the queue's own line.
            assert self.vb.wait_for(lambda l: "ready, no SIP client" in l), self.vb.text()
        return self.vb

    def spawn(self, argv):
        p = Process(argv, self.env)
        self.procs.append(p)
        return p

    def send(self, verb, *args, timeout=60):
        """Runs "mainapp-sim send VERB ARGS" and returns its answer line as JSON."""
        # The simulator waits for the answer as long as the test does, not its own 5 s.
        argv = [PATHS.sim, "send", verb, "--timeout", str(timeout * 1000), *args]
        done = subprocess.run(argv, env=self.env, capture_output=True, timeout=timeout + 10)
        lines = [json_line(l) for l in done.stdout.decode().splitlines()]
        return ([l for l in lines if l] or [None])[-1]

    def request(self, verb, body):
        path = os.path.join(self.dir, "body.json")
        with open(path, "w") as f:
            f.write(body if isinstance(body, str) else json.dumps(body))
        return self.send(verb, path)

    def probe(self, kind, record):
        done = subprocess.run([PATHS.probe, kind, json.dumps(record)], env=self.env, capture_output=True, timeout=60)
        return json.loads(done.stdout.decode().splitlines()[-1])

    def commands(self):
        """Every command waiting on the queue, oldest first."""
        if self.mq < 0:
            self.mq = librt.mq_open(self.queue_name.encode(), os.O_RDONLY | os.O_NONBLOCK)
            assert self.mq >= 0, "command queue missing"
        out = []
        buf = ctypes.create_string_buffer(8192)
        while True:
            n = librt.mq_receive(self.mq, buf, 8192, None)
            if n < 0:
                return out
            assert n == CMD_SIZE, f"command of {n} bytes"
            out.append(decode_command(buf.raw[:n]))

    def close(self):
        for p in reversed(self.procs):
            p.stop()
        if self.mq >= 0:
            os.close(self.mq)
        librt.mq_unlink(self.queue_name.encode())
        shutil.rmtree(self.dir, ignore_errors=True)


def reply_doc(answer):
    """The reply body of a "send" answer, parsed by Python's json (None when empty)."""
    assert answer and answer["answered"], f"no answer: {answer}"
    text = answer["bodyText"]
    assert len(text.encode()) == answer["bodyLength"]
    return json.loads(text) if text else None


class StationCase(unittest.TestCase):
    def setUp(self):
        self.station = Station()
        self.addCleanup(self.station.close)


class StartUp(StationCase):
    def test_voipbridge_first_retries_registration_then_configuration(self):
        st = self.station
        vb = st.start_voipbridge(wait_ready=False)
        failures = [vb.wait_for(lambda l: "failed to init msgbus, ret -1" in l) for _ in range(3)]
        self.assertTrue(all(failures), vb.text())
        sim = st.start_sim(emptyConfigInfoAnswers=2)
        asks = [sim.wait_for(lambda l: (json_line(l) or {}).get("report") == "ConfigInfo") for _ in range(3)]
        self.assertTrue(all(asks), sim.text())
        self.assertEqual(json_line(asks[0])["url"], "GET /ThirdParty/SipClient/ConfigInfo?format=json")
        self.assertTrue(vb.wait_for(lambda l: "Yate Engine Starting ready!" in l), vb.text())
        self.assertEqual(vb.text().count("Yate Engine Starting ready!"), 1)
        self.assertIn("dspShmCfg: shmPath " + st.dir, vb.text())
        self.check_pool_addresses(sim)

    def check_pool_addresses(self, sim):
        seg = next(json_line(l) for l in sim.lines if (json_line(l) or {}).get("event") == "dsp segment")
        base = libc.shmat(seg["id"], None, 0o10000)  # SHM_RDONLY
        self.assertNotIn(base, (None, ctypes.c_void_p(-1).value))
        try:
            words = {name: ctypes.c_uint32.from_address(base + off).value for name, off in
                     [("main", 381784 + 4), ("sub", 382104 + 4), ("third", 382424 + 4), ("dec", 382744),
                      ("recMain", 313580), ("recSub", 336316)]}
        finally:
            libc.shmdt(ctypes.c_void_p(base))
        # Pools lie back to back behind the 386168-byte header.
        self.assertEqual(words["sub"] - words["main"], 8192)
        self.assertEqual(words["third"] - words["sub"], 8192)
        self.assertEqual(words["recMain"] - words["third"], 4096)
        self.assertEqual(words["recSub"] - words["recMain"], 4096)
        self.assertEqual(words["dec"] - words["recSub"], 4096)

    def test_simulator_first_answers_at_once(self):
        st = self.station
        sim = st.start_sim()
        vb = st.start_voipbridge()
        self.assertNotIn("failed to init msgbus", vb.text())
        seg = next(json_line(l) for l in sim.lines if (json_line(l) or {}).get("event") == "dsp segment")
        vb.stop()
        sim.stop()
        # Counted once both have ended: the simulator's line may reach us after voipbridge's "ready".
        self.assertEqual(sum(1 for l in sim.lines if (json_line(l) or {}).get("report") == "ConfigInfo"), 1)
        stat = ctypes.create_string_buffer(512)
        self.assertEqual(libc.shmctl(seg["id"], 2, stat), -1, "the simulator left its DSP segment")  # IPC_STAT

    def test_missing_dsp_segment_ends_the_process(self):
        st = self.station
        st.start_sim(dspShm={"create": False})
        vb = st.start_voipbridge(wait_ready=False)
        self.assertEqual(vb.wait(60), 255)
        self.assertIn("init virtual dsp failed", vb.text())
        self.assertNotIn("Yate Engine Starting ready!", vb.text())


LOGIN = {"operation": 1, "authName": "door", "passWord": "s3cret", "loginNum": "1001", "loginCycle": 10,
         "loginCycleMode": 1, "sipServerDomain": "127.0.0.1", "lineId": "line1"}
CALL = {"msgType": 1, "remoteNum": "1002", "sipServerDomain": "127.0.0.1", "loginNum": "1001"}
MSG = {"remoteNum": "1002", "sipServerDomain": "127.0.0.1", "sipServerPort": 5060, "authName": "door",
       "passWord": "x", "loginNum": "1001", "contentType": "text/plain", "contentInfo": "hi"}


def with_(base, **changes):
    doc = dict(base)
    for k, v in changes.items():
        if v is None:
            doc.pop(k, None)
        else:
            doc[k] = v
    return doc


# (name, verb, body, reply document, queued commands as (kind, expected fields)).
REQUEST_CASES = [
    ("login", "reginfo", {"regInfo": LOGIN}, {"regRes": {"status": 0}},
     [("login", dict(LOGIN, sipServerPort=5060, stunServerPort=3478, stunServerDomain="", activeInterface=""))]),
    ("login without loginCycleMode still queued", "reginfo", {"regInfo": with_(LOGIN, loginCycleMode=None)},
     {"regRes": {"status": -1}}, [("login", {"loginCycleMode": 0, "lineId": "line1"})]),
    ("logout", "reginfo", {"regInfo": with_(LOGIN, operation=0, sipServerPort=5070)}, {"regRes": {"status": 0}},
     [("logout", {"operation": 0, "sipServerPort": 5070})]),
    ("unknown operation", "reginfo", {"regInfo": with_(LOGIN, operation=2)}, {"regRes": {"status": -1}}, []),
    ("login without lineId", "reginfo", {"regInfo": with_(LOGIN, lineId=None)}, {"regRes": {"status": -1}}, []),
    ("login with a number for authName", "reginfo", {"regInfo": with_(LOGIN, authName=7)},
     {"regRes": {"status": -1}}, []),
    ("no regInfo", "reginfo", {"regInfoX": LOGIN}, {"regRes": {"status": -1}}, []),
    ("body is no JSON", "reginfo", "{regInfo: ", {"regRes": {"status": -1}}, []),
    ("member names in any case", "reginfo", {"REGINFO": {k.upper(): v for k, v in LOGIN.items()}},
     {"regRes": {"status": 0}}, [("login", {"lineId": "line1", "loginCycle": 10})]),
    ("oversized texts are cut to their fields", "reginfo",
     {"regInfo": with_(LOGIN, authName="a" * 200, passWord="p" * 40, contentInfo="c" * 2000,
                       activeInterface="eth0" * 10)},
     {"regRes": {"status": 0}},
     [("login", {"authName": "a" * 131, "passWord": "p" * 31, "contentInfo": "c" * 1023,
                 "activeInterface": ("eth0" * 10)[:19]})]),
    ("call", "callinfo",
     {"callInfo": with_(CALL, remoteNum="9" * 70, videoType=[f"v{i}" for i in range(10)],
                        audioType=["PCMU", 8, "PCMA"], VOIPCallType=1, passWord="pw")},
     {"callRes": {"status": 0}},
     [("call", {"remoteNum": "9" * 67, "streamType": 1, "videoDec": 0, "VOIPCallType": 1, "passWord": "pw",
                "videoType": [f"v{i}" for i in range(8)], "audioType": ["PCMU", "", "PCMA", "", "", "", "", ""]})]),
    ("call without loginNum", "callinfo", {"callInfo": with_(CALL, loginNum="")}, {"callRes": {"status": -1}}, []),
    ("answer", "callinfo", {"callInfo": with_(CALL, msgType=3, streamType=2)}, {"callRes": {"status": 0}},
     [("answer", {"msgType": 3, "streamType": 2})]),
    ("hang up", "callinfo", {"callInfo": with_(CALL, msgType=2, loginNum=None)}, {"callRes": {"status": 0}},
     [("hangup", {"msgType": 2, "loginNum": ""})]),
    ("hang up needs remoteNum", "callinfo", {"callInfo": with_(CALL, msgType=2, remoteNum=None)},
     {"callRes": {"status": -1}}, []),
    ("call without msgType", "callinfo", {"callInfo": with_(CALL, msgType=None)}, {"callRes": {"status": -1}}, []),
    ("call with a text for videoType", "callinfo", {"callInfo": with_(CALL, videoType="H264")},
     {"callRes": {"status": 0}}, [("call", {"videoType": [""] * 8})]),
]
EMPTY_MSG_RES = {"status": -1, "sipStatusCode": 0, "remoteNum": "", "sipServerDomain": "", "sipServerPort": 0,
                 "contentType": "", "contentInfo": ""}
MSG_CASES = [
    ("no msgInfo", {"other": MSG}),
    ("missing sipServerPort", {"msgInfo": with_(MSG, sipServerPort=None)}),
    # Without a running SIP client the message cannot go out.
    ("no SIP client", {"msgInfo": MSG}),
]
# (request line, body, reply document or None for an empty reply).
PATH_CASES = [
    ("POST /ThirdParty/sipclient/callinfo?format=json", {"callInfo": with_(CALL, msgType=3)}, {"callRes": {"status": 0}}),
    ("POST /ThirdParty/SIPCLIENT/REGINFO", {"regInfo": LOGIN}, {"regRes": {"status": 0}}),
    ("POST /ThirdParty/SipClient/RegInfo/extra?format=json", {"regInfo": LOGIN}, {"regRes": {"status": 0}}),
    ("GET /ThirdParty/SipClient/requestInfo?format=json", {}, None),
    ("GET /ThirdParty/SipClient?format=json", {}, None),
    ("GET /ThirdParty/config?format=json", {}, None),
    ("GET /ThirdParty/SipClient/" + "x" * 128, {}, None),
    ("GET /ThirdParty/DeviceList/nothing?format=json", {}, None),
]


class RequestPaths(StationCase):
    def setUp(self):
        super().setUp()
        self.station.start_sim()
        self.vb = self.station.start_voipbridge()

    def test_request_bodies(self):
        st = self.station
        for name, verb, body, reply, queued in REQUEST_CASES:
            with self.subTest(name):
                self.assertEqual(reply_doc(st.request(verb, body)), reply)
                got = st.commands()
                self.assertEqual([k for k, _ in got], [k for k, _ in queued])
                for (_, fields), (_, expected) in zip(got, queued):
                    self.assertEqual({k: fields[k] for k in expected}, expected)
        self.assertTrue(self.vb.alive())
        self.vb.stop()  # every line it wrote is in
        self.assertNotIn("s3cret", self.vb.text(), "a password reached the log")

    def test_message_requests_report_their_failure(self):
        for name, body in MSG_CASES:
            with self.subTest(name):
                doc = reply_doc(self.station.request("msginfo", body))
                self.assertEqual(list(doc), ["msgRes"])
                self.assertEqual(list(doc["msgRes"].items()), list(EMPTY_MSG_RES.items()))

    def test_paths(self):
        for line, body, reply in PATH_CASES:
            with self.subTest(line):
                path = os.path.join(self.station.dir, "b.json")
                with open(path, "w") as f:
                    json.dump(body, f)
                answer = self.station.send("url", line, path)
                self.assertEqual(answer["url"], line)
                self.assertEqual(reply_doc(answer), reply)
        self.station.commands()

    def test_times_print_as_integers(self):
        # A time whose 15 leading digits are exact once printed in exponent form.
        sent = [self.station.send("url", "GET /ThirdParty/SipClient/requestInfo")["sentAtUs"] for _ in range(40)]
        self.assertTrue(all(type(t) is int for t in sent), sent)
        received = [(json_line(l) or {}).get("receivedAtUs") for l in self.station.sim.text().splitlines()]
        received = [t for t in received if t is not None]
        self.assertTrue(received and all(type(t) is int for t in received), received)

    def test_request_without_thirdparty_comes_back_unchanged(self):
        path = os.path.join(self.station.dir, "b.json")
        with open(path, "w") as f:
            f.write('{"regInfo": 1}')
        answer = self.station.send("url", "POST /Other/SipClient/RegInfo", path)
        self.assertEqual(answer["bodyText"], '{"regInfo": 1}')

    def test_full_queue_drops_the_command_and_says_so(self):
        st = self.station
        for i in range(10):
            self.assertEqual(reply_doc(st.request("reginfo", {"regInfo": with_(LOGIN, lineId=f"l{i}")})),
                             {"regRes": {"status": 0}})
        self.assertEqual(reply_doc(st.request("reginfo", {"regInfo": with_(LOGIN, lineId="l10")})),
                         {"regRes": {"status": -1}})
        self.assertEqual([f["lineId"] for _, f in st.commands()], [f"l{i}" for i in range(10)])


def frame(load_type, payload, kind=KIND_REQUEST, data_len=None):
    return struct.pack("<IIII", WIRE_MAGIC, kind, load_type, len(payload) if data_len is None else data_len) + payload


def unit(line, body, body_len=None):
    return line.encode().ljust(256, b"\0") + struct.pack("<I", len(body) if body_len is None else body_len) + body


class BadFrames(StationCase):
    def setUp(self):
        super().setUp()
        self.station.start_sim()
        self.vb = self.station.start_voipbridge()

    def exchange(self, data):
        with socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET) as s:
            s.settimeout(60)
            s.connect(os.path.join(self.station.dir, "bus", "mod4.sock"))
            s.send(data)
            return s.recv(8192)

    def test_refused_and_alive(self):
        line = "POST /ThirdParty/SipClient/CallInfo?format=json"
        body = json.dumps({"callInfo": with_(CALL, msgType=3)}).encode()
        cases = [
            ("shorter than the frame header", b"\1\2\3"),
            ("frame length word lies", frame(LOAD_TPAPI_REQUEST, unit(line, body), data_len=3000)),
            ("frame longer than 4096 bytes", frame(LOAD_TPAPI_REQUEST, unit(line, b"x" * 4000))),
            ("unit shorter than its header", frame(LOAD_TPAPI_REQUEST, b"POST /ThirdParty/SipClient/CallInfo")),
            ("unit body length beyond the frame", frame(LOAD_TPAPI_REQUEST, unit(line, body, body_len=len(body) + 1))),
            ("unit body with no room for its end", frame(LOAD_TPAPI_REQUEST, unit(line, b" " * 3836))),
            ("load type of voipbridge's own reports", frame(0x40001, unit(line, body))),
        ]
        for name, data in cases:
            with self.subTest(name):
                answer = self.exchange(data)
                self.assertEqual(struct.unpack("<I", answer[4:8])[0], KIND_REFUSED)
                self.assertTrue(self.vb.alive())
        self.assertEqual(self.station.commands(), [])
        answer = self.exchange(frame(LOAD_TPAPI_REQUEST, unit(line, body)))
        self.assertEqual(struct.unpack("<I", answer[4:8])[0], KIND_ANSWER)
        got_len = struct.unpack("<I", answer[12:16])[0]
        body_len = struct.unpack("<I", answer[16 + 256:16 + 260])[0]
        self.assertEqual(got_len, UNIT_HEADER + body_len)
        self.assertEqual(json.loads(answer[16 + 260:16 + 260 + body_len]), {"callRes": {"status": 0}})
        self.assertEqual([k for k, _ in self.station.commands()], ["answer"])

    def test_unit_refusals_log_their_reason(self):
        line = "POST /ThirdParty/SipClient/CallInfo?format=json"
        cases = [
            ("unit body length beyond the frame", unit(line, b"{}", body_len=3), "does not match the 262 bytes"),
            ("unit body with no room for its end", unit(line, b" " * 3836), "leaves no room for its end"),
        ]
        for name, payload, reason in cases:
            with self.subTest(name):
                self.vb.drain()
                self.exchange(frame(LOAD_TPAPI_REQUEST, payload))
                said = self.vb.wait_for(lambda l: "request unit" in l and "refused" in l)
                self.assertIsNotNone(said, self.vb.text())
                self.assertIn(reason, said)


class DebugControl(StationCase):
    def setUp(self):
        super().setUp()
        self.station.start_sim()
        self.vb = self.station.start_voipbridge()

    def test_settings_records(self):
        st, vb = self.station, self.vb
        cases = [
            (["debug", "voipbridge", "--level", "3"], "set level 3", "VOIPBRIDGE"),
            (["debug", "sips", "--level", "3"], None, "SIPS"),
            (["debug", "voipbridge", "--content", "7"], None, "VOIPBRIDGE"),
            (["debug", "nosuchmodule", "--level", "3"], None, "set main process debug info err\n"),
            (["debug-list"], None, "-m --module moudule name"),
        ]
        for args, level_line, listed in cases:
            with self.subTest(" ".join(args)):
                vb.drain()
                start = len(vb.lines)
                answer = st.send(*args)
                self.assertEqual(answer, {"answered": True, "length": 0, "text": ""})
                self.assertTrue(vb.wait_for(lambda l: "voipbridge process set debug info:" in l), vb.text())
                self.assertTrue(vb.wait_for(lambda l: listed.strip() in l), f"{listed!r} not in:\n{vb.text()}")
                # The engine's level follows only a record that set VOIPBRIDGE's level.
                said = [l for l in vb.lines[start:] if "set level" in l]
                self.assertEqual([level_line in l for l in said], [True] if level_line else [])

    def test_redirect_and_cancel(self):
        st, vb = self.station, self.vb
        device = os.path.join(st.dir, "console")
        open(device, "w").close()
        self.assertEqual(st.send("redirect", device)["length"], len(device) + 1)
        st.request("callinfo", {"callInfo": with_(CALL, msgType=3)})
        self.assertTrue(wait_until(lambda: "receive url:POST /ThirdParty/SipClient/CallInfo" in read_text(device)),
                        read_text(device))
        self.assertEqual(st.send("redirect", device)["length"], 0, "a second redirection is refused")
        self.assertEqual(st.send("redirect-cancel")["answered"], True)
        vb.drain()
        st.request("reginfo", {"regInfo": LOGIN})
        self.assertTrue(vb.wait_for(lambda l: "receive url:POST /ThirdParty/SipClient/RegInfo" in l), vb.text())


# (name, probe kind, record, report name, expected document: members in order).
REPORT_CASES = [
    ("registration", "regstatus", {"lineId": "l1", "regState": 1, "loginNum": "1001"}, "RegStatus",
     {"regStatus": {"lineId": "l1", "regState": 1}}),
    ("registration info alone", "regstatus", {"lineId": "l1", "contentInfo": "x"}, "RegStatus",
     {"regStatus": {"lineId": "l1", "regState": 0, "contentInfo": "x"}}),
    ("registration type and info", "regstatus", {"lineId": "l1", "contentType": "t"}, "RegStatus",
     {"regStatus": {"lineId": "l1", "regState": 0, "contentType": "t", "contentInfo": ""}}),
    ("call state, six members", "callstatus",
     {"reqType": 2, "sipStatusCode": 200, "remoteNum": "1002", "sipServerDomain": "h", "sipServerPort": 5060,
      "loginNum": "1001", "responseType": -1}, "CallStatus",
     {"callStatus": {"reqType": 2, "sipStatusCode": 200, "remoteNum": "1002", "sipServerDomain": "h",
                     "sipServerPort": 5060, "loginNum": "1001"}}),
    ("call state, every member", "callstatus",
     {"reqType": 1, "sipStatusCode": 180, "remoteNum": "1002", "sipServerDomain": "h", "sipServerPort": 5060,
      "loginNum": "1001", "sdpIp": "10.0.0.2", "responseType": 0, "version": "V2",
      "videoType": ["H264", "", "H265"], "audioType": ["PCMU"]}, "CallStatus",
     {"callStatus": {"reqType": 1, "sipStatusCode": 180, "remoteNum": "1002", "sipServerDomain": "h",
                     "sipServerPort": 5060, "loginNum": "1001", "sdpIp": "10.0.0.2", "responseType": 0,
                     "version": "V2", "videoType": ["H264", "H265"], "audioType": ["PCMU"]}}),
    ("call state, first video name empty", "callstatus", {"videoType": ["", "H264"], "responseType": -1},
     "CallStatus",
     {"callStatus": {"reqType": 0, "sipStatusCode": 0, "remoteNum": "", "sipServerDomain": "", "sipServerPort": 0,
                     "loginNum": ""}}),
    ("incoming message", "msginfo",
     {"remoteNum": "1002", "sipServerDomain": "h", "sipServerPort": 5060, "contentType": "text/plain",
      "contentInfo": "open"}, "MsgInfo",
     {"msgInfo": {"remoteNum": "1002", "sipServerDomain": "h", "sipServerPort": 5060, "contentType": "text/plain",
                  "contentInfo": "open"}}),
    ("incoming message without content", "msginfo", {"remoteNum": "1002", "sipServerDomain": "h"}, "MsgInfo",
     {"msgInfo": {"remoteNum": "1002", "sipServerDomain": "h", "sipServerPort": 0}}),
    ("DTMF", "dtmfinfo", {"remoteNum": "1002", "sipServerDomain": "h", "sipServerPort": 5060, "dtmfNum": 53},
     "DtmfInfo", {"dtmfInfo": {"dtmfNum": 53, "remoteNum": "1002", "sipServerPort": 5060, "sipServerDomain": "h"}}),
    ("signal", "sipinfo", {"signalId": -3}, "reportInfo", {"reportType": 9, "sipInfo": {"signalId": -3}}),
]
UNTOUCHED = 0x55555555


class Reports(StationCase):
    def next_report(self, sim):
        line = sim.wait_for(lambda l: "report" in (json_line(l) or {}))
        self.assertTrue(line, sim.text())
        return json_line(line)

    def test_report_documents(self):
        replies = dict(self.station.config["replies"], reportInfo={"status": 0})
        sim = self.station.start_sim(replies=replies)
        for name, kind, record, report, expected in REPORT_CASES:
            with self.subTest(name):
                self.assertEqual(self.station.probe(kind, record)["result"], 0)
                got = self.next_report(sim)
                self.assertEqual(got["report"], report)
                doc = json.loads(got["bodyText"])
                # Same members, same order, same JSON types.
                self.assertEqual(json.dumps(doc), json.dumps(expected))

    def test_answers_read_back(self):
        sim = self.station.start_sim(replies={
            "CallStatus": {"callRes": {"status": 0, "sipStatusCode": 200}},
            "MsgInfo": {"msgRes": {"status": 1, "sipStatusCode": 202, "contentInfo": "ok"}},
            "RegStatus": "",
            "DtmfInfo": False,
        })
        call = self.station.probe("callstatus", {"reqType": 1})
        self.assertEqual(call["result"], 0)
        self.assertEqual(call["answer"], {"status": 0, "sipStatusCode": 200, "videoDec": 0, "audioDec": 0,
                                          "streamType": 1, "videoPort": 0, "audioPort": 0, "videoType": [""] * 8,
                                          "audioType": [""] * 8, "contentType": ""})
        msg = self.station.probe("msginfo", {"remoteNum": "1"})
        self.assertEqual(msg, {"answer": {"status": 1, "sipStatusCode": 202, "contentInfo": "ok"}, "result": 0})
        self.assertEqual(self.station.probe("regstatus", {"lineId": "l"})["result"], -1, "empty answer body")
        started = time.monotonic()
        self.assertEqual(self.station.probe("dtmfinfo", {})["result"], -1, "no answer")
        self.assertLess(time.monotonic() - started, 5)
        self.assertEqual(self.station.probe("configinfo", {})["result"], 0)

    def test_failed_exchange_leaves_the_answer_record(self):
        self.station.start_sim(replies={"CallStatus": "", "MsgInfo": False})
        call = self.station.probe("callstatus", {"reqType": 1})
        self.assertEqual((call["result"], call["answer"]["status"], call["answer"]["streamType"]),
                         (-1, UNTOUCHED, UNTOUCHED))
        msg = self.station.probe("msginfo", {})
        self.assertEqual((msg["result"], msg["answer"]["status"]), (-1, UNTOUCHED))

    def test_body_too_long_for_its_frame_is_not_sent(self):
        sim = self.station.start_sim()
        self.assertEqual(self.station.probe("regstatus", {"lineId": "l", "contentInfo": "c" * 800})["result"], -1)
        self.assertEqual(self.station.probe("regstatus", {"lineId": "l", "contentInfo": "c" * 600})["result"], 0)
        self.assertEqual(len(json.loads(self.next_report(sim)["bodyText"])["regStatus"]["contentInfo"]), 600)


def main():
    global PATHS
    parser = argparse.ArgumentParser()
    for name in ("voipbridge", "sim", "probe", "default-config"):
        parser.add_argument("--" + name, required=True)
    PATHS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
