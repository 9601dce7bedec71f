#!/usr/bin/env python3
"""The whole life of an installation under Xvfb, driven like a player.

Plants other programs' things around the place the game will go (another game's user data,
other uninstall entries, other keys of the organisation, a sibling installation) and takes
a list of everything in the player's profile, the registry and the program folders. Then: the
setup's install wizard installs the launcher; the launcher it starts downloads a small demo
game from the demo's local servers and is closed; started again on the second release, it
updates the game, a deep repair restores a damaged file and the game starts; the installed
uninstaller removes the installation. Afterwards the profile, the registry and the program
folders hold what they held before the installation, and nothing else. Pictures of each
state go to the end-to-end screenshots.

Usage (through sandbox-run.sh):
  lifecycle_e2e_test.py --source DIR --bin DIR --client EXE --shots DIR
"""

import json
import os
import signal
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "testing"))
sys.path.insert(0, str(HERE.parent / "launcher_e2e"))
sys.path.insert(0, str(HERE.parent / "uninstaller_e2e"))
from e2e_window import (Display, XWindow, check, crop, differs, end_process, json_lines,  # noqa: E402
                        processes_running, run_steps, wait_for)
import launcher_e2e_test as launcher_run  # noqa: E402
import uninstaller_e2e_test as uninstaller_run  # noqa: E402

GAME_SIZE_MIB = "6"
GAME_SEED = "23"
TRACKING_ID = "Lc23Tr45Kd67"
CHANNEL = ("8", "9")
# Places inside the 1280 x 730 wizard: (x, y, width, height).
AGREE_BOX = (154, 591, 20, 20)
WIZARD_BUTTON = (539, 640, 200, 56)  # "立即安装", then "启动游戏" in the same place
UNINSTALL_FINISH = "501477"
# Small files the game leaves in its folder (as a played game's caches would), enough that the
# removal stays on screen for a number of frames.
PLAYED_FILES = 24000
# The user's cache folder, where Mesa and Qt's shader and QML compilers keep what they compiled
# for every program of the user.
TOOLKIT_CACHES = "home/.cache/"
# Folders every Windows profile has before anything is installed (where the platform layer
# places them in the profile): part of the machine, like the sentinels.
MACHINE_FOLDERS = ("Program Files", "Program Files (x86)", "AppData/Local/Temp")
# What stays on purpose: the installer plug-in's logs are never deleted, and their folder serves
# every game set up with the plug-in (the file names carry only the process id).
INSTALLER_LOGS = "home/AppData/Local/VyGame/VyInstallPlugin/logs/"
KNOWN_LEFTOVERS = (
    "home/AppData/Local/VyGame", "home/AppData/Local/VyGame/VyInstallPlugin",
    "home/AppData/Local/VyGame/VyInstallPlugin/logs",
)


class Lifecycle(launcher_run.Run):
    def __init__(self, args):
        super().__init__(args)
        self.program_files = self.sandbox / "Program Files"
        self.root = self.program_files / "MistharborTales"
        self.install = self.root / "Launcher"
        self.client = self.root / "Client"
        self.temp = self.root / "temp"
        self.log = self.install / "logs" / "launcher.log"
        self.shots = Path(args.shots) / "lifecycle"
        self.channel = CHANNEL
        self.tracking_id = TRACKING_ID
        self.desktop, self.programs = self.sandbox / "Desktop", self.sandbox / "Programs"
        # What a player's machine holds: the test's own servers, game and setup stay outside.
        self.watched = [Path(os.environ["HOME"]), Path(os.environ["ZU_REGISTRY_ROOT"]), self.desktop,
                        self.programs, self.program_files]
        self.host = None
        self.uninstaller = None

    def fixture(self, *arguments):
        return subprocess.run([str(self.args.bin / "zu_uninstaller_fixture"), *arguments],
                              capture_output=True, text=True, timeout=60)

    def snapshot(self):
        """Every file, folder and link below the watched folders, relative to the sandbox, but
        the toolkit's caches and the registry store's own files; and every key of the store."""
        registry = Path(os.environ["ZU_REGISTRY_ROOT"])
        entries = set()
        for root in self.watched:
            for path in root.rglob("*") if root.exists() else []:
                name = str(path.relative_to(self.sandbox))
                if root == registry or name.startswith(TOOLKIT_CACHES):
                    continue
                entries.add(name)
        for hive in registry.glob("*.json"):
            stack = [(hive.stem, json.loads(hive.read_text(encoding="utf-8"))["key"])]
            while stack:
                name, key = stack.pop()
                entries.add(f"key {name}")
                stack += [(f"{name}\\{child['name']}", child) for child in key.get("keys", [])]
        return {entry for entry in entries if entry not in KNOWN_LEFTOVERS and not entry.startswith(INSTALLER_LOGS)}

    def prepare(self):
        self.shots.mkdir(parents=True, exist_ok=True)
        for old in self.shots.glob("*.png"):
            old.unlink()
        self.tool("generate", "--out", str(self.game), "--client", str(self.args.client),
                  "--size-mib", GAME_SIZE_MIB, "--seed", GAME_SEED)
        self.release = json.loads((self.game / "releases" / "1.json").read_text(encoding="utf-8"))
        self.release2 = json.loads((self.game / "releases" / "2.json").read_text(encoding="utf-8"))

        for folder in self.watched + [Path(os.environ["HOME"]) / name for name in MACHINE_FOLDERS]:
            folder.mkdir(parents=True, exist_ok=True)
        self.fixture("sentinels", str(self.root)).check_returncode()
        # The repair's check that only the game's own cached data goes: a neighbour it keeps.
        neighbour = Path(os.environ["HOME"]) / "AppData/LocalLow/vostra/Other/keep.bin"
        neighbour.parent.mkdir(parents=True, exist_ok=True)
        neighbour.write_bytes(b"cached")
        self.before = self.snapshot()
        check(bool(self.before), "the sentinels are planted")

        self.setup_host = subprocess.run(
            [sys.executable, str(self.args.source / "tools/installer_host/pack_setup.py"),
             "--out", str(self.sandbox / "setup"), "--host", str(self.args.bin / "VyGameSetup.exe"),
             "--plugin", str(self.args.bin / "VyInstallPlugin.dll"), "--tracking-id", TRACKING_ID,
             "--channel-id", CHANNEL[0], "--cochannel-id", CHANNEL[1],
             "--launcher-file", str(self.args.bin / "Launcher.exe"),
             "--uninstaller", str(self.args.bin / "uninstall.exe")],
            capture_output=True, text=True, check=True).stdout.strip()

        self.servers_started = True
        self.servers_command("start", "--bin", str(self.args.bin), "--game", str(self.game),
                             "--version", "1", "--rate", "0")
        self.environment = dict(os.environ)
        for line in (self.servers / "demo.env").read_text().splitlines():
            if line.startswith("export "):
                key, value = line[len("export "):].split("=", 1)
                self.environment[key] = value.strip("'")
        self.display = Display(self.sandbox / "xvfb.log", launcher_run.SCREEN)
        self.environment.update(QT_QPA_PLATFORM="xcb", ZU_DEMO_GAME_REPORT=str(self.report),
                                DISPLAY=self.display.name, ProgramW6432=str(self.program_files),
                                ZU_DESKTOP_DIR=str(self.desktop), ZU_PROGRAMS_DIR=str(self.programs))
        self.environment.pop("QT_QUICK_BACKEND", None)

    def install_with_wizard(self):
        self.host = subprocess.Popen([self.setup_host], env=self.environment, cwd=str(self.sandbox),
                                     stdout=open(self.sandbox / "host.out", "w"), stderr=subprocess.STDOUT)
        wizard = XWindow(self.display, launcher_run.WINDOW_TITLE, timeout=60)

        def drawn():
            image = wizard.grab()
            return image if len(image.getcolors(1 << 20) or []) > 1 else None

        self.save("wizard", wait_for("the wizard's first frame", drawn, 60))
        wizard.press_until_changed(AGREE_BOX, "the agreement ticked")
        wizard.press_until_changed(WIZARD_BUTTON, "the installation started")
        wait_for("the installation's last file", lambda: (self.install / "tid.dat").is_file(), 120)
        check((self.install / "Launcher.exe").is_file() and (self.install / "uninstall.exe").is_file(),
              "wizard: the launcher and its uninstaller are installed")

        # "启动游戏" is enabled once the wizard has the finish message: press until it ends.
        def started():
            if self.host.poll() is None:
                wizard.click(WIZARD_BUTTON)
            return self.host.poll() is not None

        picture = wizard.grab()
        wait_for("the wizard to start the launcher and end", started, 30, interval=0.5)
        self.save("wizard-finished", picture)
        check(self.host.returncode == 0, "wizard: the host ends with 0")
        wait_for("the launcher the wizard started", lambda: processes_running(self.install / "Launcher.exe"), 30)
        self.window = XWindow(self.display, launcher_run.WINDOW_TITLE)
        check(self.window.size == launcher_run.WINDOW_SIZE, "the launcher's window shows")

    def download(self):
        self.idle()
        self.window.click(launcher_run.MAIN_BUTTON)
        wait_for("the download click event",
                 lambda: self.tracked(launcher_run.CLICK_START_DOWNLOAD, '"download_type":"游戏下载"'), 15)
        self.ready()
        # The first launcher is the wizard's child, not ours: its close button ends it.
        pids = processes_running(self.install / "Launcher.exe")
        self.window.click(launcher_run.CLOSE_BUTTON)
        wait_for("the first launcher to end", lambda: not processes_running(self.install / "Launcher.exe"), 30)
        check(bool(pids), "the wizard's launcher ended by its close button")

    def update(self):
        # The screen mode the player picked in the game meanwhile: it must be started with it.
        self.settings_probe("write", launcher_run.ORGANISATION, launcher_run.WINDOW_TITLE,
                            "GameSettings/resolution", "1366*768")
        self.settings_probe("write", launcher_run.ORGANISATION, launcher_run.WINDOW_TITLE,
                            "GameSettings/fullscreen", "false")
        self.servers_command("release", "--game", str(self.game), "--version", "2")
        self.start_launcher()
        wait_for("the window's first frame", lambda: launcher_run.brightness(
            launcher_run.button_area(self.window.grab())) > 60, 30, 0.2)
        successes = len(self.tracked_success(launcher_run.UPDATE_RESULT))
        self.settle_and_save("update-offered")
        self.window.click(launcher_run.MAIN_BUTTON, times=2)
        wait_for("the end of the update",
                 lambda: len(self.tracked_success(launcher_run.UPDATE_RESULT)) > successes, 90)
        wait_for("the second release's stored version",
                 lambda: self.stored_setting("gameVersionId") == self.release2["hotVersionId"], 10)
        wrong = self.wrong_files(self.release2)
        check(not wrong, f"update: every file of the second release is installed ({wrong[:3]})")
        self.settle_and_save("updated")
        self.release = self.release2

    def uninstall(self):
        check(not processes_running(self.client / "MistharborTales.exe"), "the game has ended")
        played = self.client / "MistharborTales_Data" / "Cache"
        for i in range(PLAYED_FILES):
            folder = played / f"{i // 500:02d}"
            if i % 500 == 0:
                folder.mkdir(parents=True, exist_ok=True)
            (folder / f"chunk_{i:05d}.bin").write_bytes(b"x")
        environment = dict(self.environment)
        self.uninstaller = subprocess.Popen([str(self.install / "uninstall.exe")], cwd=self.install,
                                            env=environment, stdout=open(self.sandbox / "uninstall.out", "wb"),
                                            stderr=subprocess.STDOUT)
        self.window = uninstaller_run.uninstaller_window(self.display)
        self.settle_and_save("uninstaller")
        idle = self.window.grab()
        self.window.click(uninstaller_run.UNINSTALL_BUTTON)
        dialog = uninstaller_run.DIALOG
        wait_for("the confirmation", lambda: differs(crop(self.window.grab(), dialog), crop(idle, dialog)), 20)
        self.settle_and_save("uninstall-confirm")
        finished = len([r for r in json_lines(self.servers / "analytics.log")
                        if str(r.get("event")) == UNINSTALL_FINISH])
        self.window.click(uninstaller_run.DIALOG_CONFIRM)
        # Pictures while the files go, kept when the control bar shows the progress.
        bar = uninstaller_run.CONTROL_BAR
        progress = None
        while played.exists() and progress is None:
            image = self.window.grab()
            if played.exists() and differs(crop(image, bar), crop(idle, bar)):
                progress = image
        check(progress is not None, "uninstall: a picture of the progress while the game's files went")
        self.save("uninstall-progress", progress)
        wait_for("the uninstaller's finish event", lambda: len(
            [r for r in json_lines(self.servers / "analytics.log") if str(r.get("event")) == UNINSTALL_FINISH])
            > finished, 60)
        confirm = self.pictures["uninstall-confirm"]
        wait_for("the closing message", lambda: differs(crop(self.window.grab(), dialog), crop(confirm, dialog)), 20)
        self.settle_and_save("uninstall-finished")

        def ended():
            if self.uninstaller.poll() is None:
                self.window.click(uninstaller_run.DIALOG_CONFIRM_ALONE)
            return self.uninstaller.poll() is not None

        wait_for("the closing message to be confirmed", ended, 30, interval=0.5)
        check(self.uninstaller.returncode == 0, f"the uninstaller ends with 0 ({self.uninstaller.returncode})")
        wait_for("the installation folder to go", lambda: not self.root.exists(), 30)
        script = Path(os.environ["HOME"]) / "AppData/Local/Temp/temp.sh"
        wait_for("the clean-up script to delete itself", lambda: not script.exists(), 60)

    def only_sentinels_left(self):
        checked = self.fixture("check", str(self.root))
        problems = [line for line in checked.stdout.splitlines() if line.startswith(("leftover", "damaged"))]
        check(not problems, f"the installation is gone and the other programs' things are intact {problems[:5]}")
        after = self.snapshot()
        added, missing = sorted(after - self.before), sorted(self.before - after)
        check(not added and not missing,
              f"the machine holds what it held before the installation (added {added}, missing {missing})")

    def stop(self):
        for pid in processes_running(self.install / "Launcher.exe"):
            os.kill(pid, signal.SIGTERM)
        end_process(self.host)
        end_process(self.uninstaller)
        super().stop()


def main():
    # The uninstaller refuses while a launcher or a game of this name runs anywhere; other
    # tests start such programs.
    return run_steps(Lifecycle, [Lifecycle.prepare, Lifecycle.install_with_wizard, Lifecycle.download,
                                 Lifecycle.update, Lifecycle.repair, Lifecycle.start_game, Lifecycle.close,
                                 Lifecycle.uninstall, Lifecycle.only_sentinels_left],
                     ("host.out", "launcher.out", "uninstall.out", "xvfb.log"), own_processes=True)

if __name__ == "__main__":
    sys.exit(main())
