#!/usr/bin/env python3
"""The demo game: its files on a file host, its releases, and what the local servers answer.

  make_demo_game.py generate  --out DIR --client EXE [--size-mib 200] [--seed N]
      Writes a deterministic demo game of about --size-mib MiB into DIR:
        DIR/host/             the file host's root: every file once, named by its MD5
                              ("res/ab/ab12..."), and the packed blob of each release
                              ("packs/bundles-<md5>.pak")
        DIR/releases/1.json   release 1: version, version id and file list (no hosts)
        DIR/releases/2.json   release 2: some files changed, some added, blob members moved
        DIR/generation.json   the inputs the folder was made from
      Reuses the folder as it is when the inputs (this script, size, seed, client program)
      did not change and every file is still there.

  make_demo_game.py manifests --game DIR --release N --hosts URL [URL...] --out DIR
      Writes the update server's folder for release N: the launcher's and the game's version
      manifests and the project manifest with the given file hosts. Files are replaced
      atomically, so a running update server switches releases between two requests.

  make_demo_game.py installer-files --launcher-dir DIR
      Writes what an installation leaves beside the launcher for it: the channel file
      "chid_info.json" (gzip-compressed JSON) and the tracking id "tid.dat". The launcher
      passes both on to the game, whose window shows them.

  make_demo_game.py config --base FILE --overlay FILE --update-port N [--content-port N] --out FILE
      Writes a launcher configuration: the shipped one (--base) with the demo's values
      (--overlay) laid over it; "${UPDATE_PORT}" and "${CONTENT_PORT}" in the overlay's texts
      become the ports.
"""

import argparse
import gzip
import hashlib
import json
import os
import random
import sys
import time
from pathlib import Path

MIB = 1024 * 1024
KIB = 1024

CLIENT_NAME = "MistharborTales"
DATA = CLIENT_NAME + "_Data"
ASSETS = DATA + "/StreamingAssets"
SETTINGS_FILE = ASSETS + "/MoxKit/moxkit.properties"
# Members of the packed blob are cut out of it by offset (fileType "merge").
BUNDLES = ASSETS + "/Bundles"

RELEASES = {1: "1.0.0", 2: "1.1.0"}
# The installation's channel and tracking id; release files carry the shipped channel instead.
INSTALL_CHANNEL = {"channelId": "2001", "cochannelId": "301"}
INSTALL_TRACKING_ID = "demo2026harbor"
LAUNCHER_VERSION = "1.2.1"
BLOB_ALIGNMENT = 512


# ----------------------------------------------------------------------------------------
# The plan: which files a release has, how big they are and which seed fills them.

class Entry:
    """One file of a release. `tag` selects its content: the same tag, the same bytes."""

    def __init__(self, path, size, tag="1"):
        self.path = path
        self.size = size
        self.tag = tag


def log_uniform(rng, low, high):
    return int(round(low * (high / low) ** rng.random()))


def named(rng, words, count):
    names = set()
    while len(names) < count:
        names.add(rng.choice(words[0]) + rng.choice(words[1]))
    return sorted(names)


def plan_release1(rng):
    """Returns (src entries, blob member entries) of release 1, sizes as planned."""
    src = []
    blob = []

    def add(target, path, low, high):
        target.append(Entry(path, log_uniform(rng, low, high)))

    assemblies = named(rng, (["Mistharbor.", "Harbor.", "Tide.", "Lantern."],
                             ["Core", "Gameplay", "UI", "Net", "Audio", "Quest", "Combat", "Story",
                              "Scripting", "Physics", "Render", "Input", "Save", "Social"]), 24)
    for name in assemblies:
        add(src, f"{DATA}/Managed/{name}.dll", 20 * KIB, 3 * MIB)
    for name in ["fogcore", "tidesim", "lanternfx", "voicechat", "netlink", "crashguard",
                 "moxkit", "pathgrid"]:
        add(src, f"{DATA}/Plugins/x86_64/{name}.dll", 100 * KIB, 6 * MIB)
    add(src, f"{DATA}/resources.assets", 16 * MIB, 20 * MIB)
    for level in range(6):
        add(src, f"{DATA}/level{level}", 1 * MIB, 6 * MIB)
    for index in range(12):
        add(src, f"{ASSETS}/Audio/BGM/bgm_{index + 1:02d}.bank", 1 * MIB, 4 * MIB)
    for index in range(60):
        add(src, f"{ASSETS}/Audio/SFX/sfx_{index + 1:03d}.bank", 4 * KIB, 200 * KIB)
    for index in range(40):
        add(src, f"{ASSETS}/Audio/Voice/zh-CN/vo_{index + 1:03d}.bank", 20 * KIB, 400 * KIB)
    # A folder with a Chinese name: paths are UTF-8 from the manifest to the disk.
    for chapter, count in (("第一章", 20), ("第二章", 15)):
        for index in range(count):
            add(src, f"{ASSETS}/剧情/{chapter}/对白_{index + 1:03d}.bytes", 2 * KIB, 60 * KIB)
    add(src, f"{ASSETS}/Video/opening.usm", 22 * MIB, 26 * MIB)
    add(src, f"{ASSETS}/Video/chapter1.usm", 10 * MIB, 14 * MIB)
    tables = named(rng, (["item", "quest", "npc", "skill", "map", "shop", "drop", "dialog"],
                         ["_base", "_ext", "_rule", "_text", "_cfg", "_lv"]), 40)
    for name in tables:
        add(src, f"{ASSETS}/Tables/{name}.tbl", 1 * KIB, 80 * KIB)

    groups = {"ui": 30, "characters": 28, "effects": 26, "world": 22}
    for group, count in groups.items():
        for index in range(count):
            add(blob, f"{BUNDLES}/{group}/{group}_{index + 1:03d}.ab", 8 * KIB, 2 * MIB)
    # One member above the 10 MiB batch span fills a range request of its own.
    blob.append(Entry(f"{BUNDLES}/world/terrain_mistharbor.ab", 14 * MIB))
    return src, blob


def plan_release2(rng, src1, blob1):
    """Release 2: about one file in twelve changed, new story and voice files, new members."""
    # A patched cutscene, level and terrain make the update big enough to watch.
    always = {f"{ASSETS}/Video/chapter1.usm", f"{DATA}/level1", f"{BUNDLES}/world/terrain_mistharbor.ab"}

    def changed(entry):
        if rng.random() >= 1 / 12 and entry.path not in always:
            return Entry(entry.path, entry.size, entry.tag)
        return Entry(entry.path, max(1, int(entry.size * rng.uniform(0.9, 1.2))), "2")

    src = [changed(e) for e in src1]
    for index in range(10):
        src.append(Entry(f"{ASSETS}/剧情/第三章/对白_{index + 1:03d}.bytes",
                         log_uniform(rng, 2 * KIB, 60 * KIB), "2"))
    for index in range(40, 45):
        src.append(Entry(f"{ASSETS}/Audio/Voice/zh-CN/vo_{index + 1:03d}.bank",
                         log_uniform(rng, 20 * KIB, 400 * KIB), "2"))
    blob = [changed(e) for e in blob1]
    for index in range(4):
        blob.append(Entry(f"{BUNDLES}/effects/festival_{index + 1:02d}.ab",
                          log_uniform(rng, 8 * KIB, 2 * MIB), "2"))
    return src, blob


def scaled(entries, factor):
    for entry in entries:
        entry.size = max(16, int(entry.size * factor))
    return entries


# ----------------------------------------------------------------------------------------
# Content.

def content(seed, entry):
    return random.Random(f"{seed}|{entry.tag}|{entry.path}").randbytes(entry.size)


def settings_text(version):
    # The game's settings file; the launcher writes the channel values into it after a run.
    return (f"gameId=100311\nversionName={version}\nzoneId=1\n"
            f"channelId=1\ncochannelId=300\n").encode("utf-8")


def md5_hex(data):
    return hashlib.md5(data).hexdigest()


class HostWriter:
    """Writes objects below the host root once each and remembers which ones a run used."""

    def __init__(self, root):
        self.root = root
        self.used = set()

    def put(self, relative, data):
        self.used.add(relative)
        path = self.root / relative
        if path.is_file() and path.stat().st_size == len(data) and path.read_bytes() == data:
            return  # kept from an earlier generation
        path.parent.mkdir(parents=True, exist_ok=True)
        temporary = path.with_name(path.name + ".part")
        temporary.write_bytes(data)
        os.replace(temporary, path)

    def remove_unused(self):
        for path in sorted(self.root.rglob("*"), reverse=True):
            relative = path.relative_to(self.root).as_posix()
            if path.is_file() and relative not in self.used:
                path.unlink()
            elif path.is_dir() and not any(path.iterdir()):
                path.rmdir()


def src_record(host, path, data):
    digest = md5_hex(data)
    url = f"res/{digest[:2]}/{digest}"
    host.put(url, data)
    return {"file": path, "md5": digest, "fileType": "src", "fileSize": len(data),
            "offset": 0, "url": url}


def pack_blob(seed, release, members, host):
    """Lays the members out in one blob (a header, then each member on an aligned offset with
    padding that belongs to no member) and returns their records."""
    rng = random.Random(f"{seed}|blob|{release}")
    parts = [b"ZUPK" + rng.randbytes(BLOB_ALIGNMENT - 4)]
    position = BLOB_ALIGNMENT
    placed = []
    for entry in sorted(members, key=lambda e: (rng.random(), e.path)):
        data = content(seed, entry)
        placed.append((entry.path, position, data))
        parts.append(data)
        position += len(data)
        padding = (-position) % BLOB_ALIGNMENT + BLOB_ALIGNMENT * rng.randrange(3)
        parts.append(rng.randbytes(padding))
        position += padding
    blob = b"".join(parts)
    url = f"packs/bundles-{md5_hex(blob)[:16]}.pak"
    host.put(url, blob)
    return [{"file": path, "md5": md5_hex(data), "fileType": "merge", "fileSize": len(data),
             "offset": offset, "url": url} for path, offset, data in placed], len(blob)


def build_release(seed, release, src, blob, client_bytes, host):
    records = [src_record(host, f"{CLIENT_NAME}.exe", client_bytes),
               src_record(host, SETTINGS_FILE, settings_text(RELEASES[release]))]
    for entry in src:
        records.append(src_record(host, entry.path, content(seed, entry)))
    members, blob_size = pack_blob(seed, release, blob, host)
    records += members
    records.sort(key=lambda r: r["file"].encode("utf-8"))
    listing = json.dumps(records, sort_keys=True, ensure_ascii=False).encode("utf-8")
    return {
        "release": release,
        "hotVersion": RELEASES[release],
        "hotVersionId": "hv" + hashlib.sha1(listing).hexdigest()[:18],
        "totalBytes": sum(r["fileSize"] for r in records),
        "blobBytes": blob_size,
        "fileList": records,
    }


def write_json(path, value):
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_name(path.name + ".part")
    temporary.write_text(json.dumps(value, ensure_ascii=False, indent=2) + "\n", encoding="utf-8")
    os.replace(temporary, path)


def generation_inputs(args, client_bytes):
    return {
        "script": hashlib.sha256(Path(__file__).read_bytes()).hexdigest(),
        "sizeMiB": args.size_mib,
        "seed": args.seed,
        "client": md5_hex(client_bytes),
    }


def still_complete(out, inputs):
    """True when DIR was made from `inputs` and every file it lists is still on the host."""
    try:
        stamp = json.loads((out / "generation.json").read_text(encoding="utf-8"))
        if stamp.get("inputs") != inputs:
            return False
        for release in RELEASES:
            listing = json.loads((out / "releases" / f"{release}.json").read_text(encoding="utf-8"))
            for record in listing["fileList"]:
                path = out / "host" / record["url"]
                if record["fileType"] == "src" and path.stat().st_size != record["fileSize"]:
                    return False
                if record["fileType"] == "merge" and \
                        path.stat().st_size < record["offset"] + record["fileSize"]:
                    return False
        return True
    except (OSError, ValueError, KeyError):
        return False


def generate(args):
    out = Path(args.out)
    client_bytes = Path(args.client).read_bytes()
    inputs = generation_inputs(args, client_bytes)
    if still_complete(out, inputs):
        print(f"demo game: reusing {out} (inputs unchanged)")
        return 0

    started = time.monotonic()
    rng = random.Random(f"{args.seed}|plan")
    src1, blob1 = plan_release1(rng)
    src2, blob2 = plan_release2(rng, src1, blob1)
    # Release 1's data files make up the requested size (the client program comes on top).
    factor = args.size_mib * MIB / sum(e.size for e in src1 + blob1)
    for entries in (src1, blob1, src2, blob2):
        scaled(entries, factor)

    (out / "generation.json").unlink(missing_ok=True)
    host = HostWriter(out / "host")
    releases = {1: build_release(args.seed, 1, src1, blob1, client_bytes, host),
                2: build_release(args.seed, 2, src2, blob2, client_bytes, host)}
    host.remove_unused()
    for number, listing in releases.items():
        write_json(out / "releases" / f"{number}.json", listing)
    write_json(out / "generation.json", {"inputs": inputs})
    for number, listing in releases.items():
        print(f"demo game: release {number} ({listing['hotVersion']}): "
              f"{len(listing['fileList'])} files, {listing['totalBytes'] / MIB:.1f} MiB")
    print(f"demo game: generated {out} in {time.monotonic() - started:.1f} s")
    return 0


# ----------------------------------------------------------------------------------------
# What the update server answers.

def reply(data):
    return {"code": 0, "msg": "success", "data": data}


def manifests(args):
    release = json.loads((Path(args.game) / "releases" / f"{args.release}.json")
                         .read_text(encoding="utf-8"))
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    version, version_id = release["hotVersion"], release["hotVersionId"]
    project = reply({"hotVersion": version, "hotVersionId": version_id,
                     "hosts": list(args.hosts), "fileList": release["fileList"]})
    # projectType 2: the launcher itself, current, so no forced update.
    write_json(out / "version_manifest_2.json",
               reply({"version": LAUNCHER_VERSION, "pkgForceUpdate": False, "appUrl": ""}))
    write_json(out / f"project_manifest_{version}.json", project)
    # Answers a target version that a launcher learnt just before the release switched.
    write_json(out / "project_manifest.json", project)
    for stale in out.glob("project_manifest_*.json"):
        if stale.name != f"project_manifest_{version}.json":
            stale.unlink()
    # The game's version manifest last: a launcher that sees the new version finds its files.
    write_json(out / "version_manifest_3.json",
               reply({"hotVersion": version, "hotVersionId": version_id}))
    print(f"update server: release {args.release} ({version}, id {version_id}), "
          f"{len(release['fileList'])} files from {', '.join(args.hosts)}")
    return 0


def installer_files(args):
    folder = Path(args.launcher_dir)
    folder.mkdir(parents=True, exist_ok=True)
    channel = json.dumps(INSTALL_CHANNEL).encode("utf-8")
    (folder / "chid_info.json").write_bytes(gzip.compress(channel, mtime=0))
    (folder / "tid.dat").write_bytes(INSTALL_TRACKING_ID.encode("utf-8"))
    print(f"installation: channel {INSTALL_CHANNEL['channelId']}/{INSTALL_CHANNEL['cochannelId']}, "
          f"tracking id {INSTALL_TRACKING_ID}")
    return 0


def config(args):
    merged = json.loads(Path(args.base).read_text(encoding="utf-8"))
    overlay = json.loads(Path(args.overlay).read_text(encoding="utf-8"))
    for key, value in overlay.items():
        if isinstance(value, str):
            value = value.replace("${UPDATE_PORT}", str(args.update_port))
            value = value.replace("${CONTENT_PORT}", str(args.content_port))
        merged[key] = value
    write_json(Path(args.out), merged)
    return 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    make = commands.add_parser("generate")
    make.add_argument("--out", required=True)
    make.add_argument("--client", required=True, help="the built client program")
    make.add_argument("--size-mib", type=float, default=200)
    make.add_argument("--seed", type=int, default=20261214)
    serve = commands.add_parser("manifests")
    serve.add_argument("--game", required=True)
    serve.add_argument("--release", type=int, choices=sorted(RELEASES), default=1)
    serve.add_argument("--hosts", nargs="+", required=True)
    serve.add_argument("--out", required=True)
    installed = commands.add_parser("installer-files")
    installed.add_argument("--launcher-dir", required=True)
    settings = commands.add_parser("config")
    settings.add_argument("--base", required=True)
    settings.add_argument("--overlay", required=True)
    settings.add_argument("--update-port", type=int, required=True)
    settings.add_argument("--content-port", type=int, default=0)
    settings.add_argument("--out", required=True)
    args = parser.parse_args(argv)
    if args.command == "generate" and args.size_mib <= 0:
        parser.error("--size-mib must be positive")
    return {"generate": generate, "manifests": manifests, "installer-files": installer_files,
            "config": config}[args.command](args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
