"""The control panel in a real browser: Debian's chromium driven headless through chromium-driver by selenium."""
import functools
import http.server
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panel_support import (DelayingProxy, DeviceRoot, Server, sample_tabs, sensorsim_program,  # noqa: E402
                           wait_until)

WAIT_SECONDS = 30
# axe-core, installed from the npm registry as tests/panel/package-lock.json pins it.
AXE = os.environ.get("PANEL_AXE", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                               "node_modules", "axe-core", "axe.min.js"))


def find_program(setting, names):
    if os.environ.get(setting):
        return os.environ[setting]
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    raise RuntimeError("none of %s on PATH: install it, or point %s at it" % (", ".join(names), setting))


class Browser:
    """A headless chromium with a profile of its own, quiet on the network: it talks only to the panel."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="panel-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = find_program("PANEL_CHROMIUM", ["chromium", "chromium-browser"])
        for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--user-data-dir=" + self.profile, "--window-size=1400,1000"]:
            options.add_argument(flag)
        # The console tells what the page's security policy refused.
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        # Chromium's sandbox cannot run as root; anyone else keeps it.
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        service = Service(executable_path=find_program("PANEL_CHROMEDRIVER", ["chromedriver"]))
        self.driver = webdriver.Chrome(service=service, options=options)

    def quit(self):
        self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)


class PanelBrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.browser = Browser()
        cls.driver = cls.browser.driver

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()

    def setUp(self):
        self.root = DeviceRoot()
        self.server = Server(self.root.path, "--clock", "06:00").start()

    def tearDown(self):
        self.server.stop()
        self.root.remove()

    # Waits for a state of the page, never for a time.
    def until(self, condition, what):
        return WebDriverWait(self.driver, WAIT_SECONDS).until(lambda driver: condition(), message=what)

    def open(self, page=None):
        self.driver.get(page or self.server.page)
        self.until(lambda: self.body("data-ready") == "1" and self.body("data-connected") == "1" and
                   self.driver.find_elements(By.CSS_SELECTOR, ".control"), "the page to build")
        if page is None:
            self.assertEqual(self.server.url + "/", self.driver.current_url, "the secret stays out of the address")
        # The page's own scripts and styles are all it needs under its security policy.
        refused = [entry["message"] for entry in self.driver.get_log("browser")
                   if "Content Security Policy" in entry["message"]]
        self.assertEqual([], refused)
        # Every request the page sends from here on, in order: what a refused confirmation must not send.
        self.driver.execute_script(
            "window.sentRequests = []; const send = window.fetch;"
            "window.fetch = (path, init) => { sentRequests.push(((init && init.method) || 'GET') + ' ' + path);"
            " return send(path, init); };")

    def sent_posts(self):
        """The paths of the POST requests the page sent since it was opened."""
        return [r.split(" ", 1)[1] for r in self.driver.execute_script("return sentRequests") if r.startswith("POST ")]

    def body(self, attribute):
        return self.driver.find_element(By.TAG_NAME, "body").get_attribute(attribute)

    def text_of(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css).text

    def row(self, key):
        return self.driver.find_element(By.CSS_SELECTOR, '.control[data-id="%d"]' % key)

    def show_tab(self, key):
        self.driver.find_element(By.CSS_SELECTOR, '#tabs button[data-tab="%s"]' % key).click()

    def type_into(self, key, css, text):
        """Types `text` into the row's field and presses Enter, as a user replaces a number."""
        field = self.row(key).find_element(By.CSS_SELECTOR, css)
        field.clear()
        field.send_keys(text, Keys.ENTER)
        return field

    def row_result(self, key, start):
        text = self.row(key).find_element(By.CSS_SELECTOR, ".result").text
        return text if text.startswith(start) else None

    def log_rows(self):
        """The ISP log's rows as shown: [{time, number, by, dir, key, cmd, words, result}]."""
        rows = self.driver.execute_script(
            "return [...document.querySelectorAll('#isp-log tbody tr')].filter((r) => !r.hidden)"
            ".map((r) => [...r.cells].map((c) => c.textContent))")
        names = ["time", "number", "by", "dir", "key", "cmd", "words", "result"]
        return [dict(zip(names, row)) for row in rows]

    def log_has(self, name, words):
        return any(row["dir"] == "set" and row["key"] == name and row["words"] == words and row["result"] == "ok"
                   for row in self.log_rows())

    def page_tabs(self):
        """[(key, [(id, type), ...])] as the page built them, with the widget each control got."""
        widgets = {"slider": 'input[type="range"]', "switch": "input.switch", "combo": "select",
                   "number": 'input[type="number"]'}
        tabs = []
        for button in self.driver.find_elements(By.CSS_SELECTOR, "#tabs button"):
            key = button.get_attribute("data-tab")
            tab_panel = self.driver.find_element(By.CSS_SELECTOR, '[data-tab-panel="%s"]' % key)
            controls = []
            for row in tab_panel.find_elements(By.CSS_SELECTOR, ".control"):
                kind = row.get_attribute("data-type")
                self.assertEqual(1, len(row.find_elements(By.CSS_SELECTOR, widgets[kind])), row.text)
                controls.append((int(row.get_attribute("data-id")), kind))
            tabs.append((key, controls))
        return tabs

    def test_builds_every_tab_and_control_for_two_modules(self):
        self.open()
        self.assertEqual(sample_tabs(), self.page_tabs())
        brightness = self.row(34).find_element(By.CSS_SELECTOR, 'input[type="range"]')
        self.assertEqual(("0", "100", "50"), (brightness.get_attribute("min"), brightness.get_attribute("max"),
                                              brightness.get_attribute("value")))
        mirror = self.row(2384).find_elements(By.CSS_SELECTOR, "option")
        self.assertEqual(["0", "1", "2", "3"], [option.get_attribute("value") for option in mirror])
        self.assertIn("(default)", mirror[0].get_attribute("textContent"))

        # The fixed-lens box camera's diversity edit deletes the Lens and Infrared tabs.
        self.driver.find_element(By.CSS_SELECTOR, '#device-select option[value="camera_fixed"]').click()
        self.assertFalse(self.driver.find_element(By.ID, "module-select").is_enabled())
        # Picking the running machine again gives its modules back.
        self.driver.find_element(By.CSS_SELECTOR, '#device-select option[value="camera"]').click()
        self.assertTrue(self.driver.find_element(By.ID, "module-select").is_enabled())
        self.driver.find_element(By.CSS_SELECTOR, '#device-select option[value="camera_fixed"]').click()
        self.driver.find_element(By.ID, "device-restart").click()
        # Another machine clears the stored schemes: asked first, and a no restarts nothing.
        alert = self.driver.switch_to.alert
        self.assertIn("clears every stored scheme", alert.text)
        alert.dismiss()
        self.assertNotIn("/api/device", self.sent_posts(), "a no restarts nothing")
        self.assertEqual(2100, self.server.ok("GET", "/api/status")["module"]["id"])
        self.driver.find_element(By.ID, "device-restart").click()
        self.driver.switch_to.alert.accept()
        self.until(lambda: self.body("data-module") == "2110", "the page to rebuild for module 2110")
        self.assertIn("2110", self.text_of("#device-result"))
        expected = [(key, controls) for key, controls in sample_tabs() if key not in ("Lens", "Infrared")]
        self.assertEqual(expected, self.page_tabs())

    def test_moving_a_slider_reaches_the_isp_and_marks_the_change(self):
        self.open()
        self.show_tab("Image")
        slider = self.row(34).find_element(By.CSS_SELECTOR, 'input[type="range"]')
        slider.send_keys(Keys.ARROW_RIGHT)
        self.assertTrue(self.until(lambda: self.row_result(34, "the ISP took 51"), "the set's answer"))
        self.until(lambda: self.log_has("KEY_BRIGHTNESS", "51"), "the ISP log to show brightness 51")
        self.assertIn("differs", self.row(34).get_attribute("class"))
        # Unsaved: the row and its tab say so; only the tab that holds it.
        image = self.driver.find_element(By.CSS_SELECTOR, '#tabs button[data-tab="Image"]')
        self.until(lambda: "unsaved" in self.row(34).get_attribute("class"), "the unsaved mark")
        self.assertIn("stored 50", self.row(34).find_element(By.CSS_SELECTOR, ".unsaved-mark").text)
        self.assertIn("has-changes", image.get_attribute("class"))
        self.assertEqual(["Image"], [b.get_attribute("data-tab") for b in self.driver.find_elements(
            By.CSS_SELECTOR, "#tabs button.has-changes")])
        self.assertEqual("1", self.row(34).find_element(By.CSS_SELECTOR, 'input.box').get_attribute("value")[-1])
        # Undo goes back to the stored value; the marks and the message about 51 go with it.
        self.row(34).find_element(By.CSS_SELECTOR, "button.undo").click()
        self.until(lambda: self.server.ok("GET", "/api/values?ids=34")["values"]["34"] == 50, "brightness 50 again")
        self.until(lambda: "unsaved" not in self.row(34).get_attribute("class"), "the unsaved mark to go")
        self.assertNotIn("has-changes", image.get_attribute("class"))
        self.assertFalse(self.row_result(34, "the ISP took 51"))

    def preview(self):
        """(version shown, mean luminance) of the preview as the page shows it, read from the image's pixels;
        None until it shows a frame."""
        return self.driver.execute_script("""
            const image = document.getElementById("preview");
            if (!image.dataset.shown || !image.complete || !image.naturalWidth) return null;
            const canvas = document.createElement("canvas");
            canvas.width = image.naturalWidth;
            canvas.height = image.naturalHeight;
            const context = canvas.getContext("2d");
            context.drawImage(image, 0, 0);
            const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
            let sum = 0;
            for (let i = 0; i < pixels.length; i += 4)
                sum += 0.299 * pixels[i] + 0.587 * pixels[i + 1] + 0.114 * pixels[i + 2];
            return [Number(image.dataset.shown), sum / (pixels.length / 4)];
        """)

    def test_a_slider_move_reaches_the_preview(self):
        self.open()
        shown, luma = self.until(self.preview, "the preview's first frame")
        self.show_tab("Image")
        self.row(34).find_element(By.CSS_SELECTOR, 'input[type="range"]').send_keys(Keys.END)
        self.assertTrue(self.until(lambda: self.row_result(34, "the ISP took 100"), "the set's answer"))
        self.until(lambda: (self.preview() or (0, 0))[0] > shown and self.preview()[1] > luma + 30,
                   "a brighter frame in the preview")

    def test_an_out_of_range_value_shows_its_reason_and_stays_away_from_the_isp(self):
        self.open()
        self.show_tab("Offset")
        field = self.type_into(2434, 'input[type="number"]', "99")
        reason = self.until(lambda: self.row_result(2434, "refused:"), "the refusal")
        self.assertIn("64", reason)
        self.assertNotIn("--unchecked", reason, "the page has no such option")
        self.until(lambda: field.get_attribute("value") == "0", "the field to go back to the camera's value")
        self.assertFalse(self.log_has("KEY_CAP_OFF_ADJ_H_MIN", "99"))
        self.assertEqual(0, self.server.ok("GET", "/api/values?ids=2434")["values"]["2434"])

    def test_a_saved_value_is_there_after_a_server_restart_and_an_unsaved_one_is_not(self):
        self.open()
        self.show_tab("Image")
        self.row(34).find_element(By.CSS_SELECTOR, 'input[type="range"]').send_keys(Keys.ARROW_RIGHT)
        self.until(lambda: self.row_result(34, "the ISP took 51"), "the brightness set")
        self.driver.find_element(By.ID, "save").click()
        self.until(lambda: "stored scheme 0" in self.text_of("#action-result"), "Save's answer")
        self.row(2353).find_element(By.CSS_SELECTOR, 'input[type="range"]').send_keys(Keys.ARROW_LEFT)
        self.until(lambda: self.row_result(2353, "the ISP took 49"), "the contrast set")

        self.assertEqual(0, self.server.stop())
        self.server.start()
        self.open()
        self.assertEqual("51", self.row(34).get_attribute("data-value"))
        self.assertEqual("50", self.row(2353).get_attribute("data-value"))

    def test_buttons_and_status_controls_show_their_results(self):
        self.open()
        self.show_tab("Image")
        self.row(34).find_element(By.CSS_SELECTOR, 'input[type="range"]').send_keys(Keys.ARROW_RIGHT)
        self.until(lambda: self.row_result(34, "the ISP took 51"), "the brightness set")
        self.driver.find_element(By.ID, "discard").click()
        self.until(lambda: "back to its stored settings" in self.text_of("#action-result"), "Discard's answer")
        self.until(lambda: self.row(34).get_attribute("data-value") == "50", "brightness back to 50")
        self.assertFalse(self.row_result(34, "the ISP took"), "a message about 51 no longer holds")

        self.row(34).find_element(By.CSS_SELECTOR, 'input[type="range"]').send_keys(Keys.ARROW_RIGHT)
        self.until(lambda: self.row_result(34, "the ISP took 51"), "the brightness set")
        self.driver.find_element(By.ID, "save").click()
        self.until(lambda: "stored scheme 0" in self.text_of("#action-result"), "Save's answer")
        # Factory reset asks first; a no leaves the stored scheme as it was.
        self.driver.find_element(By.ID, "factory-reset").click()
        self.driver.switch_to.alert.dismiss()
        self.assertNotIn("/api/reset", self.sent_posts(), "a no resets nothing")
        self.assertEqual(51, self.server.ok("GET", "/api/values?ids=34")["values"]["34"])
        self.driver.find_element(By.ID, "factory-reset").click()
        self.driver.switch_to.alert.accept()
        self.until(lambda: "factory settings" in self.text_of("#action-result"), "Factory reset's answer")
        self.until(lambda: self.row(34).get_attribute("data-value") == "50", "brightness back to the factory 50")

        # Mode, scheme and day/night from the status panel, each read back from the camera by the API.
        self.assertFalse(self.driver.find_element(By.ID, "scheme-select").is_enabled(), "the schedule chooses")
        self.driver.find_element(By.CSS_SELECTOR, '#mode-select option[value="manual"]').click()
        self.until(lambda: self.server.ok("GET", "/api/status")["mode"] == "manual", "manual mode")
        self.until(lambda: self.driver.find_element(By.ID, "scheme-select").is_enabled(), "the scheme to be chosen")
        self.driver.find_element(By.CSS_SELECTOR, '#scheme-select option[value="2"]').click()
        self.until(lambda: self.driver.find_element(By.ID, "status").get_attribute("data-scheme") == "2",
                   "scheme 2 shown")
        self.assertEqual(2, self.server.ok("GET", "/api/status")["scheme"])
        self.assertIn("scheme 2", self.text_of("#status-result"))
        self.driver.find_element(By.ID, "daynight-flip").click()
        self.until(lambda: self.text_of("#status-daynight") == "night", "night shown")
        self.assertEqual(1, self.server.ok("GET", "/api/status")["daynight"]["state"])

    def test_moving_the_clock_into_a_timed_window_switches_the_scheme_shown(self):
        # Scheme 0 holds the morning, scheme 1 the afternoon; both stored, the schedule chooses.
        api = self.server
        api.ok("POST", "/api/mode", {"mode": "manual"})
        api.ok("POST", "/api/values", {"values": {"KEY_SCHEME_END_HOUR": 12}})
        api.ok("POST", "/api/flush", {})
        api.ok("POST", "/api/scheme", {"scheme": 1})
        api.ok("POST", "/api/values", {"values": {"KEY_SCHEME_ENABLE": 1, "KEY_SCHEME_START_HOUR": 12,
                                                  "KEY_SCHEME_END_HOUR": 24}})
        api.ok("POST", "/api/flush", {})
        api.ok("POST", "/api/scheme", {"scheme": 0})
        api.ok("POST", "/api/mode", {"mode": "auto"})
        self.open()
        self.assertEqual("0", self.driver.find_element(By.ID, "status").get_attribute("data-scheme"))
        # A 24-hour entry: 25:00 is refused by the page, 13:00 taken as typed.
        clock = self.driver.find_element(By.ID, "clock-input")
        clock.send_keys("25:00", Keys.ENTER)
        self.until(lambda: "HH:MM" in self.text_of("#status-result"), "the page's refusal of 25:00")
        clock.clear()
        clock.send_keys("13:00")
        self.driver.find_element(By.ID, "clock-pin").click()
        self.until(lambda: self.text_of("#status-clock") == "13:00", "the clock to show 13:00")
        self.until(lambda: self.driver.find_element(By.ID, "status").get_attribute("data-scheme") == "1",
                   "the scheme to switch to 1")
        self.until(lambda: self.driver.find_element(By.TAG_NAME, "body").get_attribute("data-values-scheme") == "1",
                   "the values of scheme 1")
        self.assertEqual("12", self.row(8001).get_attribute("data-value"))

    def press_and_follow(self, page, presses, rounds, repeat=0):
        """Presses the brightness slider's arrow key `presses` times, back to back or `repeat` seconds apart as
        a held key repeats, `rounds` times, on the page at `page`; after each round the camera must hold the value of the last press and the page show it, and
        meanwhile the page never shows an older value of the camera after a newer one."""
        self.open(page)
        self.show_tab("Image")
        slider = self.row(34).find_element(By.CSS_SELECTOR, 'input[type="range"]')
        since = self.server.ok("GET", "/api/isp-log")["next"]
        # Every value of the camera the row shows (its data-value), in order.
        self.driver.execute_script(
            "window.shownValues = [];"
            "new MutationObserver((changes) => changes.forEach((c) => shownValues.push(c.target.dataset.value)))"
            ".observe(arguments[0], {attributes: true, attributeFilter: ['data-value']});", self.row(34))
        value = 50
        for round_number in range(rounds):
            key = Keys.ARROW_RIGHT if round_number % 2 == 0 else Keys.ARROW_LEFT
            start = value
            if repeat:
                self.driver.execute_script("arguments[0].focus()", slider)
                keys = ActionChains(self.driver)
                for _ in range(presses):
                    keys.send_keys(key).pause(repeat)
                keys.perform()
            else:
                slider.send_keys(*([key] * presses))
            value += presses if key == Keys.ARROW_RIGHT else -presses
            wait_until(lambda: self.server.ok("GET", "/api/values?ids=34")["values"]["34"] == value and
                       self.row(34).get_attribute("data-value") == str(value) and
                       not self.driver.find_elements(By.CSS_SELECTOR, ".control.busy"),
                       "round %d: camera and page on %d" % (round_number, value))
            shown = [start] + [int(v) for v in self.driver.execute_script(
                "return shownValues.splice(0, shownValues.length)") if v != ""]
            steps = [b - a for a, b in zip(shown, shown[1:])]
            self.assertFalse([d for d in steps if d * (value - start) < 0],
                             "round %d: an older value came back after a newer one: %s" % (round_number, shown))
            self.assertEqual(str(value), slider.get_attribute("value"))
            self.assertEqual(str(value), self.row(34).find_element(By.CSS_SELECTOR, "input.box").get_attribute("value"))
        # The ISP got the values in the order they were chosen: each round's sets move one way only.
        sent = [e["words"][0] for e in self.server.ok("GET", "/api/isp-log?since=%d" % since)["entries"]
                if e["direction"] == "set" and e["name"] == "KEY_BRIGHTNESS"]
        turns = sum(1 for a, b, c in zip(sent, sent[1:], sent[2:]) if (b - a) * (c - b) < 0)
        self.assertLessEqual(turns, rounds - 1, sent)
        self.assertEqual(value, sent[-1])

    def test_fast_key_presses_leave_the_camera_and_the_page_on_the_last_one(self):
        self.press_and_follow(None, 8, 6)

    def test_fast_key_presses_under_network_latency_lose_none(self):
        # Every answer held up to 150 ms, each connection on its own: answers overtake each other; the event
        # stream half a second behind: its states come after the answers of later requests.
        proxy = DelayingProxy(self.server.port, most=0.15, events_latency=0.5)
        try:
            # A held key repeats about 30 times a second: answers come back between the presses.
            self.press_and_follow("http://127.0.0.1:%d/?token=%s" % (proxy.port, self.server.secret), 8, 4,
                                  repeat=0.03)
        finally:
            proxy.stop()

    def test_a_change_from_a_cli_client_or_another_page_shows_in_an_open_page(self):
        self.open()
        self.show_tab("Image")
        client = subprocess.run([sensorsim_program(), "--root", self.root.path, "set", "brightness=33"],
                                capture_output=True, text=True, timeout=WAIT_SECONDS)
        self.assertEqual(0, client.returncode, client.stderr)
        started = time.monotonic()
        self.until(lambda: self.row(34).get_attribute("data-value") == "33", "the CLI's brightness 33 on the page")
        self.assertEqual("33", self.row(34).find_element(By.CSS_SELECTOR, "input.box").get_attribute("value"))
        print("\n  a CLI change reached the page in %.2f s" % (time.monotonic() - started), file=sys.stderr)
        # A second page's change, and the sensor thread's own switch after a day/night flip on the ISP.
        self.server.ok("POST", "/api/values", {"values": {"KEY_CONTRAST": 61}})
        self.until(lambda: self.row(2353).get_attribute("data-value") == "61", "another page's contrast 61")
        subprocess.run([sensorsim_program(), "--root", self.root.path, "isp-daynight", "1"], capture_output=True,
                       timeout=WAIT_SECONDS, check=True)
        self.until(lambda: self.text_of("#status-daynight") == "night", "night from the CLI")

    def test_the_server_going_away_and_coming_back(self):
        port = self.server.port
        self.server.stop()
        self.server = Server(self.root.path, "--clock", "06:00", http_port=port).start()
        self.open()
        self.show_tab("Image")
        # The old run numbers more ISP calls than the new one will have made at its first set: a page that
        # went on from the old run's numbers would miss the new run's calls.
        for value in range(37, 58):
            self.server.ok("POST", "/api/values", {"values": {"KEY_BRIGHTNESS": value}})
        self.until(lambda: self.log_has("KEY_BRIGHTNESS", "57"), "the set in the log")
        self.assertEqual(0, self.server.stop())
        self.until(lambda: self.driver.find_element(By.ID, "offline").is_displayed() and
                   "camera not reachable" in self.text_of("#offline"), "the page to say the camera is gone")
        self.assertFalse(self.row(34).find_element(By.CSS_SELECTOR, 'input[type="range"]').is_enabled())
        self.assertFalse(self.driver.find_element(By.ID, "save").is_enabled())
        # Started again on the same root and port: the page comes back by itself, and follows the new run.
        self.server.start()
        self.until(lambda: self.body("data-connected") == "1", "the page to reconnect")
        self.assertTrue(self.row(34).find_element(By.CSS_SELECTOR, 'input[type="range"]').is_enabled())
        self.until(lambda: self.row(34).get_attribute("data-value") == "50", "the new run's brightness")
        self.server.ok("POST", "/api/values", {"values": {"KEY_BRIGHTNESS": 58}})
        self.until(lambda: self.log_has("KEY_BRIGHTNESS", "58"), "the new run's set in the ISP log")

    def test_a_server_that_stops_answering_is_said_and_followed_again_once_it_answers(self):
        # A stopped process keeps its connections and its listening socket: nothing ends, nothing answers,
        # as when the camera hangs or the network goes quiet. Only the missing heartbeats tell.
        self.open()
        self.show_tab("Image")
        self.server.process.send_signal(signal.SIGSTOP)
        try:
            self.until(lambda: self.driver.find_element(By.ID, "offline").is_displayed() and
                       "camera not reachable" in self.text_of("#offline"), "the page to notice the quiet camera")
            self.assertFalse(self.row(34).find_element(By.CSS_SELECTOR, 'input[type="range"]').is_enabled())
        finally:
            self.server.process.send_signal(signal.SIGCONT)
        self.until(lambda: self.body("data-connected") == "1", "the page to follow the camera again")
        self.server.ok("POST", "/api/values", {"values": {"KEY_BRIGHTNESS": 41}})
        self.until(lambda: self.row(34).get_attribute("data-value") == "41", "a change after the quiet")

    def test_the_factory_scheme_and_refusals_are_shown_as_they_are(self):
        self.server.ok("POST", "/api/mode", {"mode": "manual"})
        self.server.ok("POST", "/api/scheme", {"scheme": 4})
        self.open()
        self.assertIn("factory scheme", self.text_of("#factory-note"))
        self.show_tab("Image")
        self.type_into(34, "input.box", "100")
        told = self.until(lambda: self.row_result(34, "sent to the ISP"), "the set's answer")
        self.assertIn("took 100", told)
        self.assertIn("records 50", told)
        self.until(lambda: self.log_has("KEY_BRIGHTNESS", "100"), "100 in the ISP log")
        self.driver.find_element(By.ID, "save").click()
        self.until(lambda: "never stored" in self.text_of("#action-result"), "Save's refusal")
        self.assertIn("refused", self.driver.find_element(By.ID, "action-result").get_attribute("class"))

    def test_a_control_that_does_not_apply_in_the_current_mode_is_disabled_with_the_reason(self):
        self.open()
        self.show_tab("Exposure")
        gain = self.row(66).find_element(By.CSS_SELECTOR, 'input[type="range"]')
        self.assertFalse(gain.is_enabled())
        self.assertIn("applies when Exposure mode is Manual", self.row(66).text)
        self.row(16).find_element(By.CSS_SELECTOR, 'option[value="1"]').click()
        self.until(lambda: gain.is_enabled(), "fixed gain to apply in manual exposure")
        self.assertFalse(self.row(65).find_element(By.CSS_SELECTOR, 'input[type="range"]').is_enabled())
        # A chain: the 2D manual strength needs the manual 2D mode, which needs the filter on.
        self.show_tab("NoiseReduction")
        strength = self.row(2307).find_element(By.CSS_SELECTOR, 'input[type="range"]')
        self.assertFalse(strength.is_enabled())
        self.assertIn("2D mode is Manual", self.row(2307).text)
        self.row(2305).find_element(By.CSS_SELECTOR, 'option[value="1"]').click()
        self.until(lambda: strength.is_enabled(), "the manual strength to apply in the manual 2D mode")
        self.row(2304).find_element(By.CSS_SELECTOR, "input.switch").click()
        self.until(lambda: self.server.ok("GET", "/api/values?ids=2304")["values"]["2304"] == 0, "the filter off")
        self.until(lambda: not strength.is_enabled(), "the manual strength to stop applying with the filter off")
        self.assertIn("2D mode is Manual, which applies when 2D noise reduction is On", self.row(2307).text)
        self.assertFalse(self.row(2305).find_element(By.CSS_SELECTOR, "select").is_enabled())

    def test_lens_steps_and_the_schedule_with_its_warnings(self):
        api = self.server
        api.ok("POST", "/api/mode", {"mode": "manual"})
        api.ok("POST", "/api/values", {"values": {"KEY_SCHEME_END_HOUR": 12}})
        api.ok("POST", "/api/scheme", {"scheme": 1})
        api.ok("POST", "/api/values", {"values": {"KEY_SCHEME_ENABLE": 1, "KEY_SCHEME_START_HOUR": 8,
                                                  "KEY_SCHEME_END_HOUR": 10}})
        self.open()
        warnings = self.text_of("#schedule-warnings")
        self.assertIn("scheme 1's window 08:00-10:00 never wins: the earlier window 0 00:00-12:00 covers it", warnings)
        self.assertIn("timed schemes, else scheme 0", self.text_of("#schedule-rules"))
        label = self.driver.find_element(By.ID, "timeline").get_attribute("aria-label")
        self.assertIn("00:00\u201312:00 scheme 0", label)
        self.assertIn("12:00\u201324:00 no window", label)
        self.show_tab("Lens")
        for step, key in [("zoom in", "KEY_ZOOM_IN"), ("focus far", "KEY_FOCUS_FAR"), ("iris down", "KEY_IRIS_DOWN")]:
            self.driver.find_element(By.CSS_SELECTOR, '.lens button[data-step="%s"]' % step).click()
            self.until(lambda: step in self.text_of("#lens-result"), "the answer of " + step)
            self.until(lambda: self.log_has(key, "1"), "%s in the ISP log" % key)

    def test_keyboard_moves_between_the_tabs(self):
        self.open()
        first = self.driver.find_element(By.CSS_SELECTOR, "#tabs [role=tab]")
        first.click()
        first.send_keys(Keys.ARROW_RIGHT)
        focused = self.driver.switch_to.active_element
        self.assertEqual("Image", focused.get_attribute("data-tab"))
        self.assertEqual("true", focused.get_attribute("aria-selected"))
        focused.send_keys(Keys.END)
        last = self.driver.switch_to.active_element
        self.assertEqual(sample_tabs()[-1][0], last.get_attribute("data-tab"))
        last.send_keys(Keys.ARROW_RIGHT)
        self.assertEqual("Schedule", self.driver.switch_to.active_element.get_attribute("data-tab"))
        self.assertEqual(["0"], list({b.get_attribute("tabindex") for b in self.driver.find_elements(
            By.CSS_SELECTOR, "#tabs [role=tab][aria-selected=true]")}))
        # The tab key leaves the tab list for the chosen tab's settings: the other tabs are reached by arrows.
        self.driver.switch_to.active_element.send_keys(Keys.TAB)
        focused = self.driver.switch_to.active_element
        self.assertNotEqual("tab", focused.get_attribute("role"))
        self.assertTrue(self.driver.execute_script(
            "return document.querySelector('[data-tab-panel=\"Schedule\"]').contains(arguments[0])", focused))

    def test_the_isp_log_has_times_a_filter_and_keeps_the_cameras_polling_out(self):
        self.server.stop()
        self.server = Server(self.root.path, "--device", "lpr", "--clock", "06:00").start()
        self.open()
        self.show_tab("Image")
        # The plate-recognition camera's sensor thread asks the ISP for day or night every second.
        self.until(lambda: any(e["origin"] == "" and e["direction"] != "set" for e in
                               self.server.ok("GET", "/api/isp-log")["entries"]), "the sensor thread's polling")
        self.row(34).find_element(By.CSS_SELECTOR, 'input[type="range"]').send_keys(Keys.ARROW_RIGHT)
        self.until(lambda: self.log_has("KEY_BRIGHTNESS", "51"), "the set in the log")
        rows = self.log_rows()
        self.assertFalse([r for r in rows if r["by"] == "camera" and r["dir"] != "set"], "polling in view")
        self.assertRegex(rows[-1]["time"], r"^\d\d:\d\d:\d\d\.\d{3}$")
        self.driver.find_element(By.ID, "log-background").click()
        self.until(lambda: [r for r in self.log_rows() if r["by"] == "camera" and r["dir"] != "set"], "the polling shown")
        search = self.driver.find_element(By.ID, "log-filter")
        search.send_keys("brightness")
        self.until(lambda: {r["key"] for r in self.log_rows()} == {"KEY_BRIGHTNESS"}, "only brightness")

    def test_leaving_with_unsaved_settings_asks_first(self):
        self.open()
        self.show_tab("Image")
        self.row(34).find_element(By.CSS_SELECTOR, 'input[type="range"]').send_keys(Keys.ARROW_RIGHT)
        self.until(lambda: "unsaved" in self.row(34).get_attribute("class"), "the unsaved mark")
        # The page asks the browser to warn (the event is cancelled) while a setting is held in memory only.
        leave = "const e = new Event('beforeunload', {cancelable: true}); dispatchEvent(e); return e.defaultPrevented"
        self.assertTrue(self.driver.execute_script(leave))
        self.driver.find_element(By.ID, "save").click()
        self.until(lambda: "stored scheme 0" in self.text_of("#action-result"), "Save's answer")
        self.until(lambda: "unsaved" not in self.row(34).get_attribute("class"), "the unsaved mark to go")
        self.assertFalse(self.driver.execute_script(leave))

    def axe(self):
        """axe-core's violations on the page as it is now."""
        with open(AXE) as source:
            self.driver.execute_script(source.read())
        result = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "axe.run(document, {resultTypes: ['violations']}).then((r) => done(r.violations.map("
            "(v) => v.id + ': ' + v.help + ' ' + v.nodes.map((n) => n.target.join(' ')).slice(0, 5).join(', '))),"
            "(e) => done(['axe failed: ' + e]));")
        return result

    def test_accessible_in_light_and_dark_and_on_a_phone(self):
        if not os.path.exists(AXE):
            if os.environ.get("CI") == "true":
                self.fail("axe-core is not installed at %s (npm ci in tests/panel)" % AXE)
            self.skipTest("axe-core is not installed: npm ci in tests/panel")
        self.server.ok("POST", "/api/values", {"values": {"KEY_BRIGHTNESS": 64}})
        self.server.ok("POST", "/api/mode", {"mode": "manual"})
        self.server.ok("POST", "/api/scheme", {"scheme": 4})
        self.open()
        try:
            for scheme in ["light", "dark"]:
                self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia",
                                            {"features": [{"name": "prefers-color-scheme", "value": scheme}]})
                for tab in ["Image", "Video", "Lens"]:
                    with self.subTest(scheme=scheme, tab=tab):
                        self.show_tab(tab)
                        self.assertEqual([], self.axe())
            # A phone: nothing wider than the screen, the camera's state before the settings.
            self.driver.set_window_size(390, 844)
            self.until(lambda: self.driver.execute_script("return window.innerWidth") <= 390, "the phone's width")
            self.assertLessEqual(self.driver.execute_script("return document.documentElement.scrollWidth"),
                                 self.driver.execute_script("return window.innerWidth"))
            status = self.driver.find_element(By.ID, "status").location["y"]
            settings = self.driver.find_element(By.ID, "settings").location["y"]
            self.assertLess(status, settings)
            self.assertEqual([], self.axe())
        finally:
            self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
            self.driver.set_window_size(1400, 1000)

    def test_a_page_of_another_site_cannot_frame_the_panel(self):
        # The other site is another port of this machine: its frame of the panel would even have the cookie.
        folder = tempfile.mkdtemp(prefix="panel-framer-")
        with open(os.path.join(folder, "index.html"), "w") as page:
            page.write('<!DOCTYPE html><title>elsewhere</title>'
                       '<iframe id="framed" src="%s" width="900" height="700"></iframe>' % self.server.page)
        handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
        handler.log_message = lambda *args: None
        elsewhere = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=elsewhere.serve_forever, daemon=True).start()
        try:
            self.driver.get("http://127.0.0.1:%d/index.html" % elsewhere.server_address[1])
            self.driver.switch_to.frame(self.driver.find_element(By.ID, "framed"))
            self.until(lambda: self.driver.execute_script(
                "return document.readyState == 'complete' && document.URL != 'about:blank'"), "the frame to load")
            self.assertEqual([], self.driver.find_elements(By.ID, "tabs"), "the panel shows in another site's frame")
            self.driver.switch_to.default_content()
            refusals = " ".join(entry["message"] for entry in self.driver.get_log("browser"))
            self.assertTrue("frame-ancestors" in refusals or "X-Frame-Options" in refusals, refusals)
        finally:
            self.driver.switch_to.default_content()
            elsewhere.shutdown()
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
