"""The control panel's JSON API without a browser: answers, refusals and their statuses, the live ISP log."""
import json
import os
import subprocess
import sys
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panel_support import (DeviceRoot, Server, jpeg_size, png_image, sample_tabs, sensorsim_program,  # noqa: E402
                           wait_until)


class PanelApiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = DeviceRoot()
        cls.server = Server(cls.root.path, "--clock", "06:00").start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.root.remove()

    def post(self, path, body):
        return self.server.call("POST", path, body)

    def test_malformed_requests_get_400_with_a_one_line_reason(self):
        cases = [
            ("/api/values", b"{\"values\":", "application/json", "not JSON"),
            ("/api/values", b"[1,2]", "application/json", "JSON object"),
            ("/api/values", b"values=1", "application/x-www-form-urlencoded", "Content-Type: application/json"),
            ("/api/values", b"{}", "application/json", "\"values\""),
            ("/api/values", b"{\"values\":{}}", "application/json", "non-empty"),
            ("/api/values", b"{\"values\":{\"KEY_NO_SUCH\":1}}", "application/json", "unknown key"),
            ("/api/values", b"{\"values\":{\"brightness\":\"60\"}}", "application/json", "whole number"),
            ("/api/values", b"{\"values\":{\"brightness\":4294967296}}", "application/json", "32-bit"),
            ("/api/values", b"{\"values\":{\"brightness\":1.5}}", "application/json", "whole number"),
            ("/api/scheme", b"{\"scheme\":\"1\"}", "application/json", "whole number"),
            ("/api/mode", b"{\"mode\":\"sometimes\"}", "application/json", "auto or manual"),
            ("/api/clock", b"{\"clock\":\"25:00\"}", "application/json", "HH:MM"),
            ("/api/clock", b"{\"clock\":\"12:00 free\"}", "application/json", "HH:MM"),
            ("/api/daynight", b"{\"state\":2}", "application/json", "0 (day) or 1 (night)"),
            ("/api/device", b"{\"device\":7}", "application/json", "string"),
        ]
        before = self.server.ok("GET", "/api/values")
        for path, raw, content_type, reason in cases:
            with self.subTest(path=path, body=raw):
                status, answer = self.server.call("POST", path, raw=raw, headers={"Content-Type": content_type})
                self.assertEqual(400, status, answer)
                self.assertIn(reason, answer["error"])
                self.assertNotIn("\n", answer["error"])
        self.assertEqual(before, self.server.ok("GET", "/api/values"), "a malformed request changed a value")
        status, answer = self.server.call("GET", "/api/isp-log?since=-1")
        self.assertEqual(400, status, answer)
        # Bytes that are no UTF-8 still get a JSON answer that names them.
        for path, raw in [("/api/values?ids=%FF%FE", None), ("/api/values", b'{"values":{"\xff":1}}')]:
            with self.subTest(path=path, body=raw):
                status, answer = self.server.call("POST" if raw else "GET", path, raw=raw)
                self.assertEqual(400, status, answer)

    def test_refusals_get_their_status_and_reason_and_change_nothing(self):
        # 422: sensorsim's own checks refuse it before the library is asked; 409: the library refuses.
        self.assertEqual(200, self.post("/api/mode", {"mode": "manual"})[0])
        self.server.ok("POST", "/api/discard", {})
        stored = self.server.ok("GET", "/api/values")
        # A setting held only in memory: a refused restart must not lose it.
        self.server.ok("POST", "/api/values", {"values": {"KEY_CONTRAST": 62}})
        before = self.server.ok("GET", "/api/values")
        cases = [
            ("/api/scheme", {"scheme": 9}, 422, "out of range"),
            ("/api/values", {"values": {"brightness": 101}}, 422, "100"),
            ("/api/values", {"values": {"mirror": 7}}, 422, "mirror"),
            ("/api/device", {"device": "no-such-machine"}, 422, "unknown device"),
            ("/api/device", {"device": "camera", "module": 4230}, 422, "not listed"),
        ]
        for path, body, wanted, reason in cases:
            with self.subTest(path=path, body=body):
                status, answer = self.post(path, body)
                self.assertEqual(wanted, status, answer)
                self.assertIn(reason, answer["error"].lower() if reason.islower() else answer["error"])
        self.assertEqual(before, self.server.ok("GET", "/api/values"))
        self.assertEqual(2100, self.server.ok("GET", "/api/status")["module"]["id"])

        # A window that ends before it starts: the library stores nothing and says why.
        self.server.ok("POST", "/api/values", {"values": {"KEY_SCHEME_START_HOUR": 20, "KEY_SCHEME_END_HOUR": 10}})
        status, answer = self.post("/api/flush", {})
        self.assertEqual(409, status, answer)
        self.assertIn("not stored", answer["error"])
        self.server.ok("POST", "/api/discard", {})
        self.assertEqual(stored, self.server.ok("GET", "/api/values"))
        self.server.ok("POST", "/api/mode", {"mode": "auto"})

    def test_a_set_answers_what_the_camera_holds_and_reaches_the_isp(self):
        since = self.server.ok("GET", "/api/isp-log")["next"]
        answer = self.server.ok("POST", "/api/values", {"values": {"KEY_BRIGHTNESS": 61, "2384": 1}})
        self.assertEqual([(34, 61, 61), (2384, 1, 1)],
                         [(r["id"], r["requested"], r["value"]) for r in answer["results"]])
        self.assertEqual({"34": 61, "2384": 1}, self.server.ok("GET", "/api/values?ids=34,mirror")["values"])
        log = self.server.ok("GET", "/api/isp-log?since=%d" % since)
        sets = [(e["name"], e["words"]) for e in log["entries"] if e["direction"] == "set"]
        self.assertIn(("KEY_BRIGHTNESS", [61]), sets)
        self.assertIn(("KEY_MIRROR", [1]), sets)
        # Numbered without gaps, and nothing older than asked for.
        numbers = [e["number"] for e in log["entries"]]
        self.assertEqual(list(range(since + 1, since + 1 + len(numbers))), numbers)
        self.assertEqual(numbers[-1], log["next"])
        again = self.server.ok("GET", "/api/isp-log?since=%d" % log["next"])
        self.assertFalse([e for e in again["entries"] if e["direction"] == "set"])

    def test_status_follows_the_controls_of_the_status_panel(self):
        self.server.ok("POST", "/api/mode", {"mode": "manual"})
        self.server.ok("POST", "/api/scheme", {"scheme": 2})
        self.server.ok("POST", "/api/clock", {"clock": "07:30"})
        self.server.ok("POST", "/api/daynight", {"state": 1})
        status = self.server.ok("GET", "/api/status")
        self.assertEqual((2, "manual", "07:30", True, 1, "night"),
                         (status["scheme"], status["mode"], status["clock"]["time"], status["clock"]["pinned"],
                          status["daynight"]["state"], status["daynight"]["name"]))
        self.assertEqual(2, self.server.ok("GET", "/api/values")["scheme"])
        free = self.server.ok("POST", "/api/clock", {"clock": "free"})
        self.assertIn("running", free["message"])
        self.assertFalse(self.server.ok("GET", "/api/status")["clock"]["pinned"])
        for path, body in [("/api/clock", {"clock": "06:00"}), ("/api/daynight", {"state": 0}),
                           ("/api/scheme", {"scheme": 0}), ("/api/mode", {"mode": "auto"})]:
            self.server.ok("POST", path, body)

    def test_style_is_the_sample_style_with_types_ranges_choices_defaults_and_values(self):
        style = self.server.ok("GET", "/api/style")
        self.assertEqual([key for key, _ in sample_tabs()], [tab["key"] for tab in style["tabs"]])
        for (key, controls), tab in zip(sample_tabs(), style["tabs"]):
            self.assertEqual(controls, [(c["id"], c["type"]) for c in tab["controls"] if not c.get("note")], key)
        controls = {c["id"]: c for tab in style["tabs"] for c in tab["controls"]}
        brightness = controls[34]
        self.assertEqual((0, 100, 50), (brightness["min"], brightness["max"], brightness["default"]))
        self.assertIn("value", brightness)
        self.assertEqual([0, 1, 2, 3], [c["value"] for c in controls[2384]["choices"]])

    def test_serves_only_its_own_page_and_only_on_loopback(self):
        port = self.server.port
        cases = [
            ({"Origin": "http://elsewhere.example"}, 403),          # another site's page
            ({"Host": "rebound.example:%d" % port}, 403),          # another site's name pointed at loopback
            ({"Host": "localhost:%d" % port}, 200),
            ({"Host": "127.0.0.1:%d" % port, "Origin": "http://127.0.0.1:%d" % port}, 200),  # the page itself
        ]
        for headers, wanted in cases:
            with self.subTest(headers=headers):
                status, answer = self.server.call("GET", "/api/status", headers=headers)
                self.assertEqual(wanted, status, answer)
        status, _, _ = self.server.fetch("POST", "/api/values", b"{" + b" " * 100000 + b"}",
                                         {"Content-Type": "application/json"})
        self.assertEqual(413, status)
        # The listening socket's address in the kernel's table: 127.0.0.1, not every interface.
        with open("/proc/net/tcp") as table:
            listening = [line.split()[1] for line in table.readlines()[1:] if line.split()[3] == "0A"]
        self.assertIn("0100007F:%04X" % self.server.port, listening)
        # The page needs nothing from elsewhere.
        for path in ["/", "/panel.js", "/panel.css"]:
            status, _, page = self.server.fetch("GET", path)
            self.assertEqual(200, status, path)
            text = page.decode()
            self.assertTrue(text)
            self.assertNotIn("://", text.replace("http://\" + request", ""), path)

    def test_the_page_and_the_api_are_the_runs_own(self):
        """Without the secret printed at the start nothing is served; the printed address keeps it in a
        cookie of this panel's port; every answer forbids framing and scripts from elsewhere."""
        before = self.server.ok("GET", "/api/values")
        for method, path, data in [("GET", "/", None), ("GET", "/panel.js", None), ("GET", "/api/status", None),
                                   ("POST", "/api/values", b'{"values":{"brightness":99}}'),
                                   ("POST", "/api/reset", b"{}")]:
            for headers in [{}, {"Authorization": "Bearer " + "0" * 32},
                            {"Cookie": "sensorsim-panel-%d=%s" % (self.server.port + 1, self.server.secret)}]:
                with self.subTest(method=method, path=path, headers=headers):
                    headers = dict(headers, **{"Content-Type": "application/json"})
                    status, answer_headers, body = self.server.fetch(method, path, data, headers, secret=False)
                    self.assertEqual(403, status)
                    self.assertEqual(1, body.decode().strip().count("\n") + 1, body)
                    self.assertIn("secret", body.decode())
                    self.assertEqual("DENY", answer_headers["X-Frame-Options"])
        self.assertEqual(before, self.server.ok("GET", "/api/values"), "a refused request changed a value")

        # The printed address: the secret goes into a cookie for this port, and out of the address bar.
        path = self.server.page[len(self.server.url):]
        status, headers, _ = self.server.fetch("GET", path, headers={"Accept": "text/html"}, secret=False)
        self.assertEqual(303, status)
        self.assertEqual("/", headers["Location"])
        cookie = headers["Set-Cookie"].split(";")[0]
        self.assertEqual("sensorsim-panel-%d=%s" % (self.server.port, self.server.secret), cookie)
        # The address it sends the browser on to stays on this server, whatever path came with the secret.
        for asked, sent in [("/panel.js", "/panel.js"), ("//evil.example/", "/evil.example/"),
                            ("/%2F%2Fevil.example/", "/evil.example/"), ("/%5Cevil.example/", "/evil.example/"),
                            ("/\\evil.example/", "/evil.example/"), ("/a%0d%0aSet-Cookie:%20x=1", "/")]:
            with self.subTest(path=asked):
                status, headers, _ = self.server.fetch("GET", asked + "?token=" + self.server.secret,
                                                       headers={"Accept": "text/html"}, secret=False)
                self.assertEqual(303, status)
                self.assertEqual(sent, headers["Location"])
                self.assertNotIn("x=1", headers.get("Set-Cookie", ""))
        for path in ["/", "/panel.js", "/api/status"]:
            status, headers, _ = self.server.fetch("GET", path, headers={"Cookie": cookie}, secret=False)
            self.assertEqual(200, status, path)
            policy = headers["Content-Security-Policy"]
            self.assertIn("frame-ancestors 'none'", policy)
            self.assertIn("script-src 'self'", policy)
            self.assertEqual("DENY", headers["X-Frame-Options"])

    def mean_luma(self):
        _, _, body = self.server.fetch("GET", "/api/snapshot.png?size=64x36")
        lumas = png_image(body)[2]
        return sum(lumas) / len(lumas)

    def test_snapshots_come_in_the_format_and_size_asked_for(self):
        status, headers, body = self.server.fetch("GET", "/api/snapshot.png?size=64x36")
        self.assertEqual((200, "image/png"), (status, headers["Content-Type"]))
        self.assertEqual((64, 36), png_image(body)[:2])
        status, headers, body = self.server.fetch("GET", "/api/snapshot.jpg")
        self.assertEqual((200, "image/jpeg"), (status, headers["Content-Type"]))
        self.assertEqual((1280, 720), jpeg_size(body))
        status, headers, body = self.server.fetch("GET", "/api/preview.jpg")
        self.assertEqual((200, (640, 360)), (status, jpeg_size(body)))
        self.assertTrue(headers["X-Picture-Version"].isdigit())
        for path in ["/api/snapshot.png?size=15x15", "/api/preview.jpg?after=soon"]:
            with self.subTest(path=path):
                status, answer = self.server.call("GET", path)
                self.assertEqual(400, status)
                self.assertIn("error", answer)
        self.assertEqual(403, self.server.fetch("GET", "/api/snapshot.png", secret=False)[0])

    def test_the_preview_shows_a_scheme_switch_at_once(self):
        # Scheme 1 is made much brighter than scheme 0 (in memory: the discard takes it back), and the camera
        # held on scheme 0.
        self.addCleanup(lambda: [self.server.ok("POST", path, body) for path, body in [
            ("/api/scheme", {"scheme": 1}), ("/api/discard", {}), ("/api/scheme", {"scheme": 0}),
            ("/api/mode", {"mode": "auto"})]])
        for path, body in [("/api/mode", {"mode": "manual"}), ("/api/scheme", {"scheme": 1}),
                           ("/api/values", {"values": {"brightness": 95}}), ("/api/scheme", {"scheme": 0})]:
            self.server.ok("POST", path, body)
        dark = self.mean_luma()
        _, headers, _ = self.server.fetch("GET", "/api/preview.jpg")
        shown = int(headers["X-Picture-Version"])
        started = time.monotonic()
        self.server.ok("POST", "/api/scheme", {"scheme": 1})
        status, headers, _ = self.server.fetch("GET", "/api/preview.jpg?after=%d" % shown)
        took = time.monotonic() - started
        self.assertEqual(200, status)
        self.assertGreater(int(headers["X-Picture-Version"]), shown)
        self.assertGreater(self.mean_luma(), dark + 20)
        # Reported, not judged: a time depends on the machine's load.
        sys.stderr.write("\n  the preview's frame after a scheme switch came %.0f ms after the request\n" % (took * 1000))

    def test_every_answer_is_json_unknown_paths_included(self):
        for method, path, data in [("GET", "/api/no-such-thing", None), ("POST", "/api/no-such-thing", b"{}"),
                                   ("GET", "/api/status/extra", None)]:
            with self.subTest(method=method, path=path):
                status, headers, body = self.server.fetch(method, path, data, {"Content-Type": "application/json"})
                self.assertEqual(404, status)
                self.assertEqual("application/json", headers["Content-Type"])
                self.assertIn("nothing is served at", json.loads(body)["error"])

    def test_every_answer_carries_the_state_numbered_by_change(self):
        first = self.server.ok("GET", "/api/state")
        self.assertEqual(first["revision"], self.server.ok("GET", "/api/state")["revision"], "nothing changed")
        answer = self.server.ok("POST", "/api/values", {"values": {"KEY_SATURATION": 63}})
        state = answer["state"]
        self.assertEqual(63, state["values"]["2337"])
        self.assertEqual(50, state["stored"]["2337"])
        self.assertGreater(state["revision"], first["revision"])
        # A refusal carries the state as it stays, with the result of each key.
        status, refused = self.server.call("POST", "/api/values", {"values": {"KEY_SATURATION": 101}})
        self.assertEqual(422, status)
        self.assertEqual(63, refused["state"]["values"]["2337"])
        self.assertEqual([(2337, None, False)], [(r["id"], r["sent"], r["taken"]) for r in refused["results"]])
        self.assertNotIn("--unchecked", refused["error"], "the panel has no such option")
        self.server.ok("POST", "/api/discard", {})

    def read_event(self, stream, wanted=lambda state: True, what="a state"):
        """The next state event of an event stream that `wanted` takes: {revision, ...}. The heartbeats keep
        the stream alive, so the wait has a bound of its own."""
        deadline = time.monotonic() + 30
        data = None
        while time.monotonic() < deadline:
            line = stream.readline().decode()
            if not line:
                raise AssertionError("the event stream ended")
            if line.startswith("data: "):
                data = json.loads(line[6:])
            elif line == "\n" and data is not None:
                if wanted(data):
                    return data
                data = None
        raise AssertionError("no event brought " + what)

    def test_events_push_the_state_at_once_and_then_a_change_made_by_a_cli_client(self):
        request = urllib.request.Request(self.server.url + "/api/events",
                                         headers={"Authorization": "Bearer " + self.server.secret})
        with urllib.request.urlopen(request, timeout=30) as stream:
            self.assertEqual("text/event-stream", stream.headers["Content-Type"])
            now = self.read_event(stream)
            self.assertEqual(self.server.ok("GET", "/api/state")["revision"], now["revision"])
            client = subprocess.run([sensorsim_program(), "--root", self.root.path, "set", "sharpness=71"],
                                    capture_output=True, text=True, timeout=30)
            self.assertEqual(0, client.returncode, client.stderr)
            later = self.read_event(stream, lambda state: state["values"]["2321"] == 71, "the CLI's sharpness 71")
            self.assertGreater(later["revision"], now["revision"])
        self.server.ok("POST", "/api/discard", {})

    def test_the_factory_scheme_is_shown_as_it_is(self):
        self.server.ok("POST", "/api/mode", {"mode": "manual"})
        self.server.ok("POST", "/api/scheme", {"scheme": 4})
        try:
            answer = self.server.ok("POST", "/api/values", {"values": {"KEY_BRIGHTNESS": 100}})
            self.assertEqual([{"id": 34, "key": "KEY_BRIGHTNESS", "requested": 100, "sent": [100], "taken": True,
                               "value": 50, "corrected": True, "stored": None, "factory": True}], answer["results"])
            self.assertIsNone(answer["state"]["stored"], "the factory scheme has no file")
            status, refused = self.post("/api/flush", {})
            self.assertEqual(409, status, refused)
            self.assertIn("never stored", refused["error"])
        finally:
            self.server.ok("POST", "/api/scheme", {"scheme": 0})
            self.server.ok("POST", "/api/mode", {"mode": "auto"})

    def test_the_isp_log_tells_when_and_for_whom_each_call_came(self):
        since = self.server.ok("GET", "/api/isp-log")["next"]
        self.server.ok("POST", "/api/values", {"values": {"KEY_SHARPNESS": 52}})
        log = self.server.ok("GET", "/api/isp-log?since=%d" % since)
        sets = [e for e in log["entries"] if e["name"] == "KEY_SHARPNESS" and e["direction"] == "set"]
        self.assertEqual(["set"], [e["origin"] for e in sets])
        self.assertLess(abs(sets[0]["time"] / 1000 - __import__("time").time()), 600)
        self.assertEqual(self.server.ok("GET", "/api/state")["run"], log["run"])
        self.server.ok("POST", "/api/discard", {})

    def test_a_reading_command_answers_a_get_with_its_text_and_the_same_as_data(self):
        # The routes of the command table: range and daynight are reading commands, so GETs, with the
        # argument from the query; the answer is the command's text and the same parts as data.
        answer = self.server.ok("GET", "/api/range?key=KEY_MAX_SHUTTER")
        lines = answer["message"].split("\n")
        self.assertEqual("KEY_MAX_SHUTTER (49)  default 6 (1/25)", lines[0])
        self.assertEqual([{"lines": [lines[0]]}], answer["answer"][:1])
        table = answer["answer"][1]
        self.assertEqual([], table["columns"])
        self.assertEqual(["6", "1/25"], table["rows"][0])
        self.assertEqual([line.split() for line in lines[1:]], [row for row in table["rows"]],
                         "the table's rows are the text's lines")
        self.assertIn("state", answer)
        daynight = self.server.ok("GET", "/api/daynight")
        self.assertEqual("day (0)", daynight["message"])
        self.assertEqual([{"lines": ["day (0)"]}], daynight["answer"])
        # The row's field is what the query must give; the command's own check has the last word.
        for path, reason in [("/api/range", "\"key\""), ("/api/range?key=brightness", "range command"),
                             ("/api/range?key=a%20b", "a range command's key")]:
            with self.subTest(path=path):
                status, refused = self.server.call("GET", path)
                self.assertEqual(400, status, refused)
                self.assertIn(reason, refused["error"])
        # A reading command's route is a GET only: a POST finds nothing there.
        self.assertEqual(404, self.server.call("POST", "/api/range", {"key": "KEY_MAX_SHUTTER"})[0])

    def test_numbers_beyond_a_32_bit_value_are_malformed(self):
        before = self.server.ok("GET", "/api/values")
        for number in ["1e400", "18446744073709551615", "9223372036854775808", "2147483648", "-2147483649"]:
            with self.subTest(number=number):
                status, answer = self.server.call("POST", "/api/values",
                                                  raw=('{"values":{"brightness":%s}}' % number).encode())
                self.assertEqual(400, status, answer)
                self.assertNotIn("not -1", answer["error"])
                self.assertNotIn("\n", answer["error"])
        self.assertEqual(before, self.server.ok("GET", "/api/values"))


class PanelBeyondLoopbackTest(unittest.TestCase):
    """--http-bind 0.0.0.0: the secret as on loopback, and Host only among the names the panel serves."""

    def setUp(self):
        self.root = DeviceRoot()
        self.server = Server(self.root.path, "--http-bind", "0.0.0.0").start()

    def tearDown(self):
        self.server.stop()
        self.root.remove()

    def test_a_rebound_name_is_refused_even_with_the_secret_and_its_own_origin(self):
        port = self.server.port
        cases = [
            ({"Host": "evil.example:%d" % port, "Origin": "http://evil.example:%d" % port}, 403),
            ({"Host": "evil.example:%d" % port}, 403),
            ({"Host": "127.0.0.1:%d" % port}, 200),
            ({"Host": "localhost:%d" % port, "Origin": "http://localhost:%d" % port}, 200),
        ]
        for headers, wanted in cases:
            with self.subTest(headers=headers):
                status, answer = self.server.call("GET", "/api/status", headers=headers)
                self.assertEqual(wanted, status, answer)
        status, answer = self.server.call("GET", "/api/status", secret=False)
        self.assertEqual(403, status, answer)
        with open("/proc/net/tcp") as table:
            listening = [line.split()[1] for line in table.readlines()[1:] if line.split()[3] == "0A"]
        self.assertIn("00000000:%04X" % port, listening)


class PanelDeviceTest(unittest.TestCase):
    """A restart on another module rebuilds the style from that module's documents, on its own server."""

    def setUp(self):
        self.root = DeviceRoot()
        self.server = Server(self.root.path).start()

    def tearDown(self):
        self.server.stop()
        self.root.remove()

    def test_restart_on_another_module_adapts_the_style_and_keeps_serving(self):
        answer = self.server.ok("POST", "/api/device", {"device": "camera_fixed"})
        self.assertIn("2110", answer["message"])
        status = self.server.ok("GET", "/api/status")
        self.assertEqual(("camera_fixed", 2110), (status["device"]["name"], status["module"]["id"]))
        keys = [tab["key"] for tab in self.server.ok("GET", "/api/style")["tabs"]]
        self.assertEqual([key for key, _ in sample_tabs() if key not in ("Lens", "Infrared")], keys)
        self.server.ok("POST", "/api/device", {"device": "camera", "module": 2100})
        self.assertIn("Lens", [tab["key"] for tab in self.server.ok("GET", "/api/style")["tabs"]])

    def test_stops_cleanly_on_sigterm(self):
        self.assertEqual(0, self.server.stop())

    def test_the_secret_stays_with_the_root_so_open_pages_reach_the_next_server(self):
        secret, run = self.server.secret, self.server.ok("GET", "/api/state")["run"]
        self.assertEqual(0, self.server.stop())
        self.server.start()
        self.assertEqual(secret, self.server.secret)
        self.assertNotEqual(run, self.server.ok("GET", "/api/state")["run"], "a page tells the runs apart")
        mode = os.stat(os.path.join(self.root.path, "tmp", "sensorsim-panel.secret")).st_mode
        self.assertEqual(0o600, mode & 0o777)
        other = DeviceRoot()
        try:
            elsewhere = Server(other.path).start()
            self.assertNotEqual(secret, elsewhere.secret)
            self.assertEqual(0, elsewhere.stop())
        finally:
            other.remove()


if __name__ == "__main__":
    unittest.main()
