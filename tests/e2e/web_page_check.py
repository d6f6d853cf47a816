#!/usr/bin/python3
"""The status page in a real browser (Debian's chromium, headless, driven by selenium).

    web_page_check.py URL CONTROL_SOCKET SCREENSHOT

Loads the page, waits until it shows the packs, and prints what it shows as "name=value"
lines (each element's data-var name and its text). Then cuts the DC input at the simulator
through its control socket and prints how long the page took, without a reload, to say so
("dc_cut_seconds=…") and its event ("cut_event_seconds=…", with how many refreshes asked for
the whole range and how many for what was newer), then unplugs the module and prints how long the page took to say
it does not answer ("unplug_seconds=…") and what it says of the packs then. Prints what the
chart holds (lines, shaded cuts), saves a screenshot, and at a phone's width (390 pixels)
prints the height of the chart's smallest label and saves a second screenshot beside the
first. Exits 1 with a reason on stderr when something does not come in time.
"""

import socket
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait


def control(path, line):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(5)
        s.connect(path)
        s.sendall((line + "\n").encode())
        return s.makefile().readline().strip()


def main():
    url, control_socket, screenshot = sys.argv[1:4]
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu",
                     "--disable-dev-shm-usage", "--window-size=1000,1500",
                     "--no-first-run", "--disable-extensions"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        driver.get(url)
        wait = WebDriverWait(driver, 30, poll_frequency=0.2)
        wait.until(lambda d: d.find_element(By.CSS_SELECTOR, "#banner.ok"))
        wait.until(lambda d: d.find_element(
            By.CSS_SELECTOR, '[data-var="battery.pack.b.charge"]').text != "–")
        for element in driver.find_elements(By.CSS_SELECTOR, "[data-var]"):
            print(f"{element.get_attribute('data-var')}={element.text}")
        print(f"dc={driver.find_element(By.ID, 'dc').text}")
        print(f"chart_lines={len(driver.find_elements(By.CSS_SELECTOR, '#chart path'))}")
        print(f"chart_cuts={len(driver.find_elements(By.CSS_SELECTOR, '#chart rect.cut'))}")
        print(f"events={len(driver.find_elements(By.CSS_SELECTOR, '#events li'))}")
        driver.save_screenshot(screenshot)

        loads = driver.execute_script("return performance.getEntriesByType('navigation').length")
        if control(control_socket, "dc off") != "ok":
            print("the simulator did not take 'dc off'", file=sys.stderr)
            return 1
        cut = time.monotonic()
        WebDriverWait(driver, 60, poll_frequency=0.1).until(
            lambda d: d.find_element(By.CSS_SELECTOR, "#banner.warn"))
        print(f"dc_cut_seconds={time.monotonic() - cut:.1f}")
        print(f"banner={driver.find_element(By.ID, 'banner-text').text}")
        print(f"dc_after={driver.find_element(By.ID, 'dc').text}")
        print("runtime_after=" + driver.find_element(
            By.CSS_SELECTOR, '[data-var="battery.runtime"]').text)
        # The cut's event comes in a refresh that asks only for what is newer than the page's.
        WebDriverWait(driver, 60, poll_frequency=0.2).until(
            lambda d: "DC Input Off" in d.find_element(By.CSS_SELECTOR, "#events li").text)
        print(f"cut_event_seconds={time.monotonic() - cut:.1f}")
        asks = driver.execute_script(
            "return performance.getEntriesByType('resource').map(e => e.name)"
            ".filter(n => n.includes('/api/history') || n.includes('/api/events'))")
        print(f"whole_asks={sum(1 for a in asks if 'since=24h' in a or 'since=7d' in a)}")
        print(f"newer_asks={sum(1 for a in asks if 'since=20' in a)}")

        # The module unplugged: the page says so plainly.
        if control(control_socket, "unplug") != "ok":
            print("the simulator did not take 'unplug'", file=sys.stderr)
            return 1
        gone = time.monotonic()
        WebDriverWait(driver, 60, poll_frequency=0.1).until(
            lambda d: "not answering" in d.find_element(By.ID, "banner-text").text)
        print(f"unplug_seconds={time.monotonic() - gone:.1f}")
        print(f"unplugged_banner_class={driver.find_element(By.ID, 'banner').get_attribute('class')}")
        print(f"unplugged_banner={driver.find_element(By.ID, 'banner-text').text}")
        for pack in ("a", "b"):
            state = driver.find_element(By.CSS_SELECTOR, f"#pack-{pack} .state").text
            print(f"unplugged_state_{pack}={state}")
        control(control_socket, "plug")

        # A phone's width: the chart is drawn again at it, its labels as large as before.
        driver.set_window_size(390, 1500)
        WebDriverWait(driver, 10, poll_frequency=0.1).until(lambda d: d.execute_script(
            "return document.querySelector('#chart').viewBox.baseVal.width < 400"))
        label = driver.execute_script(
            "return Math.min(...[...document.querySelectorAll('#chart text')]"
            ".map(t => t.getBoundingClientRect().height))")
        print(f"chart_label_px_390={label:.1f}")
        driver.save_screenshot(screenshot.replace(".png", "-390.png"))
        same = driver.execute_script("return performance.getEntriesByType('navigation').length")
        print(f"reloaded={'yes' if same != loads else 'no'}")
        errors = [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
        print(f"console_errors={len(errors)}")
        for entry in errors:
            print(entry["message"], file=sys.stderr)
        return 0
    finally:
        driver.quit()


if __name__ == "__main__":
    sys.exit(main())
