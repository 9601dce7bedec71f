#!/usr/bin/env python3
"""The real uninstaller's window removing an installation, against rm -rf of the same tree.

Lays out an installation (zu_uninstaller_fixture) with ENTRIES more entries of SIZE bytes in
folders of 500, copies the tree for rm -rf, and measures both on a warm page cache: rm -rf under
/usr/bin/time; the window on a private Xvfb display from the click on the confirmation to the
finish event at a local analytics server (wall), and the CPU the uninstaller's process spent
meanwhile (/proc/PID/stat, also by thread). Three rounds; prints each, then the best figures and
the two ratios.

Usage (in a sandbox, see run.sh): window_removal.py BIN_DIR ENTRIES SIZE
"""

import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

TOOLS = Path(__file__).resolve().parents[2] / "tools"
sys.path[:0] = [str(TOOLS / "testing"), str(TOOLS / "uninstaller_e2e")]
from e2e_window import Display, Failure, crop, differs, end_process, json_lines, own_process_table, wait_for  # noqa: E402
# The window's layout and how to find it, as the end-to-end run has them.
from uninstaller_e2e_test import (DIALOG, DIALOG_CONFIRM, DIALOG_CONFIRM_ALONE, SCREEN,  # noqa: E402
                                  UNINSTALL_BUTTON, UNINSTALL_FINISH, uninstaller_window)

TICKS = os.sysconf("SC_CLK_TCK")
ROUNDS = 3  # each figure is the best of its rounds


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def thread_cpu(pid):
    """CPU seconds of the process's threads by name (threads that ended are left out)."""
    threads = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            name = (task / "comm").read_text().strip()
            fields = (task / "stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        threads[name] = threads.get(name, 0) + (int(fields[11]) + int(fields[12])) / TICKS
    return threads


def lay_out(bin_dir, install, entries, size):
    subprocess.run([str(bin_dir / "zu_uninstaller_fixture"), "install", str(install),
                    str(bin_dir / "uninstall.exe")], check=True, capture_output=True)
    data = os.urandom(size)
    bulk = install / "Client" / "MistharborTales_Data" / "Bulk"
    files = entries - (entries + 500) // 501
    for i in range(files):
        folder = bulk / f"{i // 500:03d}"
        if i % 500 == 0:
            folder.mkdir(parents=True, exist_ok=True)
        (folder / f"asset_{i:05d}.bin").write_bytes(data)


def rm_rf(tree):
    subprocess.run(["sync"], check=True)
    raw = tree.parent / "rm.time"
    subprocess.run(["/usr/bin/time", "-f", "%e %U %S", "-o", str(raw), "rm", "-rf", str(tree)], check=True)
    wall, user, system = (float(v) for v in raw.read_text().split())
    return wall, user + system


def window_removal(bin_dir, sandbox, install):
    analytics_out = sandbox / "analytics.out"
    log = sandbox / "analytics.log"
    log.unlink(missing_ok=True)  # a log of an earlier round
    processes = []
    display = None
    try:
        with open(analytics_out, "w") as out:
            processes.append(subprocess.Popen([str(bin_dir / "zu_analytics_server"), "--port", "0", "--log",
                                               str(log)], stdout=out, stderr=subprocess.STDOUT))
        port = wait_for("the analytics server", lambda: next(
            (line.split("port=")[1].split()[0] for line in analytics_out.read_text().splitlines()
             if "port=" in line), None), 10)
        display = Display(sandbox / "xvfb.log", SCREEN)
        environment = dict(os.environ, DISPLAY=display.name, QT_QPA_PLATFORM="xcb",
                           ZU_ANALYTICS_URL_OVERRIDE=f"http://127.0.0.1:{port}")
        environment.pop("QT_QUICK_BACKEND", None)
        with open(sandbox / "uninstaller.out", "wb") as out:
            uninstaller = subprocess.Popen([str(install / "Launcher" / "uninstall.exe")], cwd=install / "Launcher",
                                           env=environment, stdout=out, stderr=subprocess.STDOUT)
        processes.append(uninstaller)
        window = uninstaller_window(display)
        idle = crop(window.grab(), DIALOG)
        for attempt in range(3):  # a click that a busy window missed is repeated
            window.click(UNINSTALL_BUTTON)
            try:
                wait_for("the confirmation", lambda: differs(crop(window.grab(), DIALOG), idle), 10, 0.2)
                break
            except Failure:
                if attempt == 2:
                    window.grab().save(sandbox / "no-confirmation.png")
                    raise
        time.sleep(1.0)  # the dialog's animation ends
        subprocess.run(["sync"], check=True)
        cpu_before = cpu_seconds(uninstaller.pid)
        threads_before = thread_cpu(uninstaller.pid)
        start = time.monotonic()
        window.click(DIALOG_CONFIRM)
        wait_for("the finish event", lambda: any(str(r.get("event")) == UNINSTALL_FINISH for r in json_lines(log)),
                 600, 0.01)
        wall = time.monotonic() - start
        cpu = cpu_seconds(uninstaller.pid) - cpu_before
        threads = thread_cpu(uninstaller.pid)
        spent = {name: seconds - threads_before.get(name, 0) for name, seconds in threads.items()}
        print("cpu by thread: " + ", ".join(f"{name} {seconds:.2f} s" for name, seconds in
                                            sorted(spent.items(), key=lambda item: -item[1]) if seconds > 0),
              flush=True)
        if (install / "Client").exists():
            raise Failure("the window finished with files left")
        time.sleep(1.0)
        window.click(DIALOG_CONFIRM_ALONE)
        uninstaller.wait(30)
        return wall, cpu
    finally:
        for process in reversed(processes):
            end_process(process)
        if display:
            display.close()


def main():
    # Other programs named like the game (other tests' stand-ins) would make the window refuse.
    rerun = own_process_table()
    if rerun is not None:
        return rerun
    bin_dir, entries, size = Path(sys.argv[1]).resolve(), int(sys.argv[2]), int(sys.argv[3])
    sandbox = Path(os.environ["ZU_SANDBOX_DIR"])
    install = sandbox / "games" / "MistharborTales"
    copy = sandbox / "copy" / "MistharborTales"
    rm_best, ours_best = [float("inf")] * 2, [float("inf")] * 2
    for _ in range(ROUNDS):
        lay_out(bin_dir, install, entries, size)
        shutil.copytree(install, copy, symlinks=True)
        count = sum(len(dirs) + len(files) for _, dirs, files in os.walk(install))
        print(f"{count} entries below the installation root", flush=True)
        rm = rm_rf(copy)
        ours = window_removal(bin_dir, sandbox, install)
        print(f"rm -rf: wall {rm[0]:.2f} s, cpu {rm[1]:.2f} s; window: wall {ours[0]:.2f} s, cpu {ours[1]:.2f} s",
              flush=True)
        rm_best = [min(a, b) for a, b in zip(rm_best, rm)]
        ours_best = [min(a, b) for a, b in zip(ours_best, ours)]
        # The clean-up script takes the root once the uninstaller has ended.
        wait_for("the clean-up script", lambda: not install.exists(), 60)
    print(f"best of {ROUNDS}: rm -rf wall {rm_best[0]:.2f} s, cpu {rm_best[1]:.2f} s; "
          f"window wall {ours_best[0]:.2f} s, cpu {ours_best[1]:.2f} s")
    print(f"ratio wall {ours_best[0] / rm_best[0]:.2f} (target <= 1.3), "
          f"cpu {ours_best[1] / max(rm_best[1], 0.01):.2f} (target <= 3)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
