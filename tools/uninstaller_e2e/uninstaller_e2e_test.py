#!/usr/bin/env python3
"""The real uninstaller under Xvfb, driven like a player against a laid-out installation.

Lays out an installation as the installer, the launcher and the game leave it (files, uninstall
entry, shortcuts, settings, user data) with things of other programs around it, places the real
uninstall.exe in its launcher folder and clicks through its window on a private X display:

1. with the game running: the running-game message, whose button ends the program;
2. with an uninstall entry that names another folder: confirmation, then the error that refuses
   to remove anything, whose button returns to the start;
3. with a file that cannot be deleted (made immutable) in an installation whose folder takes
   120 characters: the error that names the folder, clear of its button, with the uninstall
   entry and the program kept for a second run;
4. the real removal: confirmation, progress, the closing message; its button ends the program,
   and the clean-up script removes the installation folder once it has ended.

Each state is saved as a PNG and checked from outside: the files, the registry, the analytics
events at a local analytics server.

Usage (through sandbox-run.sh): uninstaller_e2e_test.py --source DIR --bin DIR --shots DIR
(pictures in DIR/uninstaller)
"""

import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "testing"))
from e2e_window import (Display, Failure, XWindow, brightness, check, crop, differs,  # noqa: E402
                        end_process, json_lines, run_steps, wait_for)

SCREEN = (1600, 900)
WINDOW_TITLE = "卸载"
WINDOW_SIZE = (1280, 730)
# Positions inside the 1280 x 730 window, from main.qml and the launcher's ZuDialog.qml: the
# 200 x 56 buttons sit 128 px in from both ends of the 156 px bar at the bottom; the 519 x 320
# dialog is centred, its 140 x 44 buttons 48 px above its bottom, 86 px apart when both show.
CANCEL_BUTTON = (128, 730 - 156 + 50, 200, 56)
UNINSTALL_BUTTON = (1280 - 128 - 200, 730 - 156 + 50, 200, 56)
DIALOG = (381, 205, 519, 320)
DIALOG_CONFIRM_ALONE = (DIALOG[0] + (519 - 140) // 2, DIALOG[1] + 320 - 48 - 44, 140, 44)
DIALOG_CONFIRM = (DIALOG[0] + (519 - 366) // 2, DIALOG[1] + 320 - 48 - 44, 140, 44)
DIALOG_CANCEL = (DIALOG_CONFIRM[0] + 140 + 86, DIALOG_CONFIRM[1], 140, 44)
CONTROL_BAR = (0, 730 - 156, 1280, 156)
# Around the dialog's lone button (not the button, which may show the mouse's last hover): a
# strip just above it and both sides at its height, the dialog's background unless a message
# runs down into them.
_BUTTON_LEFT, _BUTTON_TOP = DIALOG_CONFIRM_ALONE[:2]
AROUND_LONE_BUTTON = [(DIALOG[0] + 20, _BUTTON_TOP - 4, 519 - 40, 4),
                      (DIALOG[0] + 20, _BUTTON_TOP, _BUTTON_LEFT - DIALOG[0] - 20, 44),
                      (_BUTTON_LEFT + 140, _BUTTON_TOP, DIALOG[0] + 519 - 20 - _BUTTON_LEFT - 140, 44)]
# A folder as long as one below the user's programs folder easily is.
LONG_FOLDER_LENGTH = 120

CLICK_START_UNINSTALL = "501478"
UNINSTALL_FINISH = "501477"
# Enough files that the removal stays on screen for a number of frames.
BULK_FILES = 12000


def uninstaller_window(display):
    """The window once it has centred itself and drawn its first picture."""
    window = XWindow(display, WINDOW_TITLE)
    centre = ((SCREEN[0] - WINDOW_SIZE[0]) // 2, (SCREEN[1] - WINDOW_SIZE[1]) // 2)
    wait_for("the centred window", lambda: window.geometry()[0] == centre, 30)
    window.update_geometry()
    wait_for("the window's first picture", lambda: brightness(window.grab()) > 10, 30)
    return window


class Run:
    def __init__(self, args):
        self.bin = Path(args.bin)
        self.shots = args.shots / "uninstaller"
        self.sandbox = Path(os.environ["ZU_SANDBOX_DIR"])
        self.games = self.sandbox / "games"
        self.install = self.games / "MistharborTales"
        self.pictures = {}
        self.display = None
        self.processes = []

    # --- helpers ---------------------------------------------------------------------------

    def fixture(self, *arguments, check_rc=True):
        return subprocess.run([str(self.bin / "zu_uninstaller_fixture"), *arguments],
                              capture_output=True, text=True, timeout=60, check=check_rc)

    def leftovers(self, install=None):
        out = self.fixture("check", str(install or self.install), check_rc=False).stdout
        return [line for line in out.splitlines() if line.startswith("leftover ")]

    def damaged(self):
        out = self.fixture("check", str(self.install), check_rc=False).stdout
        return [line for line in out.splitlines() if line.startswith("damaged ")]

    def events(self, event_id):
        return [r for r in json_lines(self.sandbox / "analytics.log") if str(r.get("event")) == event_id]

    def save(self, state, image):
        path = self.shots / f"{len(self.pictures) + 1}-{state}.png"
        image.save(path)
        self.pictures[state] = image
        print(f"screenshot: {path}", flush=True)

    def settle_and_save(self, state, changed_from=None, region=None):
        """Saves the window once two grabs in a row agree (animations have ended) and, when
        given, once `region` differs from the picture of each state named in `changed_from`."""
        def settled():
            first = self.window.grab()
            time.sleep(0.15)
            second = self.window.grab()
            if differs(first, second, threshold=0.5):
                return None
            for earlier in ([changed_from] if isinstance(changed_from, str) else changed_from or []):
                if not differs(crop(second, region), crop(self.pictures[earlier], region)):
                    return None
            return second

        self.save(state, wait_for(f"{state}: the window to settle", settled, 20))

    def start_uninstaller(self, name, install=None):
        launcher = (install or self.install) / "Launcher"
        output = open(self.sandbox / f"{name}.out", "wb")
        process = subprocess.Popen([str(launcher / "uninstall.exe")],
                                   cwd=launcher, env=self.environment,
                                   stdout=output, stderr=subprocess.STDOUT)
        self.processes.append(process)
        self.window = uninstaller_window(self.display)
        check(self.window.size == WINDOW_SIZE, f"{name}: the window is {WINDOW_SIZE[0]} x {WINDOW_SIZE[1]}")
        return process

    def ended(self, process, name):
        try:
            status = process.wait(30)
        except subprocess.TimeoutExpired:
            raise Failure(f"{name}: the uninstaller did not end")
        check(status == 0, f"{name}: the uninstaller ended with 0 (got {status})")

    # --- the run ---------------------------------------------------------------------------

    def prepare(self):
        if self.shots.exists():
            shutil.rmtree(self.shots)
        self.shots.mkdir(parents=True)
        self.fixture("install", str(self.install), str(self.bin / "uninstall.exe"))
        check(len(self.leftovers()) > 20 and not self.damaged(), "the installation is laid out")
        self.analytics_out = open(self.sandbox / "analytics.out", "w+")
        self.analytics = subprocess.Popen([str(self.bin / "zu_analytics_server"), "--port", "0", "--log",
                                           str(self.sandbox / "analytics.log")],
                                          stdout=self.analytics_out, stderr=subprocess.STDOUT, text=True)
        self.processes.append(self.analytics)
        port = wait_for("the analytics server", lambda: next(
            (line.split("port=")[1].split()[0] for line in Path(self.analytics_out.name).read_text().splitlines()
             if "port=" in line), None), 10)
        self.display = Display(self.sandbox / "xvfb.log", SCREEN)
        self.environment = dict(os.environ, DISPLAY=self.display.name, QT_QPA_PLATFORM="xcb",
                                ZU_ANALYTICS_URL_OVERRIDE=f"http://127.0.0.1:{port}")
        self.environment.pop("QT_QUICK_BACKEND", None)

    def game_running(self):
        game_dir = self.sandbox / "elsewhere"
        game_dir.mkdir()
        shutil.copy(self.bin / "zu_test_child", game_dir / "MistharborTales.exe")
        game = subprocess.Popen([str(game_dir / "MistharborTales.exe"), "sleep", "120000"])
        self.processes.append(game)
        before = self.leftovers()
        process = self.start_uninstaller("running")
        self.settle_and_save("game-running")
        self.game_running_picture = self.pictures["game-running"]
        self.window.click(DIALOG_CONFIRM_ALONE)
        self.ended(process, "game running")
        check(self.leftovers() == before, "game running: nothing was removed")
        end_process(game)

    def refused(self):
        self.fixture("register", str(self.install), str(self.games / "SomewhereElse"))
        before = self.leftovers()
        process = self.start_uninstaller("refused")
        self.settle_and_save("idle")
        check(differs(crop(self.pictures["game-running"], DIALOG), crop(self.pictures["idle"], DIALOG)),
              "game running: the message dialog showed over the window")
        self.window.click(UNINSTALL_BUTTON)
        self.settle_and_save("confirm", changed_from="idle", region=DIALOG)
        check(differs(crop(self.pictures["confirm"], DIALOG), crop(self.pictures["idle"], DIALOG)),
              "confirm: the confirmation dialog shows")
        self.window.click(DIALOG_CONFIRM)
        wait_for("the error event", lambda: self.events(UNINSTALL_FINISH), 60)
        self.settle_and_save("error", changed_from=["confirm", "idle"], region=DIALOG)
        record = self.events(UNINSTALL_FINISH)[0]
        check(record.get("properties", {}).get("result") in (-1, "-1") or '"result": -1' in json.dumps(record),
              f"error: the finish event reports the failure ({json.dumps(record, ensure_ascii=False)[:300]})")
        check(self.leftovers() == before, "error: nothing was removed")
        self.window.click(DIALOG_CONFIRM_ALONE)
        self.settle_and_save("error-back-to-idle")
        check(not differs(crop(self.pictures["error-back-to-idle"], CONTROL_BAR), crop(self.pictures["idle"], CONTROL_BAR)),
              "error: its button returns to the two buttons of the start")
        self.window.click(CANCEL_BUTTON)
        self.ended(process, "refused")
        self.fixture("register", str(self.install), str(self.install))

    def held_file(self):
        parent = self.sandbox / "home" / ".local" / "share" / "Programs"
        padding = LONG_FOLDER_LENGTH - len(str(parent / "MistharborTales")) - 1
        check(padding > 0, f"the sandbox leaves room for a folder of {LONG_FOLDER_LENGTH} characters")
        install = parent / ("VostraGames_" * 10)[:padding] / "MistharborTales"
        check(len(str(install)) == LONG_FOLDER_LENGTH, f"the long folder has {LONG_FOLDER_LENGTH} characters")
        self.fixture("install", str(install), str(self.bin / "uninstall.exe"))
        held = install / "Launcher" / "Launcher.exe"
        if subprocess.run(["chattr", "+i", str(held)], capture_output=True).returncode != 0:
            print("skipped: a file that cannot be deleted (this file system has no immutable files)", flush=True)
            return
        try:
            events_before = len(self.events(UNINSTALL_FINISH))
            process = self.start_uninstaller("held", install)
            self.settle_and_save("held-idle")
            self.window.click(UNINSTALL_BUTTON)
            self.settle_and_save("held-confirm", changed_from="held-idle", region=DIALOG)
            self.window.click(DIALOG_CONFIRM)
            wait_for("the error event", lambda: len(self.events(UNINSTALL_FINISH)) > events_before, 60)
            self.settle_and_save("not-emptied", changed_from=["held-confirm", "held-idle"], region=DIALOG)
            reason = self.events(UNINSTALL_FINISH)[-1].get("properties", {}).get("fail_reason", "")
            check(f"\n{install}\n" in reason, f"held file: the error names the whole installation folder ({reason})")
            check(not any(differs(crop(self.pictures["not-emptied"], area), crop(self.pictures["error"], area), 0.5)
                          for area in AROUND_LONE_BUTTON),
                  "held file: the message keeps clear of its button, as a short one does")
            left = self.leftovers(install)
            check(any(line.startswith("leftover key ") and "Uninstall" in line for line in left),
                  "held file: the uninstall entry stays for a second run")
            check(f"leftover file {held}" in left and (install / "Launcher" / "uninstall.exe").exists(),
                  "held file: the file and the uninstaller stay")
            self.window.click(DIALOG_CONFIRM_ALONE)
            self.settle_and_save("held-back-to-idle", changed_from="not-emptied", region=DIALOG)
            self.window.click(CANCEL_BUTTON)
            self.ended(process, "held")
        finally:
            subprocess.run(["chattr", "-i", str(held)], capture_output=True)
            shutil.rmtree(install, ignore_errors=True)
        # Laid out again, so the next run removes a whole installation with its channel file.
        self.fixture("install", str(self.install), str(self.bin / "uninstall.exe"))

    def keys_kept(self):
        # A FIFO at the user's hive lock makes every store write fail: the files go, the keys stay.
        lock = Path(os.environ["ZU_REGISTRY_ROOT"]) / "HKEY_CURRENT_USER.lock"
        if lock.exists() or lock.is_symlink():
            lock.unlink()
        os.mkfifo(lock)
        try:
            events_before = len(self.events(UNINSTALL_FINISH))
            process = self.start_uninstaller("keys")
            self.settle_and_save("keys-idle")
            self.window.click(UNINSTALL_BUTTON)
            self.settle_and_save("keys-confirm", changed_from="keys-idle", region=DIALOG)
            self.window.click(DIALOG_CONFIRM)
            wait_for("the error event", lambda: len(self.events(UNINSTALL_FINISH)) > events_before, 60)
            self.settle_and_save("keys-kept", changed_from=["keys-confirm", "keys-idle"], region=DIALOG)
            reason = self.events(UNINSTALL_FINISH)[-1].get("properties", {}).get("fail_reason", "")
            check("注册表项未能删除" in reason, f"keys kept: the error says the keys could not be removed ({reason})")
            check(not any(differs(crop(self.pictures["keys-kept"], area), crop(self.pictures["error"], area), 0.5)
                          for area in AROUND_LONE_BUTTON),
                  "keys kept: the message keeps clear of its button")
            left = self.leftovers()
            check(any(line.startswith("leftover key ") and "Uninstall" in line for line in left),
                  "keys kept: the uninstall entry stays for a second run")
            check((self.install / "Launcher" / "uninstall.exe").exists(), "keys kept: the uninstaller stays")
            self.window.click(DIALOG_CONFIRM_ALONE)
            self.settle_and_save("keys-back-to-idle", changed_from="keys-kept", region=DIALOG)
            self.window.click(CANCEL_BUTTON)
            self.ended(process, "keys")
        finally:
            lock.unlink()
        # Laid out again, so the next run removes a whole installation with its channel file.
        self.fixture("install", str(self.install), str(self.bin / "uninstall.exe"))

    def removal(self):
        bulk = self.install / "Client" / "MistharborTales_Data" / "Bulk"
        for i in range(BULK_FILES):
            folder = bulk / f"{i // 500:03d}"
            if i % 500 == 0:
                folder.mkdir(parents=True, exist_ok=True)
            (folder / f"asset_{i:05d}.bin").write_bytes(b"x")
        events_before = len(self.events(UNINSTALL_FINISH))
        process = self.start_uninstaller("removal")
        self.settle_and_save("removal-idle")
        self.window.click(UNINSTALL_BUTTON)
        wait_for("the confirmation dialog", lambda: differs(crop(self.window.grab(), DIALOG),
                                                            crop(self.pictures["removal-idle"], DIALOG)), 20)
        self.window.click(DIALOG_CONFIRM)
        # Pictures while the files go; each remembers whether files were left before and after.
        frames = []
        while len(self.events(UNINSTALL_FINISH)) == events_before and len(frames) < 400:
            before = bulk.exists()
            image = self.window.grab()
            frames.append((before, image))
        print(f"{len(frames)} pictures during the removal", flush=True)
        idle_bar = crop(self.pictures["removal-idle"], CONTROL_BAR)
        idle_dialog = crop(self.pictures["removal-idle"], DIALOG)
        # While files go, the bar has changed and the confirmation has faded out.
        during = [image for present, image in frames
                  if present and differs(crop(image, CONTROL_BAR), idle_bar)
                  and not differs(crop(image, DIALOG), idle_dialog)]
        check(bool(during), "progress: pictures of the progress bar while files were being deleted")
        self.save("progress", during[len(during) // 2])
        check(bool(self.events(CLICK_START_UNINSTALL)), "progress: the start event reached the analytics server")
        wait_for("the finish event", lambda: len(self.events(UNINSTALL_FINISH)) > events_before, 60)
        self.settle_and_save("finished", changed_from="progress", region=DIALOG)
        check(differs(crop(self.pictures["finished"], DIALOG), crop(self.pictures["progress"], DIALOG)),
              "finished: the closing message shows")
        # The running program stays (as it is in use on Windows) for the clean-up script.
        program = str(self.install / "Launcher" / "uninstall.exe")
        kept = (program, str(self.install / "Launcher"), str(self.install))
        left = [line for line in self.leftovers()
                if not Path(line.split(" ", 2)[-1]).name.startswith(".")
                and line.split(" ", 2)[-1] not in kept]
        check(not left, f"finished: everything but the program and the folder's hidden entries is gone ({left[:3]})")
        check(Path(program).exists(), "finished: the running program stays until the clean-up script")
        self.window.click(DIALOG_CONFIRM_ALONE)
        self.ended(process, "removal")
        wait_for("the installation folder to go", lambda: not self.install.exists(), 30)
        check(not self.leftovers(), "after the end: nothing of the installation is left")
        check(not self.damaged(), "after the end: the other programs' files and keys are intact")
        check(self.games.exists(), "after the end: the folder above the installation stays")
        # Events an earlier run staged may be sent after this run's: the finish event is the one
        # that reports success.
        finished = next((r.get("properties", {}) for r in self.events(UNINSTALL_FINISH)
                         if r.get("properties", {}).get("result") in (1, "1")), {})
        check(finished.get("result") in (1, "1") and finished.get("platformIdSecond") == "2001"
              and finished.get("cochannelId") == "301" and finished.get("cbtVersion") == 3,
              f"analytics: the finish event carries the result and the installation's channel ({finished})")
        device = subprocess.run([str(self.bin / "registry_settings_probe"), "read", "VyGame", "ZuUninstaller",
                                 "DeviceId"], capture_output=True, text=True, timeout=20).stdout.strip()
        check(device not in ("", "<unset>"), f"the device id is kept in the uninstaller's own settings ({device})")

    def pictures_differ(self):
        order = ["idle", "confirm", "error", "progress", "finished"]
        for first, second in zip(order, order[1:]):
            check(differs(self.pictures[first], self.pictures[second], 1.0),
                  f"the {first} and {second} pictures differ")

    def stop(self):
        for process in reversed(self.processes):
            end_process(process)
        if self.display:
            self.display.close()


def main():
    return run_steps(Run, [Run.prepare, Run.game_running, Run.refused, Run.held_file, Run.keys_kept, Run.removal,
                           Run.pictures_differ],
                     ("running.out", "refused.out", "held.out", "keys.out", "removal.out", "xvfb.log"), client=False,
                     own_processes=True)

if __name__ == "__main__":
    sys.exit(main())
