#!/usr/bin/env python3
"""The real launcher under Xvfb, driven like a user against the demo's local servers.

Generates a small demo game, starts the demo's servers with a throttled file host, starts
Launcher.exe from an installation folder on a private X display and clicks its main button:
"下载游戏", pause, resume, then "开始游戏" once the game is installed, and finally the close
button. Each main state (idle, downloading, paused, unpacking, ready) is saved as a PNG of the
window and checked by what can be seen from outside besides the picture: the launcher's log,
the file host's and update server's request logs, the files on disk, the stored settings and
the analytics events at the local analytics server. The demo client, started by the launcher,
reports the texts its window shows, which proves how it was started.

Usage (through sandbox-run.sh):
  launcher_e2e_test.py --source DIR --bin DIR --client EXE --shots DIR
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "testing"))
from e2e_window import (Display, Failure, XWindow, brightness, check, differs,  # noqa: E402
                        end_process, json_lines, read_lines, report_failure, wait_for)

# Small enough to generate and download quickly, big enough that installing the files (the
# launcher's "unpacking") stays on screen for several frames.
GAME_SIZE_MIB = "48"
GAME_SEED = "11"
# The file host's cap per transfer: the download lasts long enough to capture and pause.
FILE_HOST_RATE = 1_200_000
SCREEN = (1600, 900)

WINDOW_TITLE = "雾港传说"
SETTINGS_FILE = "MistharborTales_Data/StreamingAssets/MoxKit/moxkit.properties"
TRACKING_ID_FILE = "MistharborTales_Data/Plugins/x86_64/tid.dat"
ORGANISATION = "VyGame"
# Positions inside the 1280 x 730 window, from the layout of main.qml, LaunchControlBar.qml and
# WindowControlBar.qml: the launch controller sits at (480, 552); its 200 x 56 main button is
# 46 px from the right edge with its top 28 + 14 px below the controller's top; the close
# button is the last 44 x 44 button of the row 40 px from the right and 10 px from the top.
WINDOW_SIZE = (1280, 730)
MAIN_BUTTON = (1280 - 46 - 200, 552 + 28 + 14, 200, 56)
CLOSE_BUTTON = (1280 - 40 - 44, 10, 44, 44)

# Analytics event ids.
LAUNCHER_RUNNING_FINISH = "501475"
CLICK_START_DOWNLOAD = "501472"
PROGRESS_UNZIP_START = "501470"
PROGRESS_UNZIP_FINISH = "501469"
UPDATE_RESULT = "501468"
CLICK_START_GAME = "501467"
RESULT_START_GAME = "501466"
GAME_DOWNLOAD_STATE = "502556"


def byte_range(request):
    """Returns the (first, last) byte a file host request asked for."""
    first, last = request["range"].split("=", 1)[1].split("-")
    return int(first), int(last)


def md5_of(path):
    digest = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def folder_bytes(folder):
    return sum(p.stat().st_size for p in Path(folder).rglob("*") if p.is_file()) \
        if Path(folder).exists() else 0


def installed_files(folder):
    return sum(1 for p in Path(folder).rglob("*") if p.is_file()) if Path(folder).exists() else 0


def button_area(image):
    left, top, width, height = MAIN_BUTTON
    return image.crop((left, top, left + width, top + height))


def progress_area(image):
    # The progress bar spans the controller's width less 74 px on the left and 270 on the right.
    return image.crop((480 + 74, 552 + 28 + 22, 1280 - 270, 552 + 28 + 22 + 60))


class Run:
    def __init__(self, args):
        self.args = args
        self.sandbox = Path(os.environ["ZU_SANDBOX_DIR"])
        self.game = self.sandbox / "game"
        self.servers = self.sandbox / "servers"
        # The game refuses to start from a path with non-English characters.
        self.install = self.sandbox / "install" / "Launcher"
        self.client = self.install.parent / "Client"
        self.temp = self.install.parent / "temp"
        self.log = self.install / "logs" / "launcher.log"
        self.report = self.sandbox / "game_report.json"
        self.shots = Path(args.shots)
        self.pictures = {}
        self.launcher = None
        self.display = None
        self.servers_started = False

    # --- helpers ---------------------------------------------------------------------------

    def tool(self, *arguments):
        return subprocess.run([sys.executable, str(self.args.source / "tools/demo_game/make_demo_game.py"),
                               *arguments], check=True, capture_output=True, text=True).stdout

    def servers_command(self, *arguments):
        subprocess.run(["bash", str(self.args.source / "tools/demo_game/demo_servers.sh"),
                        *arguments, "--work", str(self.servers)], check=True, capture_output=True,
                       text=True)

    def tracked(self, event_id, text=""):
        """Lines of the launcher's log where it tracked `event_id` with properties holding
        `text`."""
        needle = f"Track event_id : {event_id}, properties"
        return [line for line in read_lines(self.log) if needle in line and text in line]

    def tracked_success(self, event_id):
        return [line for line in self.tracked(event_id) if re.search(r'"result":"?1[",}]', line)]

    def file_requests(self):
        return [r for r in json_lines(self.servers / "filehost.log")
                if r["path"].startswith(("/res/", "/packs/"))]

    def settings_probe(self, *arguments):
        return subprocess.run([str(self.args.bin / "registry_settings_probe"), *arguments],
                              capture_output=True, text=True, timeout=20, check=True).stdout

    def stored_setting(self, key):
        return self.settings_probe("read", ORGANISATION, WINDOW_TITLE, key)

    def save(self, state, image):
        path = self.shots / f"{len(self.pictures) + 1}-{state}.png"
        image.save(path)
        self.pictures[state] = image
        print(f"screenshot: {path}", flush=True)

    def settle_and_save(self, state):
        time.sleep(0.8)  # a few frames for the scene to show the new state
        image = self.window.grab()
        # A window still drawing a long frame (new panels coming in) can read back all black.
        deadline = time.monotonic() + 10
        while brightness(image) == 0 and time.monotonic() < deadline:
            time.sleep(0.05)
            image = self.window.grab()
        self.save(state, image)

    # --- the run ---------------------------------------------------------------------------

    def prepare(self):
        # Only this run's own pictures go: other runs keep theirs in sub-folders.
        self.shots.mkdir(parents=True, exist_ok=True)
        for old in self.shots.glob("*.png"):
            old.unlink()
        self.tool("generate", "--out", str(self.game), "--client", str(self.args.client),
                  "--size-mib", GAME_SIZE_MIB, "--seed", GAME_SEED)
        self.release = json.loads((self.game / "releases" / "1.json").read_text(encoding="utf-8"))

        # The screen mode a user picked earlier: the game must be started with it.
        self.settings_probe("write", ORGANISATION, WINDOW_TITLE, "GameSettings/resolution", "1366*768")
        self.settings_probe("write", ORGANISATION, WINDOW_TITLE, "GameSettings/fullscreen", "false")

        self.install.mkdir(parents=True)
        shutil.copy(self.args.bin / "Launcher.exe", self.install / "Launcher.exe")
        self.tool("installer-files", "--launcher-dir", str(self.install))

        self.servers_started = True
        self.servers_command("start", "--bin", str(self.args.bin), "--game", str(self.game),
                             "--version", "1", "--rate", str(FILE_HOST_RATE))
        self.environment = dict(os.environ)
        for line in (self.servers / "demo.env").read_text().splitlines():
            if line.startswith("export "):
                key, value = line[len("export "):].split("=", 1)
                self.environment[key] = value.strip("'")
        self.environment.update(QT_QPA_PLATFORM="xcb", ZU_DEMO_GAME_REPORT=str(self.report))

    def start_launcher(self):
        self.display = Display(self.sandbox / "xvfb.log", SCREEN)
        self.environment["DISPLAY"] = self.display.name
        self.launcher_output = open(self.sandbox / "launcher.out", "wb")
        self.launcher = subprocess.Popen([str(self.install / "Launcher.exe")], cwd=self.install,
                                         env=self.environment, stdout=self.launcher_output,
                                         stderr=subprocess.STDOUT)
        self.window = XWindow(self.display, WINDOW_TITLE)
        check(self.window.size == WINDOW_SIZE, f"the window is {WINDOW_SIZE[0]} x {WINDOW_SIZE[1]}")

    def idle(self):
        wait_for("the window's start event", lambda: self.tracked(LAUNCHER_RUNNING_FINISH), 30)
        # The silent check at start asks for the game's version manifest (project type 3).
        wait_for("the silent game version check", lambda: any(
            ["projectType", "3"] in r.get("query", []) for r in json_lines(self.servers / "update.log")), 30)
        check(not self.client.exists(), "idle: no game is installed")
        check(not self.file_requests(), "idle: nothing was asked of the file host")
        self.settle_and_save("idle")

    def downloading(self):
        self.window.click(MAIN_BUTTON)
        wait_for("the download click event",
                 lambda: self.tracked(CLICK_START_DOWNLOAD, '"download_type":"游戏下载"'), 15)
        wait_for("the first finished file transfers",
                 lambda: sum(r.get("completed", False) for r in self.file_requests()) >= 3, 30)
        # Long enough for a speed and a remaining time to show.
        wait_for("a few MiB downloaded", lambda: folder_bytes(self.temp) > 3 * 1024 * 1024, 30)
        self.settle_and_save("downloading")
        check(0 < folder_bytes(self.temp) < self.total_bytes(),
              "downloading: part of the game is in the temporary folder")
        check(not self.tracked(PROGRESS_UNZIP_START), "downloading: no file was installed yet")

    def paused(self):
        self.window.click(MAIN_BUTTON)
        wait_for("the pause event", lambda: self.tracked(GAME_DOWNLOAD_STATE, "下载暂停"), 15)
        time.sleep(0.5)  # transfers under way end
        requests_before, bytes_before = len(self.file_requests()), folder_bytes(self.temp)
        self.settle_and_save("paused")
        time.sleep(1.0)
        check(len(self.file_requests()) == requests_before and folder_bytes(self.temp) == bytes_before,
              "paused: no transfer starts and the temporary folder stops growing")
        check(folder_bytes(self.temp) < self.total_bytes(), "paused: the download is not complete")
        self.requests_at_pause = len(self.file_requests())

    def unpacking(self):
        self.window.click(MAIN_BUTTON)
        wait_for("the resume event", lambda: self.tracked(GAME_DOWNLOAD_STATE, "下载恢复"), 15)
        check(self.tracked(GAME_DOWNLOAD_STATE, '"pause_second":'), "the resume event has the pause length")
        wait_for("the install phase", lambda: self.tracked(PROGRESS_UNZIP_START), 90, 0.01)
        # Pictures while the files are copied into the client folder; each remembers how many
        # files were in place just before and just after it was taken.
        frames = []
        expected = len(self.release["fileList"])
        while not self.tracked(PROGRESS_UNZIP_FINISH) and len(frames) < 1000:
            before = installed_files(self.client)
            image = self.window.grab()
            frames.append((before, image, installed_files(self.client)))
        print(f"{len(frames)} pictures while installing", flush=True)
        during = [f for f in frames if 0 < f[0] and f[2] < expected]
        check(during, "unpacking: pictures taken while the client folder was partly filled")
        # The scene shows a report a frame or two after the worker sent it: take the picture
        # nearest the middle of the phase whose main button is dimmed, as it is while
        # installing, against the idle picture's enabled button.
        idle_light = brightness(button_area(self.pictures["idle"]))
        by_distance = sorted(during, key=lambda f: abs(during.index(f) - len(during) // 2))
        dimmed = [f for f in by_distance if brightness(button_area(f[1])) < 0.75 * idle_light]
        check(dimmed, "unpacking: the main button is disabled while the files are installed")
        before, image, after = dimmed[0]
        self.save("unpacking", image)
        print(f"unpacking picture: {before}..{after} of {expected} files in place", flush=True)

    def ready(self):
        wait_for("the end of the run", lambda: self.tracked_success(UPDATE_RESULT), 60)
        # The window's settings reach the store a moment after they change.
        wait_for("the stored game version", lambda: self.stored_setting("gameVersion") == self.release["hotVersion"], 10)
        check(self.stored_setting("gameVersionId") == self.release["hotVersionId"],
              "ready: the stored version and id are the release's")
        # The game's settings file is rewritten with the installation's channel once the game
        # is in place; every other file is as the release has it.
        wrong = [f["file"] for f in self.release["fileList"] if f["file"] != SETTINGS_FILE and (
                 not (self.client / f["file"]).is_file() or md5_of(self.client / f["file"]) != f["md5"])]
        check(not wrong, f"ready: every file of the release is installed with its MD5 ({wrong[:3]})")
        settings = (self.client / SETTINGS_FILE).read_text(encoding="utf-8").splitlines()
        check({"channelId=2001", "cochannelId=301", "versionName=" + self.release["hotVersion"]} <= set(settings),
              "ready: the game's settings carry the installation's channel")
        check((self.client / TRACKING_ID_FILE).read_bytes() == b"demo2026harbor",
              "ready: the installation's tracking id was handed to the game")
        self.settle_and_save("ready")

    def resumed_where_it_stopped(self):
        """A transfer cut by the pause is taken up again from the bytes already there, and
        nothing is fetched twice over."""
        requests = self.file_requests()
        # The log has a line per reply once it ended: the pause had ended every earlier one.
        before, after = requests[:self.requests_at_pause], requests[self.requests_at_pause:]
        cut = [(r["path"], first, first + r["bodyBytesSent"]) for r in before if r.get("range")
               for first, last in [byte_range(r)] if r["bodyBytesSent"] < last - first + 1]
        check(cut, f"pause: {len(cut)} transfers were cut short")
        # The launcher keeps what it wrote, at most what was sent: it asks again from a point
        # past the cut transfer's start and not beyond the bytes it was sent.
        taken_up = [path for path, first, reached in cut for r in after
                    if r["path"] == path and r.get("range") and first < byte_range(r)[0] <= reached]
        check(taken_up, "resume: a transfer cut by the pause goes on from where it stopped")
        served = sum(r.get("bodyBytesSent", 0) for r in requests)
        check(served < self.total_bytes() * 1.05,
              f"resume: {served} bytes served for {self.total_bytes()} bytes of game")

    def start_game(self):
        self.window.click(MAIN_BUTTON)
        wait_for("the game's report", lambda: self.report.exists() and self.report.stat().st_size > 0, 30)
        wait_for("the game start result", lambda: self.tracked_success(RESULT_START_GAME), 30)
        shown = json.loads(self.report.read_text(encoding="utf-8"))
        print(f"the game showed: {json.dumps(shown, ensure_ascii=False)}", flush=True)
        check(shown["version"] == self.release["hotVersion"], "the game is the downloaded release")
        check(shown["arguments"] == "-screen-fullscreen 0 -screen-width 1366 -screen-height 768",
              "the game was started in the stored screen mode")
        check(shown["channel"] == "2001 / 301", "the game got the installation's channel")
        check(shown["trackingId"] == "demo2026harbor", "the game got the installation's tracking id")
        check(self.tracked(CLICK_START_GAME, '"fullscreen":-1,') and
              self.tracked(CLICK_START_GAME, '"resolution":"1366*768"'),
              "the start click carries the stored screen mode")
        wait_for("the window back from the tray", lambda: self.window.xdotool(
            "search", "--onlyvisible", "--name", WINDOW_TITLE, check=False).strip(), 30)

    def close(self):
        self.window.click(CLOSE_BUTTON)
        try:
            status = self.launcher.wait(30)
        except subprocess.TimeoutExpired:
            raise Failure("the launcher did not end after its close button")
        check(status == 0, f"the launcher ended with 0 after its close button (got {status})")

    def analytics_arrived(self):
        wanted = {CLICK_START_DOWNLOAD, GAME_DOWNLOAD_STATE, PROGRESS_UNZIP_START,
                  PROGRESS_UNZIP_FINISH, UPDATE_RESULT, CLICK_START_GAME, RESULT_START_GAME}
        received = {r.get("event") for r in json_lines(self.servers / "analytics.log")}
        check(wanted <= received, f"the analytics server received every event (missing {wanted - received})")

    def pictures_differ(self):
        order = ["idle", "downloading", "paused", "unpacking", "ready"]
        for first, second in zip(order, order[1:]):
            a, b = self.pictures[first], self.pictures[second]
            check(differs(button_area(a), button_area(b)) or differs(progress_area(a), progress_area(b)),
                  f"the {first} and {second} pictures differ at the button or the progress bar")

    def total_bytes(self):
        return sum(f["fileSize"] for f in self.release["fileList"])

    def stop(self):
        if self.launcher:
            end_process(self.launcher)
        if self.display:
            self.display.close()
        if self.servers_started:
            self.servers_command("stop")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", type=Path, required=True)
    parser.add_argument("--bin", type=Path, required=True)
    parser.add_argument("--client", type=Path, required=True)
    parser.add_argument("--shots", type=Path, required=True)
    args = parser.parse_args()

    run = Run(args)
    try:
        run.prepare()
        run.start_launcher()
        run.idle()
        run.downloading()
        run.paused()
        run.unpacking()
        run.ready()
        run.resumed_where_it_stopped()
        run.start_game()
        run.close()
        run.analytics_arrived()
        run.pictures_differ()
    except (Failure, subprocess.CalledProcessError) as error:
        report_failure(error, run.sandbox, ("launcher.out", "xvfb.log"))
        print(f"--- launcher.log (end)\n{chr(10).join(read_lines(run.log)[-40:])}", flush=True)
        return 1
    finally:
        run.stop()
        print(f"screenshots: {run.shots}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
