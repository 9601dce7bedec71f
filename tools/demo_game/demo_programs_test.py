#!/usr/bin/env python3
"""How the demo runs its programs (demo_programs.sh), with stand-in programs: the wizard's step
waits for the launcher the wizard started and ends soon after it; an uninstaller that removes its
own folder leaves the demo's shell working; what the programs print goes to their log, not the
terminal.

Usage (through sandbox-run.sh): demo_programs_test.py --source DIR
"""

import argparse
import os
import shlex
import shutil
import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path

ARGS = None
# What the launcher prints on its console besides its log lines.
NOISE = 'add record:{"event":"501475","properties":{"device_model":"demo machine"}}'


def helper():
    return str(ARGS.source / "tools/demo_game/demo_programs.sh")


def in_demo_shell(script, *arguments, **options):
    """Runs `script` in bash with the demo's helpers loaded; DISPLAY is set, so programs run
    directly rather than under Xvfb."""
    environment = dict(os.environ, DISPLAY=":demo-test")
    return subprocess.Popen(["bash", "-c", 'set -euo pipefail; source "$0"; ' + script, helper(), *arguments],
                            env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            **options)


def executable(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    path.chmod(0o755)
    return path


class DemoProgramsTest(unittest.TestCase):
    def setUp(self):
        self.sandbox = Path(os.environ["ZU_SANDBOX_DIR"]) / self.id().rsplit(".", 1)[-1]
        self.sandbox.mkdir()
        self.started = []

    def tearDown(self):
        for pid in self.started:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def pids_of(self, program):
        with in_demo_shell('program_pids "$1"', str(program)) as run:
            out, err = run.communicate(timeout=30)
        self.assertEqual(run.returncode, 0, err)
        return sorted(int(pid) for pid in out.split())

    def wait_for_pids(self, program):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            pids = self.pids_of(program)
            if pids:
                return pids
            time.sleep(0.05)
        self.fail(f"{program} never ran")

    def test_wizard_step_waits_for_the_launcher_and_ends_soon_after_it(self):
        # Glob characters in the folder must not widen the match; a program of the same name
        # elsewhere is not the launcher.
        launcher = self.sandbox / "install [1]*" / "Launcher" / "Launcher.exe"
        namesake = self.sandbox / "other" / "Launcher.exe"
        for program in (launcher, namesake):
            program.parent.mkdir(parents=True)
            shutil.copy("/bin/sleep", program)
        other = subprocess.Popen([str(namesake), "60"])
        self.addCleanup(other.wait)
        self.addCleanup(other.kill)
        # The setup host starts the launcher detached and ends at once.
        host = executable(self.sandbox / "setup" / "Setup.exe",
                          f'#!/bin/sh\necho "setup host output"\nsetsid -f {shlex.quote(str(launcher))} 60 '
                          '< /dev/null > /dev/null 2>&1\n')
        log = self.sandbox / "logs" / "wizard.out"
        step = in_demo_shell('demo_wizard "$1" "$2" "$3" "$4" && echo "step ended"',
                             str(log), str(host.parent), str(host), str(launcher))
        pids = self.wait_for_pids(launcher)
        self.started += pids
        self.assertEqual(len(pids), 1)
        self.assertNotIn(other.pid, pids)
        time.sleep(0.5)
        self.assertIsNone(step.poll(), "the step waits while the launcher runs")
        os.kill(pids[0], signal.SIGTERM)
        ended = time.monotonic()
        out, err = step.communicate(timeout=30)
        took = time.monotonic() - ended
        self.assertEqual(step.returncode, 0, err)
        self.assertLess(took, 2.0, "the step ends within 2 s of the launcher")
        self.assertIn("step ended", out)
        self.assertNotIn("setup host output", out)
        self.assertIn("setup host output", log.read_text())

    def test_uninstaller_removing_its_folder_leaves_the_shell_working(self):
        install = self.sandbox / "install" / "MistharborTales"
        # Like the real one, it prints its analytics trace and its folder goes with it.
        uninstaller = executable(install / "Launcher" / "uninstall.exe",
                                 f"#!/bin/sh\necho '{NOISE}'\nrm -rf -- '{install}'\n")
        log = self.sandbox / "logs" / "uninstaller.out"
        # Even started in its own folder, the step leaves the shell where it was.
        step = in_demo_shell('cd "$1"; demo_program "$2" "$3" "$4"; bash -c "echo after"; pwd',
                             str(self.sandbox), str(log), str(uninstaller.parent), str(uninstaller))
        out, err = step.communicate(timeout=30)
        self.assertEqual(step.returncode, 0, err)
        self.assertFalse(install.exists())
        self.assertEqual(err, "", "no complaint about a removed working folder")
        self.assertEqual(out.splitlines(), [f"its output: {log}", "after", str(self.sandbox)])
        self.assertEqual(log.read_text().splitlines(), [NOISE])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", type=Path, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
