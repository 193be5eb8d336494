"""Headless Chromium on the site page, driven by Selenium from inside the
PC namespace (run with ip netns exec), so that the browser talks to the
server on that namespace's loopback. One JSON command a line on standard
input, one JSON answer a line on standard output:

  {"open": URL}                                    loads it
  {"rows": [MAC, ...], "timeout": S}               waits until each has its row
  {"cell": MAC, "column": N, "text": T, "timeout": S}
                                                   waits until that cell reads T
  {"select": [MAC, ...]}                           ticks their rows' boxes
  {"click": CSS} / {"type": CSS, "text": T}        works a control
  {"until": JS, "timeout": S}                      waits until the expression is true
  {"shown": CSS}                                   whether it is displayed
  {"text": CSS}                                    its text
  {"screenshot": PATH}                             the page as PNG
Each answer is {"ok": true, "value": ...} or {"ok": false, "error": TEXT}."""

import json
import os
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By


def start():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1366,768"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    profile = tempfile.mkdtemp(prefix="ktu-page-browser-")
    options.add_argument(f"--user-data-dir={profile}")
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def wait(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"not within {timeout} s: {what}")
        time.sleep(0.1)


def row(browser, mac):
    found = browser.find_elements(By.CSS_SELECTOR, f'tr[data-mac="{mac}"]')
    return found[0] if found else None


def cell_text(browser, mac, column):
    found = row(browser, mac)
    return found.find_elements(By.TAG_NAME, "td")[column].text if found else None


def perform(browser, command):
    if "open" in command:
        browser.get(command["open"])
        return None
    timeout = command.get("timeout", 10)
    if "rows" in command:
        wait(lambda: all(row(browser, mac) for mac in command["rows"]), timeout,
             f"rows {command['rows']}")
        return None
    if "cell" in command:
        mac, column, text = command["cell"], command["column"], command["text"]
        wait(lambda: cell_text(browser, mac, column) == text, timeout,
             f"{mac}'s column {column} to read {text!r} (reads "
             f"{cell_text(browser, mac, column)!r})")
        return None
    if "select" in command:
        for mac in command["select"]:
            row(browser, mac).find_element(By.CSS_SELECTOR, "input[type=checkbox]").click()
        return None
    if "click" in command:
        browser.find_element(By.CSS_SELECTOR, command["click"]).click()
        return None
    if "type" in command:
        browser.find_element(By.CSS_SELECTOR, command["type"]).send_keys(command["text"])
        return None
    if "shown" in command:
        return browser.find_element(By.CSS_SELECTOR, command["shown"]).is_displayed()
    if "text" in command:
        return browser.find_element(By.CSS_SELECTOR, command["text"]).text
    if "until" in command:
        wait(lambda: browser.execute_script("return " + command["until"]), timeout,
             command["until"])
        return None
    if "screenshot" in command:
        return browser.save_screenshot(command["screenshot"])
    raise ValueError(f"no such command: {command}")


def main():
    browser = start()
    try:
        print(json.dumps({"ok": True, "value": "started"}), flush=True)
        for line in sys.stdin:
            try:
                answer = {"ok": True, "value": perform(browser, json.loads(line))}
            except Exception as error:  # the test reads what went wrong
                answer = {"ok": False, "error": f"{type(error).__name__}: {error}"}
            print(json.dumps(answer), flush=True)
    finally:
        browser.quit()


if __name__ == "__main__":
    main()
