#!/usr/bin/env python3
"""Builds a setup folder the way the installer plug-in expects its host's folder:

    <out>/<name>_ua-<tracking id>.exe   the installer host, with the channel data appended
    <out>/VyInstallPlugin.dll
    <out>/7z.exe                        runs the 7-Zip program (7zz)
    <out>/data/data.zip                 the game package: Launcher/ (the launcher, its files and
                                        uninstall.exe) and Client/ (the game)

The channel data block is the payload ("channelId<a>@cochannelId<b>"), the 8 bytes "CHNLOVLY" and
the payload length as 32-bit little-endian, appended at the end of the host file.
"""
import argparse
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile

MAGIC = b"CHNLOVLY"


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

    with tempfile.TemporaryDirectory() as staging:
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
    print(host)
    return 0


if __name__ == "__main__":
    sys.exit(main())
