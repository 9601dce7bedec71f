#!/usr/bin/env python3
"""Installer to uninstaller: what an installation registers is what the uninstaller removes.

Packs a setup with the real launcher and uninstaller, installs it into the sandbox through the
install facade, checks the uninstall entry and the shortcuts, then starts the installed
Launcher/uninstall.exe on a private X display, confirms the removal like a player and checks
that the installation folder, the uninstall entry and the shortcuts are gone.

Usage (through sandbox-run.sh):
  installer_uninstall_test.py --source DIR --bin DIR --shots DIR
"""

import argparse
import os
import subprocess
import sys
from pathlib import Path

SCREEN = (1600, 900)
WINDOW_TITLE = "卸载"
WINDOW_SIZE = (1280, 730)
# From the uninstaller's layout: the uninstall button at the bottom right of its 156 px bar, and
# the confirmation dialog's two buttons, or its single one, 48 px above the dialog's bottom.
UNINSTALL_BUTTON = (1280 - 128 - 200, 730 - 156 + 50, 200, 56)
DIALOG = (381, 205, 519, 320)
DIALOG_CONFIRM = (DIALOG[0] + (519 - 366) // 2, DIALOG[1] + 320 - 48 - 44, 140, 44)
DIALOG_CONFIRM_ALONE = (DIALOG[0] + (519 - 140) // 2, DIALOG[1] + 320 - 48 - 44, 140, 44)
APP_NAME = "雾港传说"


def main():
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "testing"))
    from e2e_window import own_process_table  # noqa: E402

    # The uninstaller refuses while a launcher of this game runs anywhere on the machine;
    # other tests start such launchers.
    rerun = own_process_table()
    if rerun is not None:
        return rerun
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--shots", required=True)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.source, "tools", "testing"))
    from e2e_window import Display, XWindow, brightness, check, end_process, wait_for  # noqa: E402

    bin_dir = Path(args.bin)
    sandbox = Path(os.environ["ZU_SANDBOX_DIR"])
    desktop, programs = sandbox / "Desktop", sandbox / "Programs"
    os.environ.update(ZU_DESKTOP_DIR=str(desktop), ZU_PROGRAMS_DIR=str(programs))
    if not (bin_dir / "uninstall.exe").exists():
        print("uninstall.exe is not built: nothing to check")
        print("0 passed, 0 failed, 1 skipped")
        return 0

    client = sandbox / "client"
    (client / "MistharborTales_Data").mkdir(parents=True)
    (client / "MistharborTales.exe").write_bytes(b"game")
    host = subprocess.run(
        [sys.executable, os.path.join(args.source, "tools", "installer_host", "pack_setup.py"),
         "--out", str(sandbox / "setup"), "--host", str(bin_dir / "VyGameSetup.exe"),
         "--plugin", str(bin_dir / "VyInstallPlugin.dll"), "--tracking-id", "Xy12Qr34Zw56",
         "--channel-id", "8", "--cochannel-id", "9", "--launcher-file", str(bin_dir / "Launcher.exe"),
         "--uninstaller", str(bin_dir / "uninstall.exe"), "--client-dir", str(client)],
        capture_output=True, text=True, check=True).stdout.strip()
    install = sandbox / "games" / "MistharborTales"
    driver = str(bin_dir / "installer_install_driver")
    run = subprocess.run([driver, host, str(install)], capture_output=True, text=True, timeout=120)
    check(run.returncode == 0 and run.stdout.strip().endswith("finished"), f"the installation finishes: {run.stdout}")

    links = [install / f"{APP_NAME}.lnk", desktop / f"{APP_NAME}.lnk", programs / APP_NAME / f"{APP_NAME}.lnk",
             programs / APP_NAME / "卸载.lnk"]
    check(all(link.exists() for link in links), "the four shortcuts exist")
    installed = subprocess.run([driver, "--installed"], capture_output=True, text=True, check=True).stdout.strip()
    check(installed == f"installed 1.2.1 {install}", f"the uninstall entry describes the installation: {installed}")

    display = Display(sandbox / "xvfb.log", SCREEN)
    environment = dict(os.environ, DISPLAY=display.name, QT_QPA_PLATFORM="xcb")
    process = None
    try:
        output = open(sandbox / "uninstall.out", "wb")
        process = subprocess.Popen([str(install / "Launcher" / "uninstall.exe")], cwd=install / "Launcher",
                                   env=environment, stdout=output, stderr=subprocess.STDOUT)
        window = XWindow(display, WINDOW_TITLE)
        centre = ((SCREEN[0] - WINDOW_SIZE[0]) // 2, (SCREEN[1] - WINDOW_SIZE[1]) // 2)
        wait_for("the centred window", lambda: window.geometry()[0] == centre, 30)
        window.update_geometry()
        wait_for("the window's first picture", lambda: brightness(window.grab()) > 10, 30)
        shots = Path(args.shots)
        shots.mkdir(parents=True, exist_ok=True)
        window.grab().save(shots / "installer_then_uninstaller.png")

        # The picture before the click: the confirmation may already show when the click returns.
        before = window.grab()
        window.click(UNINSTALL_BUTTON)
        wait_for("the confirmation", lambda: window.grab().tobytes() != before.tobytes(), 60)
        window.grab().save(shots / "installer_then_uninstaller_confirm.png")
        window.click(DIALOG_CONFIRM)
        wait_for("the game's files to go", lambda: not (install / "Client").exists(), 60)

        # The closing message follows the removal; its one button ends the program. Pressed until
        # the program has ended, since the message shows a moment after the files are gone.
        def confirmed():
            window.click(DIALOG_CONFIRM_ALONE)
            return process.poll() is not None

        wait_for("the closing message to be confirmed", confirmed, 30, interval=0.5)
        code = process.wait(timeout=30)
        check(code == 0, f"the uninstaller ends with 0, got {code}")
    finally:
        if process and process.poll() is None:
            end_process(process)
        display.close()

    wait_for("the installation folder to go", lambda: not install.exists(), 30)
    check(not any(link.exists() for link in links[1:]), "the desktop and Programs-menu shortcuts are gone")
    check(not (programs / APP_NAME).exists(), "the Programs-menu folder is gone")
    installed = subprocess.run([driver, "--installed"], capture_output=True, text=True, check=True).stdout.strip()
    check(installed == "not installed", f"the uninstall entry is gone: {installed}")
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
