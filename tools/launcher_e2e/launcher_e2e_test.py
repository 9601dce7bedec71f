#!/usr/bin/env python3
"""The real launcher under Xvfb, driven like a user against the demo's local servers.

Generates a small demo game, starts the demo's servers with a throttled file host, starts
Launcher.exe from an installation folder on a private X display and clicks its main button:
"下载游戏", pause, resume, then "开始游戏" once the game is installed. Then, on the installed
game: a deep repair of a damaged file, the update to the second release with the exit
confirmation and a file host stopped in the middle of the download (the error, then the
resume), the close button, and a second start that meets a forced launcher update. Buttons
are double-clicked where a second click could do harm. Each state is saved as a PNG of the
window and checked by what can be seen from outside besides the picture: the launcher's log,
the file host's and update server's request logs, the files on disk, the stored settings and
the analytics events at the local analytics server. The demo client, started by the launcher,
reports the texts its window shows, which proves how it was started.

Usage (through sandbox-run.sh):
  launcher_e2e_test.py --source DIR --bin DIR --client EXE --shots DIR
"""

import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "testing"))
from e2e_window import (Display, Failure, XWindow, brightness, check, differs,  # noqa: E402
                        end_process, json_lines, read_lines, run_steps, wait_for)

# Small enough to generate and download quickly, big enough that installing the files (the
# launcher's "unpacking") stays on screen for several frames.
GAME_SIZE_MIB = "48"
GAME_SEED = "11"
# The file host's cap per transfer: the download lasts long enough to capture and pause.
FILE_HOST_RATE = 1_200_000
# The launcher installs a file by renaming its checked copy (made ahead, under the file's name
# with this suffix) over the file's name. A slow disk under the launcher makes each such rename
# take INSTALL_MS_PER_FILE, so that the install phase of the demo game's few hundred files lasts
# seconds, long enough to watch the window during it on a busy machine.
CHECKED_COPY_SUFFIX = ".zucopy"
INSTALL_MS_PER_FILE = "12"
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
REPAIR_BUTTON = (1280 - 40 - 3 * 44 - 2 * 8, 10, 44, 44)
# The dialogs (519 x 320) are centred: (381, 205). Their two buttons (140 x 44, 86 px apart)
# sit 48 px above the bottom (46 in the repair dialog); a lone button is centred. The repair
# dialog's two choices (366 x 30, 8 px apart) are centred 10 px above the middle.
DIALOG = (381, 205)
DIALOG_CONFIRM = (DIALOG[0] + 76, DIALOG[1] + 320 - 48 - 44, 140, 44)
DIALOG_CANCEL = (DIALOG[0] + 76 + 226, DIALOG[1] + 320 - 48 - 44, 140, 44)
DIALOG_ONLY_BUTTON = (DIALOG[0] + 190, DIALOG[1] + 320 - 48 - 44, 140, 44)
REPAIR_CONFIRM = (DIALOG[0] + 76, DIALOG[1] + 320 - 46 - 44, 140, 44)
DEEP_REPAIR_CHOICE = (DIALOG[0] + 76, DIALOG[1] + 160 - 10 + 4, 366, 30)

# Analytics event ids.
LAUNCHER_RUNNING_FINISH = "501475"
CLICK_START_DOWNLOAD = "501472"
PROGRESS_UNZIP_START = "501470"
PROGRESS_UNZIP_FINISH = "501469"
UPDATE_RESULT = "501468"
CLICK_START_GAME = "501467"
RESULT_START_GAME = "501466"
GAME_DOWNLOAD_STATE = "502556"
REQUEST_PROJECT_MANIFEST = "501473"
CLICK_REPAIR_GAME = "502546"
FILE_DIFF_START = "502547"
FILE_DIFF_END = "502548"
LAUNCHER_UPDATE_PAGE_SHOW = "502551"
LAUNCHER_UPDATE_CLICK = "502552"
DOWNLOAD_LAUNCHER_RESULT = "502555"
EXIT_CONFIRM_PAGE_SHOW = "502558"
EXIT_CONFIRM_PAGE_SELECT = "502559"

# The file host's cap per transfer while the update to the second release runs: slow enough
# to ask for the exit and stop the host in the middle of it.
UPDATE_RATE = 250_000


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
    """Bytes of the files below `folder`; files that vanish while it counts count nothing."""
    total = 0
    for path in Path(folder).rglob("*") if Path(folder).exists() else []:
        try:
            if path.is_file():
                total += path.stat().st_size
        except FileNotFoundError:
            pass
    return total


def installed_files(folder):
    """Files in place below `folder`; the checked copies still waiting for their turn
    (CHECKED_COPY_SUFFIX) do not count."""
    if not Path(folder).exists():
        return 0
    return sum(1 for p in Path(folder).rglob("*") if p.is_file() and not p.name.endswith(CHECKED_COPY_SUFFIX))


def button_area(image):
    left, top, width, height = MAIN_BUTTON
    return image.crop((left, top, left + width, top + height))


def operation_panels_drawn(image):
    """Whether the banner carousel's and the news box's gold rims are drawn at their left edges
    (x 34 + 10 and 42 at the heights of their middles)."""
    rgb = image.convert("RGB")

    def gold(x, y):
        r, _, b = rgb.getpixel((x, y))
        return r > 170 and r - b > 80
    return any(gold(x, 360) for x in range(40, 50)) and any(gold(x, 600) for x in range(38, 48))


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
        self.file_host_starts = 0
        # What the installer left beside the launcher ("installer-files" of the demo tool).
        self.channel = ("2001", "301")
        self.tracking_id = "demo2026harbor"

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
        # The file host's first log, then those of its restarts, in order.
        logs = [self.servers / "filehost.log"] + [self.servers / f"filehost-{n}.log"
                                                  for n in range(1, self.file_host_starts + 1)]
        return [r for log in logs for r in json_lines(log) if r["path"].startswith(("/res/", "/packs/"))]

    def update_requests(self, path_part):
        return [r for r in json_lines(self.servers / "update.log") if path_part in r.get("path", "")]

    def window_shown(self):
        return self.window.xdotool("search", "--onlyvisible", "--name", WINDOW_TITLE, check=False).strip()

    def file_host_process(self):
        """The running file host: (pid, program) from the servers list."""
        for line in (self.servers / "servers").read_text().splitlines():
            pid, program = line.split(" ", 1)
            if program.endswith("zu_fault_server") and Path(f"/proc/{pid}").exists():
                return int(pid), program
        raise Failure("no running file host")

    def stop_file_host(self):
        pid, program = self.file_host_process()
        os.kill(pid, signal.SIGTERM)
        wait_for("the file host to end", lambda: not Path(f"/proc/{pid}").exists() or
                 "zombie" in Path(f"/proc/{pid}/status").read_text().lower(), 10)

    def start_file_host(self, rate):
        """Starts the file host again on its old ports, so the manifests stay right."""
        ports = [re.search(r":(\d+)", url).group(1)
                 for url in (self.servers / "filehost.urls").read_text().split()]
        self.file_host_starts += 1
        command = [str(self.args.bin / "zu_fault_server"), "--root", str(self.game / "host"),
                   "--log", str(self.servers / f"filehost-{self.file_host_starts}.log")]
        for port in ports:
            command += ["--port", port]
        if rate:
            command += ["--rule", f"rate={rate}"]
        out = open(self.servers / f"filehost-{self.file_host_starts}.urls", "w")
        process = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT)
        # The demo's stop ends it with the others.
        with open(self.servers / "servers", "a") as servers:
            servers.write(f"{process.pid} {command[0]}\n")
        wait_for("the file host's restart", lambda: len(read_lines(out.name)) >= len(ports), 60)

    def wrong_files(self, release):
        """Files of `release` missing or with another MD5; the game's settings file, which the
        launcher rewrites with the installation's channel, is left out."""
        return [f["file"] for f in release["fileList"] if f["file"] != SETTINGS_FILE and (
                not (self.client / f["file"]).is_file() or md5_of(self.client / f["file"]) != f["md5"])]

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
        self.environment.update(QT_QPA_PLATFORM="xcb", ZU_DEMO_GAME_REPORT=str(self.report),
                                LD_PRELOAD=str(self.args.bin / "libzu_slow_rename.so"),
                                ZU_SLOW_RENAME_SUFFIX=CHECKED_COPY_SUFFIX, ZU_SLOW_RENAME_MS=INSTALL_MS_PER_FILE)

    def start_launcher(self):
        if not self.display:
            self.display = Display(self.sandbox / "xvfb.log", SCREEN)
        self.environment["DISPLAY"] = self.display.name
        self.launcher_output = open(self.sandbox / "launcher.out", "ab")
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
        # A busy machine may take a while to draw the first frame: the picture of the idle
        # window, the measure of an enabled button, must show it.
        wait_for("the window's first frame", lambda: brightness(button_area(self.window.grab())) > 60, 30, 0.2)
        # The content server's panels come in after the first frame: the idle picture shows them.
        wait_for("the operation panels", lambda: operation_panels_drawn(self.window.grab()), 30, 0.2)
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
        wait_for("the pause event", lambda: self.tracked(GAME_DOWNLOAD_STATE, "下载暂停"), 60)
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
        wait_for("the resume event", lambda: self.tracked(GAME_DOWNLOAD_STATE, "下载恢复"), 60)
        check(bool(self.tracked(GAME_DOWNLOAD_STATE, '"pause_second":')), "the resume event has the pause length")
        wait_for("the install phase", lambda: self.tracked(PROGRESS_UNZIP_START), 90, 0.01)
        # While the files are copied into the client folder: the main button alone is looked
        # at, which is quick even on a busy machine, and the whole window is taken the first time
        # the button shows dimmed while the folder is still partly filled. Each look remembers
        # how many files were in place just before it.
        idle_light = brightness(button_area(self.pictures["idle"]))
        expected = len(self.release["fileList"])
        looks, picture = [], None
        while not self.tracked(PROGRESS_UNZIP_FINISH) and len(looks) < 5000:
            before = installed_files(self.client)
            dimmed = brightness(self.window.grab_area(MAIN_BUTTON)) < 0.75 * idle_light
            looks.append((before, dimmed))
            if dimmed and picture is None and 0 < before < expected:
                picture = (before, self.window.grab(), installed_files(self.client))
        print(f"{len(looks)} looks at the button while installing", flush=True)
        check(any(0 < look[0] < expected for look in looks),
              "unpacking: the button was looked at while the client folder was partly filled")
        check(picture is not None, "unpacking: the main button is disabled while the files are installed")
        before, image, after = picture
        self.save("unpacking", image)
        print(f"unpacking picture: {before}..{after} of {expected} files in place", flush=True)

    def ready(self):
        wait_for("the end of the run", lambda: self.tracked_success(UPDATE_RESULT), 60)
        # The window's settings reach the store a moment after they change.
        wait_for("the stored game version", lambda: self.stored_setting("gameVersion") == self.release["hotVersion"], 60)
        check(self.stored_setting("gameVersionId") == self.release["hotVersionId"],
              "ready: the stored version and id are the release's")
        # The game's settings file is rewritten with the installation's channel once the game
        # is in place; every other file is as the release has it.
        wrong = self.wrong_files(self.release)
        check(not wrong, f"ready: every file of the release is installed with its MD5 ({wrong[:3]})")
        settings = (self.client / SETTINGS_FILE).read_text(encoding="utf-8").splitlines()
        check({f"channelId={self.channel[0]}", f"cochannelId={self.channel[1]}",
               "versionName=" + self.release["hotVersion"]} <= set(settings),
              "ready: the game's settings carry the installation's channel")
        check((self.client / TRACKING_ID_FILE).read_bytes() == self.tracking_id.encode(),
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
        check(bool(cut), f"pause: {len(cut)} transfers were cut short")
        # The launcher keeps what it wrote, at most what was sent: it asks again from a point
        # past the cut transfer's start and not beyond the bytes it was sent.
        taken_up = [path for path, first, reached in cut for r in after
                    if r["path"] == path and r.get("range") and first < byte_range(r)[0] <= reached]
        check(bool(taken_up), "resume: a transfer cut by the pause goes on from where it stopped")
        served = sum(r.get("bodyBytesSent", 0) for r in requests)
        check(served < self.total_bytes() * 1.05,
              f"resume: {served} bytes served for {self.total_bytes()} bytes of game")

    def start_game(self):
        # A double click starts the game once: no second start, no "already running" failure.
        self.window.click(MAIN_BUTTON, times=2)
        wait_for("the game's report", lambda: self.report.exists() and self.report.stat().st_size > 0, 30)
        wait_for("the game start result", lambda: self.tracked_success(RESULT_START_GAME), 30)
        shown = json.loads(self.report.read_text(encoding="utf-8"))
        print(f"the game showed: {json.dumps(shown, ensure_ascii=False)}", flush=True)
        check(shown["version"] == self.release["hotVersion"], "the game is the downloaded release")
        check(shown["arguments"] == "-screen-fullscreen 0 -screen-width 1366 -screen-height 768",
              "the game was started in the stored screen mode")
        check(shown["channel"] == " / ".join(self.channel), "the game got the installation's channel")
        check(shown["trackingId"] == self.tracking_id, "the game got the installation's tracking id")
        check(bool(self.tracked(CLICK_START_GAME, '"fullscreen":-1,')) and
              bool(self.tracked(CLICK_START_GAME, '"resolution":"1366*768"')),
              "the start click carries the stored screen mode")
        wait_for("the window back from the tray", self.window_shown, 30)
        # The repair button stays hidden while the game runs: the next steps need it ended (the
        # launcher logs the end just before it tells the window).
        wait_for("the game's end", lambda: any("Game ended with" in line for line in read_lines(self.log)), 30)
        check(len(self.tracked(CLICK_START_GAME)) == 1 and len(self.tracked(RESULT_START_GAME)) == 1
              and not self.tracked(RESULT_START_GAME, "fail_reason"),
              "a double click on 开始游戏 starts the game once and reports no failure")

    def repair(self):
        """A deep repair finds the one damaged file, fetches it again and deletes the game's
        cached data, but nothing beside it."""
        damaged = next(f for f in self.release["fileList"]
                       if f["fileType"] == "src" and f["file"] != SETTINGS_FILE and f["fileSize"] > 1024
                       and not f["file"].endswith(".exe"))
        path = self.client / damaged["file"]
        content = bytearray(path.read_bytes())
        content[len(content) // 2] ^= 0xFF  # same size, other bytes
        path.write_bytes(bytes(content))
        home = Path(os.environ["HOME"])
        cache = home / "AppData/LocalLow/vostra/MistharborTales/prefs.bin"
        sibling = home / "AppData/LocalLow/vostra/Other/keep.bin"
        for file in (cache, sibling):
            file.parent.mkdir(parents=True, exist_ok=True)
            file.write_bytes(b"cached")
        requests_before = len(self.file_requests())

        self.window.click(REPAIR_BUTTON, times=2)
        self.settle_and_save("repair-dialog")
        self.window.click(DEEP_REPAIR_CHOICE)
        # The warning opens where the dialog's confirm button was: the second click of a double
        # click must not answer it.
        self.window.click(REPAIR_CONFIRM, times=2)
        self.settle_and_save("deep-repair-warning")
        check(not self.tracked(CLICK_REPAIR_GAME), "repair: a double click does not answer the warning")
        self.window.click(DIALOG_CONFIRM)
        wait_for("the deep repair's click event", lambda: self.tracked(CLICK_REPAIR_GAME, "深度修复"), 60)
        wait_for("the end of the check", lambda: self.tracked(FILE_DIFF_END), 60)
        check(bool(self.tracked(FILE_DIFF_END, "需要更新")), "repair: the check found damaged files")
        wait_for("the repair's re-download", lambda: [line for line in self.tracked(UPDATE_RESULT, "游戏修复")
                                                     if '"result":"1"' in line], 60)
        self.settle_and_save("repair-done")
        check(md5_of(path) == damaged["md5"], f"repair: {damaged['file']} is restored with its MD5")
        fetched = {r["path"] for r in self.file_requests()[requests_before:]}
        # The game's settings file differs from the release once the launcher has written the
        # channel into it, so the repair fetches it too.
        check(any(damaged["url"] in p for p in fetched) and len(fetched) <= 2,
              f"repair: only the damaged file (and the rewritten settings file) was fetched again")
        check(not cache.exists() and sibling.exists(),
              "repair: the game's cached data is gone, the folder beside it stays")
        check(self.stored_setting("gameVersionId") == self.release["hotVersionId"],
              "repair: the stored version is the release's")
        self.window.click(DIALOG_ONLY_BUTTON, times=2)

    def update_with_interruptions(self):
        """The update to the second release: started from 开始游戏, asked to exit (and not),
        cut by a file host that stops, then resumed from 更新游戏 to the end."""
        self.stop_file_host()
        self.start_file_host(UPDATE_RATE)
        self.servers_command("release", "--game", str(self.game), "--version", "2")
        self.release2 = json.loads((self.game / "releases" / "2.json").read_text(encoding="utf-8"))
        manifests_before = len(self.update_requests("project/manifest"))
        successes_before = len(self.tracked_success(UPDATE_RESULT))

        self.window.click(MAIN_BUTTON, times=2)
        wait_for("the update's first bytes", lambda: folder_bytes(self.temp) > 256 * 1024, 30)
        check(len(self.update_requests("project/manifest")) == manifests_before + 1,
              "update: a double click on 开始游戏 asks for the file list once")
        self.settle_and_save("updating")

        self.window.click(CLOSE_BUTTON, times=2)
        wait_for("the exit question", lambda: self.tracked(EXIT_CONFIRM_PAGE_SHOW), 60)
        self.settle_and_save("exit-confirmation")
        check(len(self.tracked(EXIT_CONFIRM_PAGE_SHOW)) == 1, "exit: a double click asks once")
        self.window.click(DIALOG_CANCEL)
        wait_for("the exit answer", lambda: self.tracked(EXIT_CONFIRM_PAGE_SELECT, "取消"), 60)
        check(self.launcher.poll() is None, "exit: cancelled, the launcher goes on")

        self.stop_file_host()
        wait_for("the failed update", lambda: self.tracked(UPDATE_RESULT, '"result":"-1"'), 60)
        self.settle_and_save("download-error")
        check(len(self.tracked_success(UPDATE_RESULT)) == successes_before, "error: the update did not finish")

        self.start_file_host(0)
        self.window.click(DIALOG_ONLY_BUTTON)
        time.sleep(0.3)
        self.window.click(MAIN_BUTTON, times=2)
        wait_for("the resumed update's click event",
                 lambda: self.tracked(CLICK_START_DOWNLOAD, "游戏冷更"), 15)
        wait_for("the end of the update", lambda: len(self.tracked_success(UPDATE_RESULT)) > successes_before, 90)
        check(len(self.tracked(CLICK_START_DOWNLOAD, "游戏冷更")) == 1, "resume: a double click runs once")
        wait_for("the second release's stored version",
                 lambda: self.stored_setting("gameVersionId") == self.release2["hotVersionId"], 10)
        wrong = self.wrong_files(self.release2)
        check(not wrong, f"update: every file of the second release is installed ({wrong[:3]})")
        self.settle_and_save("updated")

    def forced_launcher_update(self):
        """A launcher whose update server asks for a new launcher: the only way on is to fetch
        it, and a double click fetches it once."""
        installer = self.game / "host" / "launcher" / "ZuLauncherSetup_1.3.0.exe"
        installer.parent.mkdir(parents=True, exist_ok=True)
        installer.write_bytes(os.urandom(3 * 1024 * 1024 + 17))
        host = (self.servers / "filehost.urls").read_text().split()[0].rstrip("/")
        manifest = self.servers / "manifests" / "version_manifest_2.json"
        manifest.write_text(json.dumps({"code": 0, "msg": "success", "data": {
            "version": "1.3.0", "pkgForceUpdate": True,
            "appUrl": f"{host}/launcher/ZuLauncherSetup_1.3.0.exe"}}), encoding="utf-8")

        self.start_launcher()
        wait_for("the forced update's page", lambda: self.tracked(LAUNCHER_UPDATE_PAGE_SHOW), 30)
        self.settle_and_save("forced-update")
        self.window.click(DIALOG_ONLY_BUTTON, times=2)
        saved = self.temp / installer.name
        wait_for("the new launcher's installer", lambda: saved.exists() and md5_of(saved) == md5_of(installer), 60)
        wait_for("the launcher download's result", lambda: self.tracked(DOWNLOAD_LAUNCHER_RESULT, '"result":1'), 30)
        self.settle_and_save("launcher-updated")
        check(len(self.tracked(LAUNCHER_UPDATE_CLICK)) == 1, "launcher update: a double click fetches once")
        end_process(self.launcher)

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
    return run_steps(Run, [Run.prepare, Run.start_launcher, Run.idle, Run.downloading, Run.paused, Run.unpacking,
                           Run.ready, Run.resumed_where_it_stopped, Run.start_game, Run.repair,
                           Run.update_with_interruptions, Run.close, Run.analytics_arrived, Run.pictures_differ,
                           Run.forced_launcher_update],
                     ("launcher.out", "xvfb.log"))

if __name__ == "__main__":
    sys.exit(main())
