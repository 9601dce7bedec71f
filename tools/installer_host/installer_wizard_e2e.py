#!/usr/bin/env python3
"""The player's path from the setup to the launcher, under Xvfb.

Packs a setup (the host named with a tracking id and carrying channel data, the plug-in, 7-Zip,
data/data.zip with the launcher, the 7-Zip its unpacker runs and the uninstaller), starts the host, ticks the agreement in the
wizard, presses "立即安装", waits for the end of the installation and presses "启动游戏" like a
player. The launcher the wizard starts must report the host's channel values in its analytics
start record, and the installation must hold the tracking id beside it. Pictures of the wizard's
states go to the end-to-end screenshots.

Usage (through sandbox-run.sh):
  installer_wizard_e2e.py --source DIR --bin DIR --shots DIR
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
from pathlib import Path

WINDOW_TITLE = "雾港传说"
SCREEN = (1600, 900)
# Places inside the 1280 x 730 wizard: (x, y, width, height).
AGREE_BOX = (154, 591, 20, 20)
MAIN_BUTTON = (539, 640, 200, 56)  # "立即安装", then "启动游戏" in the same place


def main():
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "testing"))
    from e2e_window import own_process_table  # noqa: E402

    # The wizard's running check looks for a launcher of this game anywhere on the machine, and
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
    from e2e_window import (Display, Failure, XWindow, check, end_process, json_lines,  # noqa: E402
                            processes_running, report_failure, wait_for)

    bin_dir = Path(args.bin)
    sandbox = Path(os.environ["ZU_SANDBOX_DIR"])
    shots = Path(args.shots) / "installer"
    shots.mkdir(parents=True, exist_ok=True)

    server = subprocess.Popen([str(bin_dir / "zu_analytics_server"), "--port", "0", "--control-port", "0",
                               "--log", str(sandbox / "records.jsonl")],
                              stdout=open(sandbox / "server.out", "w"), stderr=subprocess.STDOUT)
    display = None
    host = None
    launcher = Path()
    try:
        port = wait_for("the analytics server", lambda: next(
            (line.split()[1].split("=")[1] for line in (sandbox / "server.out").read_text().splitlines()
             if line.startswith("zu_analytics_server port=")), None), 10)

        client = sandbox / "client"
        (client / "MistharborTales_Data" / "Plugins" / "x86_64").mkdir(parents=True)
        (client / "MistharborTales.exe").write_text("game")
        setup_host = subprocess.run(
            [sys.executable, os.path.join(args.source, "tools", "installer_host", "pack_setup.py"),
             "--out", str(sandbox / "setup"), "--host", str(bin_dir / "VyGameSetup.exe"),
             "--plugin", str(bin_dir / "VyInstallPlugin.dll"), "--tracking-id", "Xy12Qr34Zw56",
             "--channel-id", "8", "--cochannel-id", "9", "--launcher-file", str(bin_dir / "Launcher.exe"),
             "--uninstaller", str(bin_dir / "uninstall.exe"), "--client-dir", str(client),
             "--add", f"{shutil.which('7zz')}=Launcher/7z.exe"],
            capture_output=True, text=True, check=True).stdout.strip()

        display = Display(sandbox / "xvfb.log", SCREEN)
        install = sandbox / "Program Files" / "MistharborTales"
        launcher = install / "Launcher" / "Launcher.exe"
        environment = dict(os.environ, DISPLAY=display.name, QT_QPA_PLATFORM="xcb",
                           ProgramW6432=str(sandbox / "Program Files"),
                           ZU_ANALYTICS_URL_OVERRIDE=f"http://127.0.0.1:{port}",
                           ZU_DESKTOP_DIR=str(sandbox / "Desktop"), ZU_PROGRAMS_DIR=str(sandbox / "Programs"))
        host = subprocess.Popen([setup_host], env=environment, cwd=str(sandbox),
                                stdout=open(sandbox / "host.out", "w"), stderr=subprocess.STDOUT)
        window = XWindow(display, WINDOW_TITLE, timeout=60)

        def drawn():
            image = window.grab()
            return image if len(image.getcolors(1 << 20) or []) > 1 else None

        choosing = wait_for("the wizard's first frame", drawn, 60)
        choosing.save(shots / "e2e_wizard_choosing.png")

        window.press_until_changed(AGREE_BOX, "the agreement ticked")
        window.grab().save(shots / "e2e_wizard_ticked.png")
        window.press_until_changed(MAIN_BUTTON, "the installation started")
        wait_for("the installation's last file", lambda: (install / "Launcher" / "tid.dat").is_file(), 120)
        check(launcher.is_file(), "the launcher is installed")
        check((install / "Launcher" / "uninstall.exe").is_file() and (install / "Launcher" / "7z.exe").is_file(),
              "the uninstaller and 7-Zip beside it")
        check((install / "Launcher" / "tid.dat").read_text() == "Xy12Qr34Zw56", "the launcher holds the tracking id")
        check((install / "Client" / "MistharborTales_Data" / "Plugins" / "x86_64" / "tid.dat").read_text()
              == "Xy12Qr34Zw56", "the game holds it too")

        # "启动游戏" is enabled once the wizard has the finish message: press until the wizard ends.
        def started():
            if host.poll() is None:
                window.click(MAIN_BUTTON)
            return host.poll() is not None

        picture = window.grab()
        wait_for("the wizard to start the launcher and end", started, 30, interval=0.5)
        picture.save(shots / "e2e_wizard_finished.png")
        check(host.returncode == 0, f"the host ends with ShowInstall's 0 ({host.returncode})")
        wait_for("the launcher to run", lambda: processes_running(launcher), 30)

        def start_record():
            records = [r for r in json_lines(sandbox / "records.jsonl") if r.get("event") == "501476"]
            return records[0]["properties"] if records else None

        start = wait_for("the launcher's start record", start_record, 60)
        check((start["platformIdSecond"], start["cochannelId"]) == ("8", "9"),
              f"it carries the host's channel values ({start})")
        installer_events = [r["event"] for r in json_lines(sandbox / "records.jsonl")]
        check("501480" in installer_events and "501479" in installer_events,
              f"the wizard's two events reached the server ({installer_events})")
        print("1 passed, 0 failed")
        return 0
    except (Failure, subprocess.CalledProcessError) as error:
        report_failure(error, sandbox, ["host.out", "server.out"])
        return 1
    finally:
        for pid in processes_running(launcher) if launcher != Path() else []:
            os.kill(pid, signal.SIGTERM)
        end_process(host)
        end_process(server)
        if display:
            display.close()


if __name__ == "__main__":
    sys.exit(main())
