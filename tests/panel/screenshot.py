"""Takes docs/control-panel.png: the panel on a fresh root, a few settings moved, in headless chromium, with
the preview showing the last of them."""
import os
import sys

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panel_support import REPO, DeviceRoot, Server  # noqa: E402
from test_browser import Browser  # noqa: E402


def main():
    root = DeviceRoot()
    server = Server(root.path, "--clock", "09:30").start()
    browser = Browser()
    try:
        server.ok("POST", "/api/values", {"values": {"KEY_BRIGHTNESS": 64, "KEY_SATURATION": 58}})
        server.ok("POST", "/api/flush", {})
        driver = browser.driver
        # Tall enough that the preview below the camera's state is in the picture too.
        driver.set_window_size(1400, 1400)
        driver.get(server.page)
        WebDriverWait(driver, 30).until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-connected")
                                        == "1" and d.find_elements(By.CSS_SELECTOR, ".control"))
        driver.find_element(By.CSS_SELECTOR, '#tabs button[data-tab="Image"]').click()
        preview = driver.find_element(By.ID, "preview")
        WebDriverWait(driver, 30).until(lambda d: preview.get_attribute("data-shown"))
        before = int(preview.get_attribute("data-shown"))
        slider = driver.find_element(By.CSS_SELECTOR, '.control[data-id="2353"] input[type="range"]')
        driver.execute_script("arguments[0].value = 35; arguments[0].dispatchEvent(new Event('input'))", slider)
        WebDriverWait(driver, 30).until(lambda d: "the ISP took 35" in d.find_element(
            By.CSS_SELECTOR, '.control[data-id="2353"] .result').text)
        WebDriverWait(driver, 30).until(lambda d: "KEY_CONTRAST" in d.find_element(By.ID, "isp-log").text)
        WebDriverWait(driver, 30).until(lambda d: int(preview.get_attribute("data-shown")) > before and
                                        d.execute_script("return arguments[0].complete", preview))
        driver.save_screenshot(os.path.join(REPO, "docs", "control-panel.png"))
    finally:
        browser.quit()
        server.stop()
        root.remove()


if __name__ == "__main__":
    main()
