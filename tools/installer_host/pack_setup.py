#!/usr/bin/env python3
"""Builds a setup folder the way the installer plug-in expects its host's folder:

    <out>/<name>_ua-<tracking id>.exe   the installer host, with the channel data appended
    <out>/VyInstallPlugin.dll
    <out>/7z.exe                        runs the 7-Zip program (7zz)
    <out>/data/data.zip                 the game package: Launcher/ (the launcher, its files and
                                        uninstall.exe) and Client/ (the game)

The channel data block is the payload ("channelId<a>@cochannelId<b>"), the 8 bytes "CHNLOVLY" and
the payload length as 32-bit little-endian, appended at the end of the host file.

With --single-file PATH it also writes the whole setup as one program, as a launcher downloads it
for its self-update: setup_stub.sh, then the folder as a gzip-compressed tar. Run, it unpacks the
folder into a private temporary folder, runs the host there with its own arguments and removes the
folder afterwards, ending with the host's exit status.
"""
import argparse
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tarfile
import tempfile

MAGIC = b"CHNLOVLY"
STUB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "setup_stub.sh")
OFFSET_WIDTH = 12


def overlay_block(payload: bytes) -> bytes:
    return payload + MAGIC + struct.pack("<I", len(payload))


def seven_zip_wrapper(path, program):
    with open(path, "w") as out:
        out.write(f'#!/bin/sh\nexec "{program}" "$@"\n')
    os.chmod(path, 0o755)


def copy_into(source, target):
    if os.path.isdir(source):
        shutil.copytree(source, target, symlinks=True, dirs_exist_ok=True)
    else:
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(source, target)


def write_single_file(folder, host_name, path):
    """Writes the stub with the archive of `folder` appended; returns `path`."""
    if not re.fullmatch(r"[A-Za-z0-9._-]+", host_name):
        raise ValueError(f"host name {host_name!r} cannot be named in the stub")
    with open(STUB, encoding="utf-8") as f:
        stub = f.read().replace("@HOST@", host_name)
    # The offset's digits are part of the stub: padded to a fixed width with blanks (the shell
    # ignores them; leading zeros would make the number octal) the stub's length is known first.
    offset = len(stub.replace("@ARCHIVE_OFFSET@", " " * OFFSET_WIDTH).encode("utf-8"))
    stub = stub.replace("@ARCHIVE_OFFSET@", str(offset).ljust(OFFSET_WIDTH))
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "wb") as out:
        out.write(stub.encode("utf-8"))
        with tarfile.open(fileobj=out, mode="w:gz", compresslevel=6, format=tarfile.PAX_FORMAT) as tar:
            for entry in sorted(os.listdir(folder)):
                tar.add(os.path.join(folder, entry), arcname=entry)
    os.chmod(path, 0o755)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True, help="setup folder to create (replaced when it exists)")
    parser.add_argument("--host", required=True, help="the installer host program")
    parser.add_argument("--plugin", required=True, help="VyInstallPlugin.dll")
    parser.add_argument("--name", default="MistharborTales_Setup", help="host file name stem")
    parser.add_argument("--tracking-id", default="", help="tracking id for the host's name (12-20 letters/digits)")
    parser.add_argument("--channel-id", default=None, help="channel id of the appended channel data")
    parser.add_argument("--cochannel-id", default=None, help="co-channel id of the appended channel data")
    parser.add_argument("--payload", default=None, help="raw channel payload (instead of the two ids)")
    parser.add_argument("--launcher-file", action="append", default=[],
                        help="a file or folder to put into Launcher/ (repeatable)")
    parser.add_argument("--uninstaller", default=None, help="the uninstaller, stored as Launcher/uninstall.exe")
    parser.add_argument("--client-dir", default=None, help="folder whose content becomes Client/")
    parser.add_argument("--add", action="append", default=[], metavar="SOURCE=PATH",
                        help="any other file or folder, at PATH inside the package (repeatable)")
    parser.add_argument("--seven-zip", default=shutil.which("7zz") or "7zz", help="the 7-Zip program")
    parser.add_argument("--single-file", default=None, metavar="PATH",
                        help="also write the setup as one self-extracting program at PATH (printed instead of the host)")
    args = parser.parse_args()

    seven_zip = os.path.abspath(args.seven_zip) if os.path.exists(args.seven_zip) else args.seven_zip
    out = os.path.abspath(args.out)
    if os.path.exists(out):
        shutil.rmtree(out)
    os.makedirs(os.path.join(out, "data"))

    name = args.name + (f"_ua-{args.tracking_id}" if args.tracking_id else "") + ".exe"
    host = os.path.join(out, name)
    shutil.copy2(args.host, host)
    payload = None
    if args.payload is not None:
        payload = args.payload.encode("utf-8")
    elif args.channel_id is not None or args.cochannel_id is not None:
        payload = f"channelId{args.channel_id or ''}@cochannelId{args.cochannel_id or ''}".encode("utf-8")
    if payload is not None:
        with open(host, "ab") as f:
            f.write(overlay_block(payload))
    os.chmod(host, os.stat(host).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    shutil.copy2(args.plugin, os.path.join(out, "VyInstallPlugin.dll"))
    seven_zip_wrapper(os.path.join(out, "7z.exe"), seven_zip)

    # Staged inside the setup folder, so everything stays where the caller asked for it.
    with tempfile.TemporaryDirectory(prefix="staging-", dir=out) as staging:
        launcher = os.path.join(staging, "Launcher")
        os.makedirs(launcher)
        for item in args.launcher_file:
            copy_into(item, os.path.join(launcher, os.path.basename(item.rstrip("/"))))
        # The launcher's own unpacker runs 7z.exe from its folder.
        seven_zip_wrapper(os.path.join(launcher, "7z.exe"), seven_zip)
        if args.uninstaller:
            copy_into(args.uninstaller, os.path.join(launcher, "uninstall.exe"))
        if args.client_dir:
            copy_into(args.client_dir, os.path.join(staging, "Client"))
        for item in args.add:
            source, _, inside = item.partition("=")
            if not inside:
                parser.error(f"--add {item}: expected SOURCE=PATH")
            copy_into(source, os.path.join(staging, inside))
        entries = sorted(os.listdir(staging))
        subprocess.run([seven_zip, "a", "-tzip", "-mx=1", "-bd", "-bso0", "-bsp0", os.path.join(out, "data", "data.zip"),
                        *entries], cwd=staging, check=True)
    if args.single_file:
        print(write_single_file(out, name, os.path.abspath(args.single_file)))
    else:
        print(host)
    return 0


if __name__ == "__main__":
    sys.exit(main())
