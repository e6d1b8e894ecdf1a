#!/usr/bin/env python3
"""Watch mode in a real browser: `orvelgen --watch` renders a sky with a look-around page, Debian's
headless chromium opens the page, the definition is edited, and the page must reload itself and
show the new sky (its screenshot changes from red to blue), while the program keeps running until
SIGINT ends it with exit code 0 and no file of its own left behind.

The browser is driven over its DevTools pipe (--remote-debugging-pipe: JSON messages ended by a
NUL byte on file descriptors 3 and 4), which needs nothing beyond Python's standard library.

Usage: watch_reload_check.py <orvelgen binary> [work folder]
Exits 77 (skipped) when no chromium is installed.
"""
import io
import base64
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from PIL import Image

DEFINITION = """[project]
output = sky
output_image_format = png

[sky]
type = sphere_map
height = 32
preview = 1
layers = tint

[tint]
type = color
color = {color}
"""


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


class Browser:
    """A headless chromium and one page in it, spoken to over the DevTools pipe."""

    def __init__(self, browser, url, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        # The browser reads commands on its fd 3 and answers on its fd 4; the shell puts the
        # pipes there just before it becomes the browser.
        flags = ["--headless", "--no-sandbox", "--disable-gpu", "--use-gl=angle",
                 "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--disable-quic",
                 "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                 "--force-device-scale-factor=1", "--hide-scrollbars", "--window-size=200,150",
                 "--remote-debugging-pipe", url]
        self.process = subprocess.Popen(
            ["sh", "-c", f'exec "$0" "$@" 3<&{to_browser_r} 4>&{from_browser_w}', browser]
            + flags, pass_fds=(to_browser_r, from_browser_w), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.session = None

    def _read_message(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.time()
            # A command sent to a page that is just reloading may never be answered.
            if left <= 0 or not select.select([self.from_browser], [], [], left)[0]:
                raise TimeoutError("the browser did not answer")
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise EOFError("the browser closed its pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=True, timeout=60):
        self.next_id += 1
        request = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            request["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(request).encode() + b"\0")
        deadline = time.time() + timeout
        while True:
            message = self._read_message(deadline)
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result", {})

    def attach(self):
        deadline = time.time() + 60
        while time.time() < deadline:
            pages = [t for t in self.call("Target.getTargets", session=False)["targetInfos"]
                     if t["type"] == "page"]
            if pages:
                self.session = self.call("Target.attachToTarget",
                                         {"targetId": pages[0]["targetId"], "flatten": True},
                                         session=False)["sessionId"]
                return
            time.sleep(0.2)
        raise TimeoutError("no page")

    def screenshot(self):
        """The page as it shows now; while it reloads, once it is back (attached anew if the
        reload gave it a new target)."""
        for _ in range(20):
            try:
                data = self.call("Page.captureScreenshot", {"format": "png"}, timeout=10)["data"]
                return Image.open(io.BytesIO(base64.b64decode(data))).convert("RGB")
            except (RuntimeError, TimeoutError):
                time.sleep(0.2)
                self.attach()
        raise TimeoutError("no screenshot")

    def close(self):
        self.process.kill()
        self.process.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)


def centre(image):
    return image.getpixel((image.width // 2, image.height // 2))


def wait_for(predicate, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


def main():
    binary = os.path.abspath(sys.argv[1])
    browser = chromium()
    if browser is None:
        print("chromium is not installed (make deps installs it): skipped")
        return 77
    work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="orvelgen_watch_")
    shutil.rmtree(work, ignore_errors=True)
    sky = os.path.join(work, "sky")
    os.makedirs(sky)
    profile = tempfile.mkdtemp(prefix="orvelgen_chromium_")
    definition = os.path.join(sky, "sky.ini")
    with open(definition, "w") as f:
        f.write(DEFINITION.format(color="1, 0, 0"))
    console = open(os.path.join(work, "console.txt"), "w+")
    watcher = subprocess.Popen([binary, "--watch", "sky.ini"], cwd=sky, stdout=console,
                               stderr=subprocess.STDOUT)
    page = None
    failures = []
    try:
        def watching(n):
            console.seek(0)
            return console.read().count("Watching ") >= n
        if not wait_for(lambda: watching(1), 30):
            failures.append("no first render")
            return 1
        page = Browser(browser, "file://" + os.path.join(sky, "sky.html"), profile)
        page.attach()
        before = None
        if wait_for(lambda: centre(page.screenshot())[0] > 200, 60):
            before = page.screenshot()
        else:
            failures.append(f"the page never showed the red sky: {centre(page.screenshot())}")
        with open(definition, "w") as f:
            f.write(DEFINITION.format(color="0, 0, 1"))
        if not wait_for(lambda: watching(2), 30):
            failures.append("no render after the edit")
        # The page polls twice a second; give the reload and WebGL a generous while.
        if not wait_for(lambda: centre(page.screenshot())[2] > 200, 30):
            failures.append(f"the page did not reload to the blue sky: {centre(page.screenshot())}")
        elif before is not None and before.tobytes() == page.screenshot().tobytes():
            failures.append("the screenshot did not change")
        watcher.send_signal(signal.SIGINT)
        code = watcher.wait(timeout=30)
        if code != 0:
            failures.append(f"exit code {code} after SIGINT")
        left = sorted(os.listdir(sky))
        if left != ["sky.html", "sky.ini", "sky.png"]:
            failures.append(f"files left: {left}")
    finally:
        if page is not None:
            page.close()
        if watcher.poll() is None:
            watcher.kill()
            watcher.wait()
        shutil.rmtree(profile, ignore_errors=True)
        for failure in failures:
            print(failure)
        console.seek(0)
        if failures:
            print(console.read())
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
        print("the page reloaded with the new sky")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
