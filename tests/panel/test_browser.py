"""The control panel in a real browser: Debian's chromium driven headless through chromium-driver by selenium."""
import functools
import http.server
import os
import shutil
import sys
import tempfile
import threading
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panel_support import DeviceRoot, Server, sample_tabs  # noqa: E402

WAIT_SECONDS = 30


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

    def open(self):
        self.driver.get(self.server.page)
        self.until(lambda: self.driver.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == "1",
                   "the page to build")
        self.assertEqual(self.server.url + "/", self.driver.current_url, "the secret stays out of the address")
        # The page's own scripts and styles are all it needs under its security policy.
        refused = [entry["message"] for entry in self.driver.get_log("browser")
                   if "Content Security Policy" in entry["message"]]
        self.assertEqual([], refused)

    def text_of(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css).text

    def row(self, key):
        return self.driver.find_element(By.CSS_SELECTOR, '.control[data-id="%d"]' % key)

    def show_tab(self, key):
        self.driver.find_element(By.CSS_SELECTOR, '#tabs button[data-tab="%s"]' % key).click()

    def row_result(self, key, start):
        text = self.row(key).find_element(By.CSS_SELECTOR, ".result").text
        return text if text.startswith(start) else None

    def log_has(self, name, words):
        for line in self.driver.find_elements(By.CSS_SELECTOR, "#isp-log tbody tr.set"):
            cells = [cell.text for cell in line.find_elements(By.TAG_NAME, "td")]
            if cells[2] == name and cells[4] == words and cells[5] == "ok":
                return True
        return False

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
        self.driver.find_element(By.ID, "device-restart").click()
        self.until(lambda: self.driver.find_element(By.TAG_NAME, "body").get_attribute("data-module") == "2110",
                   "the page to rebuild for module 2110")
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
        self.assertIn("has-changes", self.driver.find_element(
            By.CSS_SELECTOR, '#tabs button[data-tab="Image"]').get_attribute("class"))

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
        field = self.row(2434).find_element(By.CSS_SELECTOR, 'input[type="number"]')
        field.clear()
        field.send_keys("99", Keys.ENTER)
        reason = self.until(lambda: self.row_result(2434, "refused:"), "the refusal")
        self.assertIn("64", reason)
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

        self.row(34).find_element(By.CSS_SELECTOR, 'input[type="range"]').send_keys(Keys.ARROW_RIGHT)
        self.until(lambda: self.row_result(34, "the ISP took 51"), "the brightness set")
        self.driver.find_element(By.ID, "save").click()
        self.until(lambda: "stored scheme 0" in self.text_of("#action-result"), "Save's answer")
        self.driver.find_element(By.ID, "factory-reset").click()
        self.driver.switch_to.alert.accept()
        self.until(lambda: "factory settings" in self.text_of("#action-result"), "Factory reset's answer")
        self.until(lambda: self.row(34).get_attribute("data-value") == "50", "brightness back to the factory 50")

        # Mode, scheme and day/night from the status panel, each read back from the camera by the API.
        self.driver.find_element(By.CSS_SELECTOR, '#mode-select option[value="manual"]').click()
        self.until(lambda: self.server.ok("GET", "/api/status")["mode"] == "manual", "manual mode")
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
        clock = self.driver.find_element(By.ID, "clock-input")
        self.driver.execute_script("arguments[0].value = '13:00'", clock)
        self.driver.find_element(By.ID, "clock-pin").click()
        self.until(lambda: self.text_of("#status-clock") == "13:00", "the clock to show 13:00")
        self.until(lambda: self.driver.find_element(By.ID, "status").get_attribute("data-scheme") == "1",
                   "the scheme to switch to 1")
        self.until(lambda: self.driver.find_element(By.TAG_NAME, "body").get_attribute("data-values-scheme") == "1",
                   "the values of scheme 1")
        self.assertEqual("12", self.row(8001).get_attribute("data-value"))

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
