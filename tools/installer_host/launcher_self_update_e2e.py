#!/usr/bin/env python3
"""The launcher's forced self-update under Xvfb, from one launcher to the next.

The setup's wizard installs launcher A (version 1.2.1.0). The update server then names a newer
launcher B (1.3.0.0, the same program with its version information raised) as a forced update,
whose address on the file host serves B's setup as one self-extracting file. A shows the forced
update, downloads the file, starts it with "-override" and ends; the setup unpacks into a
private temporary folder and its wizard, without a question, installs B over A into the same
folder. Pressing "启动游戏" starts B. Afterwards the running launcher is B, by its version
information and its bytes, the update is not offered again, and the setup's temporary folder
is gone. Pictures of each state go to the end-to-end screenshots.

Usage (through sandbox-run.sh):
  launcher_self_update_e2e.py --source DIR --bin DIR --client EXE --shots DIR
"""

import json
import os
import signal
import struct
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "testing"))
sys.path.insert(0, str(HERE.parent / "launcher_e2e"))
sys.path.insert(0, str(HERE.parent / "lifecycle_e2e"))
from e2e_window import Failure, XWindow, check, processes_running, run_steps, wait_for  # noqa: E402
import launcher_e2e_test as launcher_run  # noqa: E402
import lifecycle_e2e_test as lifecycle_run  # noqa: E402

VERSION_A = "1.2.1.0"
VERSION_B = "1.3.0.0"
SETUP_NAME = "MistharborTales_Setup_1.3.0.exe"
VERSION_SECTION = b".rsrc_version"
FIXED_INFO_SIGNATURE = struct.pack("<I", 0xFEEF04BD)


def version_section(data):
    """Returns (offset, size) of the ELF section that carries the version resource."""
    header_offset = int.from_bytes(data[0x28:0x30], "little")
    entry_size, count, names_index = struct.unpack_from("<HHH", data, 0x3A)

    def section(index):  # name, type, flags, address, offset, size
        return struct.unpack_from("<IIQQQQ", data, header_offset + index * entry_size)

    names = section(names_index)[4]
    for index in range(count):
        name, _, _, _, offset, size = section(index)
        start = names + name
        if data[start:data.index(b"\0", start)] == VERSION_SECTION:
            return offset, size
    raise Failure("the program has no version information")


def file_version(data):
    """The file version of the fixed part of a program's version resource: "1.2.3.4"."""
    offset, size = version_section(data)
    at = data.index(FIXED_INFO_SIGNATURE, offset, offset + size)
    high, low = struct.unpack_from("<II", data, at + 8)
    return f"{high >> 16}.{high & 0xFFFF}.{low >> 16}.{low & 0xFFFF}"


def with_version(data, old, new):
    """The program with its file and product version raised from `old` to `new` (as long)."""
    data = bytearray(data)
    offset, size = version_section(data)
    section = bytes(data[offset:offset + size])
    at = section.index(FIXED_INFO_SIGNATURE)
    parts = [int(part) for part in new.split(".")]
    words = struct.pack("<II", parts[0] << 16 | parts[1], parts[2] << 16 | parts[3])
    section = section[:at + 8] + words + words + section[at + 24:]
    section = section.replace(old.encode("utf-16-le"), new.encode("utf-16-le"))
    data[offset:offset + size] = section
    return bytes(data)


def processes_below(folder):
    """Pids of the processes whose program lies below `folder`."""
    pids = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if os.readlink(entry / "exe").startswith(f"{folder}/"):
                    pids.append(int(entry.name))
            except OSError:
                pass
    return pids


class SelfUpdate(lifecycle_run.Lifecycle):
    def __init__(self, args):
        super().__init__(args)
        self.shots = Path(args.shots) / "self-update"
        self.temp_root = Path(os.environ["TMPDIR"])

    def prepare(self):
        # The lifecycle's setup of launcher A, its servers and display, then B beside them.
        super().prepare()
        launcher_a = (self.args.bin / "Launcher.exe").read_bytes()
        check(file_version(launcher_a) == VERSION_A, f"launcher A is {VERSION_A}")
        self.launcher_b = self.sandbox / "next" / "Launcher.exe"
        self.launcher_b.parent.mkdir()
        self.launcher_b.write_bytes(with_version(launcher_a, VERSION_A, VERSION_B))
        self.launcher_b.chmod(0o755)
        check(file_version(self.launcher_b.read_bytes()) == VERSION_B, f"launcher B is {VERSION_B}")
        # B's setup in one file, where the update server's address points.
        self.setup_file = self.game / "host" / "launcher" / SETUP_NAME
        subprocess.run(
            [sys.executable, str(HERE / "pack_setup.py"), "--out", str(self.sandbox / "setup-next"),
             "--host", str(self.args.bin / "VyGameSetup.exe"), "--plugin", str(self.args.bin / "VyInstallPlugin.dll"),
             "--tracking-id", self.tracking_id, "--channel-id", self.channel[0], "--cochannel-id", self.channel[1],
             "--launcher-file", str(self.launcher_b), "--uninstaller", str(self.args.bin / "uninstall.exe"),
             "--single-file", str(self.setup_file)], capture_output=True, text=True, check=True)
        file_host = (self.servers / "filehost.urls").read_text().split()[0].rstrip("/")
        self.offer_launcher(force=True, url=f"{file_host}/launcher/{SETUP_NAME}")

    def offer_launcher(self, force, url=""):
        """What the update server answers a launcher asking for a newer one."""
        manifest = self.servers / "manifests" / "version_manifest_2.json"
        manifest.write_text(json.dumps({"code": 0, "msg": "success", "data": {
            "version": "1.3.0", "pkgForceUpdate": force, "appUrl": url}}), encoding="utf-8")

    def launcher_a_updates_itself(self):
        self.launcher_a = processes_running(self.install / "Launcher.exe")
        check(len(self.launcher_a) == 1, "launcher A runs")
        wait_for("the forced update's page", lambda: self.tracked(launcher_run.LAUNCHER_UPDATE_PAGE_SHOW), 30)
        self.settle_and_save("forced-update")
        self.window.click(launcher_run.DIALOG_ONLY_BUTTON)
        saved = self.temp / SETUP_NAME
        wait_for("the launcher download's result",
                 lambda: self.tracked(launcher_run.DOWNLOAD_LAUNCHER_RESULT, '"result":1'), 60)
        check(saved.read_bytes() == self.setup_file.read_bytes(), "A saved B's setup as the server has it")
        # From now on the server knows the installed launcher as the newest.
        self.offer_launcher(force=False)
        self.settle_and_save("restart-offered")
        self.window.click(launcher_run.DIALOG_ONLY_BUTTON)
        wait_for("launcher A to end", lambda: not processes_running(self.install / "Launcher.exe"), 30)

    def wizard_installs_b(self):
        wizard = XWindow(self.display, launcher_run.WINDOW_TITLE, timeout=60)
        self.save("override-wizard", wait_for("the wizard's first frame", lambda: (
            lambda image: image if len(image.getcolors(1 << 20) or []) > 1 else None)(wizard.grab()), 60))
        hosts = processes_below(self.temp_root)
        check(bool(hosts), "the setup runs from a folder of the temporary folder")
        arguments = Path(f"/proc/{hosts[0]}/cmdline").read_bytes().split(b"\0")[1:-1]
        check(arguments == [b"-override"], f"the setup was started with -override alone ({arguments})")
        launcher = self.install / "Launcher.exe"
        wait_for("B's files in place", lambda: launcher.read_bytes() == self.launcher_b.read_bytes(), 120, 0.2)

        # No question was asked; "启动游戏" is enabled once the wizard has the finish message.
        def ended():
            if str(wizard.id) in wizard.xdotool("search", "--name", launcher_run.WINDOW_TITLE, check=False).split():
                picture = wizard.grab()
                wizard.click(lifecycle_run.WIZARD_BUTTON)
                self.last_wizard_picture = picture
                return False
            return True

        wait_for("the wizard to start the new launcher and end", ended, 60, interval=0.5)
        self.save("override-finished", self.last_wizard_picture)

    def launcher_b_runs(self):
        running = wait_for("the new launcher", lambda: processes_running(self.install / "Launcher.exe"), 30)
        check(not set(running) & set(self.launcher_a), "a new launcher process runs")
        image = Path(f"/proc/{running[0]}/exe").read_bytes()
        check(file_version(image) == VERSION_B, f"the running launcher is {VERSION_B} ({file_version(image)})")
        check(image == self.launcher_b.read_bytes(), "its program is B's, byte for byte")
        self.window = XWindow(self.display, launcher_run.WINDOW_TITLE)
        # Only a launcher that is not told to update itself goes on to the game's version check.
        wait_for("the new launcher's game version check", lambda: [
            r for r in self.update_requests("version/manifest") if ["projectType", "3"] in r.get("query", [])], 30)
        check(len(self.tracked(launcher_run.LAUNCHER_UPDATE_PAGE_SHOW)) <= 1, "the update is not offered again")
        wait_for("the window's first frame", lambda: launcher_run.brightness(
            launcher_run.button_area(self.window.grab())) > 60, 30, 0.2)
        self.settle_and_save("new-launcher")
        wait_for("the setup's temporary folder to go", lambda: not list(self.temp_root.glob("setup.*")), 30)

    def stop(self):
        for pid in processes_below(self.temp_root):
            os.kill(pid, signal.SIGTERM)
        super().stop()


def main():
    # The wizard waits while a launcher or a game of this name runs anywhere; other tests start
    # such programs.
    return run_steps(SelfUpdate, [SelfUpdate.prepare, SelfUpdate.install_with_wizard,
                                  SelfUpdate.launcher_a_updates_itself, SelfUpdate.wizard_installs_b,
                                  SelfUpdate.launcher_b_runs],
                     ("host.out", "xvfb.log"), own_processes=True)

if __name__ == "__main__":
    sys.exit(main())
