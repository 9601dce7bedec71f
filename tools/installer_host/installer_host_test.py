#!/usr/bin/env python3
"""The installer host with the real plug-in under Xvfb.

Packs a setup folder with pack_setup.py, checks that the plug-in exports ShowInstall alone and is
never unloaded, starts the host on a private X display, saves a picture of the install wizard the
plug-in shows, closes it with its button like a user and checks the host's exit code and the
plug-in's log file: one file for the host's process, at the place below the parent of the
temporary folder, with only warning and error lines in the log's text layout (the host carries a
block whose length field lies, which the plug-in warns about).

Usage (through sandbox-run.sh):
  installer_host_test.py --source DIR --bin DIR --shots DIR
"""

import argparse
import os
import re
import struct
import subprocess
import sys
from pathlib import Path

WINDOW_TITLE = "雾港传说"
# The wizard's close button: (x, y, width, height) inside the 1280 x 730 window.
CLOSE_BUTTON = (1216, 16, 44, 44)
SCREEN = (1600, 900)
LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (WARN |ERROR) \[\d+\] \[[^\]@]+@\d+\] .*$")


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
    from e2e_window import Display, XWindow, check, end_process, wait_for  # noqa: E402

    bin_dir = Path(args.bin)
    sandbox = Path(os.environ["ZU_SANDBOX_DIR"])
    plugin = bin_dir / "VyInstallPlugin.dll"

    exported = subprocess.run(["nm", "-D", "--defined-only", str(plugin)], capture_output=True, text=True,
                              check=True).stdout.split()
    check([word for word in exported if not re.fullmatch(r"[0-9a-f]+|[A-Za-z]", word)] == ["ShowInstall"],
          f"the plug-in exports ShowInstall alone: {exported}")
    # Its threads outlive any unload request of the host: the library must stay mapped.
    dynamic = subprocess.run(["readelf", "-d", str(plugin)], capture_output=True, text=True, check=True).stdout
    check(re.search(r"\(FLAGS_1\).*\bNODELETE\b", dynamic) is not None,
          "the plug-in is never unloaded (NODELETE)")

    setup = sandbox / "setup"
    host = subprocess.run(
        [sys.executable, os.path.join(args.source, "tools", "installer_host", "pack_setup.py"),
         "--out", str(setup), "--host", str(bin_dir / "VyGameSetup.exe"), "--plugin", str(plugin),
         "--tracking-id", "Xy12Qr34Zw56", "--channel-id", "8", "--cochannel-id", "9"],
        capture_output=True, text=True, check=True).stdout.strip()
    check(Path(host).name == "MistharborTales_Setup_ua-Xy12Qr34Zw56.exe", f"host named with the id: {host}")
    for part in ("VyInstallPlugin.dll", "7z.exe", "data/data.zip"):
        check((setup / part).is_file(), f"setup folder holds {part}")
    # A second block whose length field lies: the plug-in warns about it at start-up.
    with open(host, "ab") as f:
        f.write(b"CHNLOVLY" + struct.pack("<I", 0x100001))

    display = Display(sandbox / "xvfb.log", SCREEN)
    environment = dict(os.environ, DISPLAY=display.name, QT_QPA_PLATFORM="xcb")
    process = None
    try:
        process = subprocess.Popen([host], env=environment, cwd=str(sandbox))
        window = XWindow(display, WINDOW_TITLE, timeout=60)
        # The first frame is drawn after the window maps: wait until it shows more than one colour.
        def drawn():
            image = window.grab()
            return image if len(image.getcolors(1 << 20) or []) > 1 else None

        picture = wait_for("the window's first frame", drawn, 60)
        shots = Path(args.shots)
        shots.mkdir(parents=True, exist_ok=True)
        picture.save(shots / "installer_host_wizard.png")
        print(f"screenshot: {shots / 'installer_host_wizard.png'}", flush=True)

        window.click(CLOSE_BUTTON)
        code = process.wait(timeout=30)
        check(code == 0, f"the host exits with ShowInstall's 0, got {code}")
    finally:
        if process and process.poll() is None:
            end_process(process)
        display.close()

    local = Path(os.environ["HOME"]) / "AppData" / "Local"
    log_file = local / "VyGame" / "VyInstallPlugin" / "logs" / f"VyInstallPlugin_{process.pid}.log"
    check(log_file.is_file(), f"the plug-in's log at {log_file}")
    logs = list((local / "VyGame" / "VyInstallPlugin" / "logs").iterdir())
    check(logs == [log_file], f"one log file for the one host process: {logs}")
    lines = log_file.read_text(encoding="utf-8").splitlines()
    for line in lines:
        check(LOG_LINE.match(line) is not None, f"a warning or error line in the text layout: {line!r}")
    check(any(" WARN  [" in line and "[zu::ChannelOverlayReader::ReadTailAndParseLength@" in line
              and line.endswith("invalid or excessive data length=1048577") for line in lines),
          f"the overlay warning is in the log: {lines}")
    check(not any("channelParam" in line for line in lines), "info lines stay out of the log")
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
