"""What the end-to-end runs under Xvfb share: waits and checks, a private X display, a program's
window found by its title and driven with xdotool, pictures and their comparison, child
processes ended by their handle, the JSON-lines logs of the local servers, and the main
that runs a script's steps.

Imported by the end-to-end scripts of tools/ (Debian's python3 with python3-pil).
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

from PIL import ImageChops, ImageGrab, ImageStat


class Failure(Exception):
    pass


def wait_for(what, predicate, timeout=30.0, interval=0.05):
    """Returns the predicate's first true value; raises when it stays false for `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(interval)


def check(condition, what):
    """Passes when `condition` is True, raises Failure naming `what` when it is False. Anything
    but a bool and a text is refused, so that a list, a picture or arguments given the wrong
    way round can never pass unseen."""
    if not isinstance(condition, bool) or not isinstance(what, str):
        raise TypeError(f"check(condition, what) takes a bool and a text, got {condition!r}, {what!r}")
    if not condition:
        raise Failure(what)
    print(f"ok: {what}", flush=True)


def read_lines(path):
    try:
        return Path(path).read_text(encoding="utf-8", errors="replace").splitlines()
    except FileNotFoundError:
        return []


def json_lines(path):
    records = []
    for line in read_lines(path):
        try:
            records.append(json.loads(line))
        except json.JSONDecodeError:
            pass  # a line still being written
    return records


def end_process(process, grace=15):
    """Ends a child this test started, by its handle: politely, then for sure."""
    if process is not None and process.poll() is None:
        process.terminate()
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def crop(image, area):
    left, top, width, height = area
    return image.crop((left, top, left + width, top + height))


def brightness(image):
    return ImageStat.Stat(image.convert("L")).mean[0]


def differs(first, second, threshold=4.0):
    """Returns whether two pictures differ by more than a few grey levels on average."""
    stat = ImageStat.Stat(ImageChops.difference(first.convert("L"), second.convert("L")))
    return stat.mean[0] > threshold


class Display:
    """A private Xvfb server on a display number it picks itself."""

    def __init__(self, log_path, size):
        read_end, write_end = os.pipe()
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(
            # No reset when the last program leaves: the next connection would fail meanwhile.
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset",
             "-screen", "0", f"{size[0]}x{size[1]}x24"],
            pass_fds=(write_end,), stdout=self.log, stderr=subprocess.STDOUT)
        os.close(write_end)
        with os.fdopen(read_end) as reader:
            number = reader.readline().strip()
        if not number:
            self.close()
            raise Failure("Xvfb did not start")
        self.name = f":{number}"

    def close(self):
        end_process(self.process)
        self.log.close()


class XWindow:
    """A visible window of the display, found by its title: clicks at positions inside it and
    pictures of it."""

    def __init__(self, display, title, timeout=30):
        self.display = display
        self.environment = dict(os.environ, DISPLAY=display.name)
        found = wait_for(f"the window \"{title}\"", lambda: self.xdotool(
            "search", "--onlyvisible", "--name", title, check=False).split(), timeout)
        self.id = found[0]
        self.update_geometry()

    def xdotool(self, *arguments, check=True):
        run = subprocess.run(["xdotool", *arguments], env=self.environment, capture_output=True,
                             text=True, timeout=20)
        if check and run.returncode != 0:
            raise Failure(f"xdotool {' '.join(arguments)}: {run.stderr.strip()}")
        return run.stdout

    def geometry(self):
        """Returns ((x, y), (width, height)) as the display has it now."""
        values = dict(line.split("=", 1) for line in self.xdotool(
            "getwindowgeometry", "--shell", self.id).split())
        return (int(values["X"]), int(values["Y"])), (int(values["WIDTH"]), int(values["HEIGHT"]))

    def update_geometry(self):
        (self.x, self.y), self.size = self.geometry()

    def click(self, area, times=1):
        """Clicks the middle of `area` (inside the window); times=2 is a double click."""
        left, top, width, height = area
        self.xdotool("mousemove", "--sync", str(self.x + left + width // 2),
                     str(self.y + top + height // 2), "click", "--repeat", str(times),
                     "--delay", "60", "1")
        # Buttons look different under the mouse: take it away for the pictures.
        self.xdotool("mousemove", "--sync", "1", "1")

    def press_until_changed(self, area, what, attempts=3):
        """Clicks `area` until its picture changes: a click that a busy window missed is
        repeated. Raises when it never changes."""
        before = crop(self.grab(), area)
        for _ in range(attempts):
            self.click(area)
            try:
                return wait_for(what, lambda: differs(crop(self.grab(), area), before, 2.0), 10, 0.2)
            except Failure:
                pass
        raise Failure(f"{what}: the window did not react")

    def grab(self):
        return ImageGrab.grab(bbox=(self.x, self.y, self.x + self.size[0], self.y + self.size[1]),
                              xdisplay=self.display.name)

    def grab_area(self, area):
        """A picture of `area` (left, top, width, height inside the window) alone: quicker
        than the whole window."""
        left, top, width, height = area
        return ImageGrab.grab(bbox=(self.x + left, self.y + top, self.x + left + width, self.y + top + height),
                              xdisplay=self.display.name)


def report_failure(error, folder, names):
    """Prints why a run failed and the end of each named output file of `folder`."""
    print(f"FAIL: {error}", flush=True)
    if isinstance(error, subprocess.CalledProcessError):
        print(error.stderr, flush=True)
    for name in names:
        path = Path(folder) / name
        if path.exists():
            print(f"--- {name}\n{path.read_text(errors='replace')[-3000:]}", flush=True)


def processes_running(program):
    """Pids of the processes whose executable is `program` (those of this process table)."""
    pids = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if os.readlink(entry / "exe") == str(program):
                    pids.append(int(entry.name))
            except OSError:
                pass
    return pids


def own_process_table():
    """Runs this script again in a process namespace of its own where the system allows it, so
    the uninstaller's running-game check sees only this run's processes (other tests start
    programs named like the game). Returns the exit code of that run, or None to go on here."""
    if os.environ.get("ZU_E2E_OWN_PROCESSES") == "1" or not shutil.which("unshare"):
        return None
    command = ["unshare", "--pid", "--fork", "--mount-proc"]
    if subprocess.run([*command, "true"], capture_output=True).returncode != 0:
        print("no process namespace here: other tests' games may count as running", flush=True)
        return None
    return subprocess.run([*command, sys.executable, *sys.argv],
                          env=dict(os.environ, ZU_E2E_OWN_PROCESSES="1")).returncode


def run_steps(run_class, steps, outputs, client=True, own_processes=False):
    """The main of an end-to-end script. Reads --source, --bin and --shots (and --client with
    `client`) as paths, makes run_class(arguments) and calls each of `steps` (methods of
    run_class) on it in order. On a failure prints why, the end of each of `outputs` (names in
    the run's `sandbox`) and the end of the run's `log` when it has one. Always calls the run's
    stop() and names its `shots` folder. With `own_processes` the script first runs again in a
    process table of its own (own_process_table). Returns the exit code."""
    if own_processes:
        rerun = own_process_table()
        if rerun is not None:
            return rerun
    parser = argparse.ArgumentParser()
    for option in ("--source", "--bin", *(("--client",) if client else ()), "--shots"):
        parser.add_argument(option, type=Path, required=True)
    run = run_class(parser.parse_args())
    try:
        for step in steps:
            step(run)
    except (Failure, subprocess.CalledProcessError) as error:
        report_failure(error, run.sandbox, outputs)
        if getattr(run, "log", None):
            print(f"--- {Path(run.log).name} (end)\n{chr(10).join(read_lines(run.log)[-40:])}", flush=True)
        return 1
    finally:
        run.stop()
        print(f"screenshots: {run.shots}", flush=True)
    print("1 passed, 0 failed")
    return 0
