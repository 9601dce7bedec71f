#!/usr/bin/env python3
"""The one-file setup that pack_setup.py --single-file writes, run with a recording host.

The host records its arguments, its folder's content and mode, and its working folder, then
ends with a chosen status or waits for a signal. Checked: arguments arrive whole and in order,
the host runs in a private temporary folder beside the plug-in and data, the caller's working
folder stays, the exit status comes back, the folder is gone afterwards; a damaged file fails
with a message and leaves nothing; a signal for the setup reaches the host and the folder goes.

Usage (through sandbox-run.sh):
  single_file_setup_test.py --source DIR
"""

import argparse
import os
import signal
import stat
import subprocess
import sys
from pathlib import Path

HOST = """#!/bin/sh
record="$SETUP_TEST_RECORD"
# Armed before the record tells the test it may signal.
[ "$SETUP_TEST_MODE" = wait ] && trap 'echo term >> "$record"; exit 5' TERM
printf '%s\\000' "$@" > "$record.args"
{
  printf 'folder:%s\\n' "${0%/*}"
  printf 'cwd:%s\\n' "$PWD"
  { ls "${0%/*}"; ls "${0%/*}/data"; } | sed 's/^/entry:/'
} > "$record.part"
mv "$record.part" "$record"
if [ "$SETUP_TEST_MODE" = wait ]; then
  while :; do sleep 0.05; done
fi
exit "$SETUP_TEST_STATUS"
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.source, "tools", "testing"))
    from e2e_window import Failure, check, wait_for  # noqa: E402

    sandbox = Path(os.environ["ZU_SANDBOX_DIR"])
    temp = sandbox / "tmp-setup"
    temp.mkdir()
    host = sandbox / "host"
    host.write_text(HOST)
    host.chmod(0o755)
    (sandbox / "plugin.dll").write_bytes(b"plug-in")
    (sandbox / "client").mkdir()
    (sandbox / "client" / "MistharborTales.exe").write_bytes(os.urandom(200_000))
    # The packer's 7-Zip records where it runs: the package is staged below the setup folder,
    # never in the system's temporary folder.
    pack_record = sandbox / "pack-record"
    seven_zip = sandbox / "7zz-recording"
    seven_zip.write_text(f'#!/bin/sh\nprintf "%s\\n" "$PWD" >> "{pack_record}"\nexec 7zz "$@"\n')
    seven_zip.chmod(0o755)
    pack_temp = sandbox / "tmp-pack"
    pack_temp.mkdir()
    single = sandbox / "out" / "VyGameSetup.exe"
    printed = subprocess.run(
        [sys.executable, os.path.join(args.source, "tools", "installer_host", "pack_setup.py"),
         "--out", str(sandbox / "setup"), "--host", str(host), "--plugin", str(sandbox / "plugin.dll"),
         "--tracking-id", "Ab12Cd34Ef56", "--client-dir", str(sandbox / "client"), "--single-file", str(single),
         "--seven-zip", str(seven_zip)],
        capture_output=True, text=True, check=True, env=dict(os.environ, TMPDIR=str(pack_temp))).stdout.strip()
    record = sandbox / "record"
    environment = dict(os.environ, TMPDIR=str(temp), SETUP_TEST_RECORD=str(record), SETUP_TEST_STATUS="7")

    def recorded(key):
        return [line.split(":", 1)[1] for line in record.read_text().splitlines() if line.startswith(key + ":")]

    try:
        check(printed == str(single) and os.access(single, os.X_OK), "the packer prints the one executable file")
        staged = pack_record.read_text().splitlines()
        check(len(staged) == 1 and staged[0].startswith(str(sandbox / "setup") + "/"),
              f"the package is staged below the setup folder ({staged})")
        check({"MistharborTales_Setup_ua-Ab12Cd34Ef56.exe", "VyInstallPlugin.dll", "7z.exe", "data"}
              == {entry.name for entry in (sandbox / "setup").iterdir()}, "no staging folder stays")
        check(not any(pack_temp.iterdir()), "the temporary folder is left alone")

        # Arguments a shell would split, expand or drop, started from another folder by a
        # relative path, as the system starts a downloaded file.
        arguments = ["-override", "two words", "", "a'b \"c\"", "*", "$HOME", "-x=1\n2"]
        work = sandbox / "work"
        work.mkdir()
        status = subprocess.run([os.path.relpath(single, work), *arguments], cwd=work, env=environment).returncode
        check(status == 7, f"the host's exit status comes back ({status})")
        passed = (sandbox / "record.args").read_bytes().split(b"\0")[:-1]
        check(passed == [a.encode() for a in arguments], "the arguments arrive whole and in order")
        folder = Path(recorded("folder")[0])
        check(folder.parent == temp, "the host runs in a folder of the temporary folder")
        check({"MistharborTales_Setup_ua-Ab12Cd34Ef56.exe", "VyInstallPlugin.dll", "7z.exe", "data", "data.zip"}
              == set(recorded("entry")), "beside it the plug-in, 7-Zip and the data")
        check(recorded("cwd") == [str(work)], "the host keeps the caller's working folder")
        check(not any(temp.iterdir()), "the temporary folder is gone once the host has ended")

        # The folder is private while the host runs; a signal for the setup ends the host first.
        record.unlink()
        setup = subprocess.Popen([str(single)], env=dict(environment, SETUP_TEST_MODE="wait"))
        wait_for("the waiting host", record.exists, 20)
        mode = stat.S_IMODE(Path(recorded("folder")[0]).stat().st_mode)
        check(mode == 0o700, f"only the user may enter the unpacked folder ({mode:o})")
        setup.send_signal(signal.SIGTERM)
        status = setup.wait(20)
        check("term" in record.read_text().split(), "the signal reached the host")
        check(status == 5 and not any(temp.iterdir()), f"the setup ends with the host's status ({status}), "
              "the folder gone")

        # Cut short as by an interrupted copy: no host runs, the reason is told, nothing stays.
        record.unlink()
        damaged = sandbox / "damaged.exe"
        data = single.read_bytes()
        damaged.write_bytes(data[:len(data) - 4096])
        damaged.chmod(0o755)
        run = subprocess.run([str(damaged)], env=environment, capture_output=True, text=True)
        check(run.returncode == 1 and "damaged" in run.stderr, f"a damaged setup fails ({run.returncode}, "
              f"{run.stderr.strip()!r})")
        check(not record.exists() and not any(temp.iterdir()), "no host ran and nothing stays behind")
    except (Failure, subprocess.CalledProcessError, subprocess.TimeoutExpired) as error:
        print(f"FAIL: {error}", flush=True)
        return 1
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
