#!/usr/bin/env python3
"""The demo game in a small size, served by the demo's servers.

Generates a few MiB of the demo game, starts the servers as the demo does, asks the update
server for each release the way the launcher asks, and fetches every manifest entry with curl
from the file hosts: whole files by the range 0..size-1, blob members by offset..offset+size-1.
Every piece must have the manifest's size and MD5; put together, each release is a client
folder whose game program shows that release's version. When the launcher's update engine
driver is built, the engine itself downloads release 1 (paused and resumed) and updates it to
release 2.

Usage (through sandbox-run.sh): demo_game_test.py --source DIR --bin DIR --client EXE
"""

import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import unittest
import urllib.parse
from pathlib import Path

ARGS = None
SIZE_MIB = "3"
SEED = "7"
TRACE_ID = "4b7f3b1e-0c6a-4d1f-9a57-1f2e3d4c5b6a"


def md5_of(path):
    return hashlib.md5(Path(path).read_bytes()).hexdigest()


def generate(out, size=SIZE_MIB, seed=SEED):
    return subprocess.run(
        [sys.executable, str(ARGS.source / "tools/demo_game/make_demo_game.py"), "generate",
         "--out", str(out), "--client", str(ARGS.client), "--size-mib", size, "--seed", seed],
        check=True, capture_output=True, text=True).stdout


def servers(*arguments):
    subprocess.run(["bash", str(ARGS.source / "tools/demo_game/demo_servers.sh"), *arguments],
                   check=True, capture_output=True, text=True)


def curl_get(url, params=(), headers=()):
    command = ["curl", "-sS", "--fail", "--max-time", "20", url + "?" + urllib.parse.urlencode(params)]
    for header in headers:
        command += ["-H", header]
    return subprocess.run(command, check=True, capture_output=True).stdout


def release_listing(game, release):
    return json.loads((game / "releases" / f"{release}.json").read_text(encoding="utf-8"))


class DemoGameTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sandbox = Path(os.environ["ZU_SANDBOX_DIR"])
        cls.game = cls.sandbox / "game"
        cls.work = cls.sandbox / "servers"
        generate(cls.game)
        servers("start", "--bin", str(ARGS.bin), "--game", str(cls.game), "--work", str(cls.work))

    @classmethod
    def tearDownClass(cls):
        servers("stop", "--work", str(cls.work))

    def test_release_one_has_the_layout_of_a_game(self):
        files = release_listing(self.game, 1)["fileList"]
        paths = [f["file"] for f in files]
        self.assertGreaterEqual(len(files), 200)
        self.assertEqual(len(paths), len(set(paths)))
        self.assertIn("MistharborTales.exe", paths)
        self.assertEqual(next(f["md5"] for f in files if f["file"] == "MistharborTales.exe"),
                         md5_of(ARGS.client))
        self.assertIn("MistharborTales_Data/StreamingAssets/MoxKit/moxkit.properties", paths)
        self.assertTrue(any("/剧情/" in p for p in paths), "a folder with a Chinese name")
        self.assertGreaterEqual(max(p.count("/") for p in paths), 4)
        for record in files:
            self.assertEqual(set(record), {"file", "md5", "fileType", "fileSize", "offset", "url"})
            self.assertFalse(record["url"].startswith("/"))

        members = sorted((f for f in files if f["fileType"] == "merge"), key=lambda f: f["offset"])
        self.assertGreaterEqual(len(members), 50)
        self.assertEqual(len({m["url"] for m in members}), 1, "one packed blob")
        blob_size = (self.game / "host" / members[0]["url"]).stat().st_size
        gaps = 0
        for before, after in zip(members, members[1:]):
            end = before["offset"] + before["fileSize"]
            self.assertLessEqual(end, after["offset"], f"{before['file']} overlaps the next member")
            gaps += end < after["offset"]
        self.assertGreater(members[0]["offset"], 0)
        self.assertGreater(gaps, 0, "bytes between members that belong to none")
        self.assertLessEqual(members[-1]["offset"] + members[-1]["fileSize"], blob_size)

    def test_release_two_changes_some_files_and_keeps_the_rest(self):
        one, two = release_listing(self.game, 1), release_listing(self.game, 2)
        self.assertNotEqual(one["hotVersion"], two["hotVersion"])
        self.assertNotEqual(one["hotVersionId"], two["hotVersionId"])
        before = {f["file"]: f for f in one["fileList"]}
        after = {f["file"]: f for f in two["fileList"]}
        self.assertLessEqual(set(before), set(after))
        added = set(after) - set(before)
        changed = {p for p in before if before[p]["md5"] != after[p]["md5"]}
        kept = set(before) - changed
        self.assertTrue(any("/剧情/" in p for p in added))
        self.assertIn("MistharborTales_Data/StreamingAssets/MoxKit/moxkit.properties", changed)
        self.assertTrue(any(after[p]["fileType"] == "merge" for p in changed))
        self.assertGreater(len(kept), len(changed) * 3)
        for path in kept:
            if after[path]["fileType"] == "src":
                self.assertEqual(before[path]["url"], after[path]["url"], path)
        moved = [p for p in kept if after[p]["fileType"] == "merge"
                 and after[p]["offset"] != before[p]["offset"]]
        self.assertTrue(moved, "unchanged members at new offsets of the new blob")

    def test_generation_is_deterministic_and_reused_when_unchanged(self):
        host_files = sorted(p for p in (self.game / "host").rglob("*") if p.is_file())
        times = {p: p.stat().st_mtime_ns for p in host_files}
        output = generate(self.game)
        self.assertIn("reusing", output)
        self.assertEqual({p: p.stat().st_mtime_ns for p in host_files}, times)

        twin = self.sandbox / "twin"
        generate(twin)
        for release in (1, 2):
            self.assertEqual(release_listing(twin, release), release_listing(self.game, release))

        # A lost file is made again; a new seed gives new content and drops the old files.
        lost = host_files[len(host_files) // 2]
        lost.unlink()
        self.assertIn("generated", generate(self.game))
        self.assertTrue(lost.exists())
        generate(twin, seed="8")
        self.assertNotEqual(release_listing(twin, 1)["hotVersionId"],
                            release_listing(self.game, 1)["hotVersionId"])
        referenced = {f["url"] for r in (1, 2) for f in release_listing(twin, r)["fileList"]}
        on_host = {p.relative_to(twin / "host").as_posix()
                   for p in (twin / "host").rglob("*") if p.is_file()}
        self.assertEqual(on_host, referenced)

    def loaded_config(self):
        """The configuration as the launcher loads it from the demo's files: the probe program
        sits in a launcher folder with the installation's files and reads the demo's
        configuration through ZU_LAUNCHER_CONFIG."""
        if not hasattr(self, "_loaded"):
            folder = self.sandbox / "probe" / "Launcher"
            subprocess.run([sys.executable, str(ARGS.source / "tools/demo_game/make_demo_game.py"),
                            "installer-files", "--launcher-dir", str(folder)],
                           check=True, capture_output=True)
            shutil.copy(ARGS.bin / "config_util_probe", folder)
            environment = dict(os.environ, ZU_LAUNCHER_CONFIG=str(self.work / "launcher_config.json"))
            run = subprocess.run([str(folder / "config_util_probe")], env=environment, check=True,
                                 capture_output=True, timeout=30)
            type(self)._loaded = json.loads(run.stdout)
        return self._loaded

    def update_hosts(self):
        return self.loaded_config()["updateHosts"][:2]

    def test_launcher_loads_the_demo_configuration_and_installation(self):
        shipped = json.loads((ARGS.source / "launcher/qml/config.json").read_text(encoding="utf-8"))
        loaded = self.loaded_config()
        for key in ("appCode", "clientName", "gameName", "version"):
            self.assertEqual(loaded[key], shipped[key])
        # The installation's channel file wins over the configured channel.
        self.assertEqual((loaded["channelId"], loaded["cochannelId"]), ("2001", "301"))
        self.assertEqual((self.sandbox / "probe/Launcher/tid.dat").read_bytes(), b"demo2026harbor")

        port = (self.work / "update.port").read_text().strip()
        self.assertEqual(loaded["updateHosts"], [f"http://127.0.0.1:{port}/u.update",
                                                 f"http://127.0.0.1:{port}/u-bak.update",
                                                 f"http://127.0.0.1:{port}/u.update"])
        for host in self.update_hosts():
            launcher = json.loads(curl_get(host + "/open-api/version/manifest",
                                           [("gameId", "100311"), ("projectType", "2")]))
            self.assertIs(launcher["data"]["pkgForceUpdate"], False)

        environment = (self.work / "demo.env").read_text()
        self.assertIn(f"ZU_LAUNCHER_CONFIG='{self.work}/launcher_config.json'", environment)
        analytics = next(line.split("=", 1)[1].strip("'") for line in environment.splitlines()
                         if line.startswith("export ZU_ANALYTICS_URL_OVERRIDE="))
        subprocess.run(["curl", "-sS", "--fail", "--max-time", "10", "--data", "",
                        analytics + "/getServerTime/java"], check=True, capture_output=True)

    def fetch_entries(self, hosts, files, target):
        """Fetches every entry with one curl run (ranges, hosts taken in turn) into `target`
        by its client path; returns the HTTP status of each."""
        config = []
        for index, record in enumerate(files):
            start = record["offset"] if record["fileType"] == "merge" else 0
            config += [f'url = "{hosts[index % len(hosts)]}/{record["url"]}"',
                       f'range = "{start}-{start + record["fileSize"] - 1}"',
                       f'output = "{target / record["file"]}"',
                       'create-dirs', 'silent', 'show-error', 'write-out = "%{http_code}\\n"', "next"]
        config_path = target.with_suffix(".curl")
        config_path.write_text("\n".join(config[:-1]) + "\n", encoding="utf-8")
        run = subprocess.run(["curl", "-K", str(config_path)], capture_output=True, text=True,
                             timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run.stdout.split()

    def run_client(self, client, *arguments):
        program = client / "MistharborTales.exe"
        program.chmod(0o755)
        report = client.with_suffix(".report.json")
        environment = dict(os.environ, ZU_DEMO_GAME_REPORT=str(report), QT_QPA_PLATFORM="offscreen")
        subprocess.run([str(program), *arguments], env=environment, check=True, timeout=60,
                       capture_output=True)
        return json.loads(report.read_text(encoding="utf-8"))

    def query_release(self, release, update_host):
        """Switches the servers to `release` and asks `update_host` for it as the launcher does;
        returns the version manifest's and the project manifest's "data"."""
        servers("release", "--game", str(self.game), "--work", str(self.work), "--version", str(release))
        query = [("deviceId", "d"), ("gameId", "100311"), ("zoneId", "1"),
                 ("packageName", "com.vostra.lumo.pc"), ("packageVersionCode", "21"),
                 ("platformId", "300"), ("channelId", "1"), ("cochannelId", "300")]
        headers = [f"traceid: {TRACE_ID}"]
        latest = json.loads(curl_get(
            update_host + "/open-api/version/manifest",
            query + [("hotVersion", "0.0.0"), ("hotVersionId", ""), ("projectType", "3"),
                     ("branchCode", "")], headers))["data"]
        project = json.loads(curl_get(
            update_host + "/open-api/project/manifest",
            query + [("hotVersion", "0.0.0"), ("hotVersionId", ""),
                     ("targetVersion", latest["hotVersion"]), ("projectType", "3"),
                     ("branchCode", "")], headers))["data"]
        return latest, project

    def assert_folder_holds(self, folder, files):
        for record in files:
            data = (folder / record["file"]).read_bytes()
            self.assertEqual(len(data), record["fileSize"], record["file"])
            self.assertEqual(hashlib.md5(data).hexdigest(), record["md5"], record["file"])

    def test_servers_give_every_entry_the_bytes_of_its_manifest(self):
        file_hosts = [line.strip() for line in (self.work / "filehost.urls").read_text().split()]
        self.assertEqual(len(file_hosts), 2)
        for release, version in ((1, "1.0.0"), (2, "1.1.0")):
            with self.subTest(release=release):
                latest, project = self.query_release(release, self.update_hosts()[release - 1])
                self.assertEqual(latest["hotVersion"], version)
                self.assertEqual(project["hotVersionId"], latest["hotVersionId"])
                self.assertEqual(project["hosts"], file_hosts)
                files = project["fileList"]
                self.assertEqual(files, release_listing(self.game, release)["fileList"])

                client = self.sandbox / f"Client{release}"
                statuses = self.fetch_entries(project["hosts"], files, client)
                self.assertEqual(statuses, ["206"] * len(files))
                self.assert_folder_holds(client, files)

                shown = self.run_client(client, "-screen-fullscreen", "0",
                                        "-screen-width", "1600", "-screen-height", "900")
                self.assertEqual(shown["version"], version)
                self.assertEqual(shown["title"], "雾港传说")
                self.assertEqual(shown["screenMode"], "窗口 1600 × 900")
                self.assertEqual(shown["channel"], "1 / 300")
        # The request log shows both update hosts and the trace id the requests carried.
        log = [json.loads(line) for line in (self.work / "update.log").read_text().splitlines()]
        self.assertEqual({e["prefix"] for e in log if e["headers"].get("traceid") == TRACE_ID},
                         {"/u.update", "/u-bak.update"})

    def run_engine(self, app_dir, project, *options):
        """Runs one download (or, with --type, update) of the launcher's engine; returns its
        exit status and its JSON report lines."""
        manifest = app_dir.parent / "project_manifest.json"
        manifest.write_text(json.dumps(project, ensure_ascii=False), encoding="utf-8")
        run = subprocess.run([str(ARGS.bin / "zu_update_driver"), "--manifest", str(manifest),
                              "--hosts", ",".join(project["hosts"]), "--app-dir", str(app_dir),
                              *options], capture_output=True, text=True, timeout=120)
        return run.returncode, [json.loads(line) for line in run.stdout.splitlines()], run.stderr

    def test_engine_downloads_pauses_resumes_and_updates_the_game(self):
        if not (ARGS.bin / "zu_update_driver").exists():
            self.skipTest("the launcher's update engine driver is not built")
        app_dir = self.sandbox / "install" / "Launcher"
        app_dir.mkdir(parents=True)
        client = app_dir.parent / "Client"
        update_host = self.update_hosts()[0]

        _, project = self.query_release(1, update_host)
        total = sum(f["fileSize"] for f in project["fileList"])
        status, reports, log = self.run_engine(app_dir, project, "--pause-after-bytes", str(total // 3))
        self.assertEqual(status, 3, log)
        self.assertEqual(reports[-1]["status"], 1)
        self.assertLess(reports[-1]["completedBytes"], total)
        status, reports, log = self.run_engine(app_dir, project)
        self.assertEqual(status, 0, log)
        self.assertEqual(reports[-1], {"event": "finished"})
        self.assert_folder_holds(client, project["fileList"])
        self.assertFalse((app_dir.parent / "temp").exists())
        self.assertEqual(self.run_client(client)["version"], "1.0.0")

        _, update = self.query_release(2, update_host)
        before = {f["file"]: f["md5"] for f in project["fileList"]}
        outdated = sum(f["fileSize"] for f in update["fileList"] if before.get(f["file"]) != f["md5"])
        status, reports, log = self.run_engine(app_dir, update, "--type", "游戏冷更")
        self.assertEqual(status, 0, log)
        self.assertEqual(reports[-1], {"event": "finished"})
        self.assertEqual(next(r["totalBytes"] for r in reports if r.get("status") == 4), outdated)
        self.assert_folder_holds(client, update["fileList"])
        self.assertEqual(self.run_client(client)["version"], "1.1.0")

    def test_client_without_screen_options_says_so(self):
        client = self.sandbox / "bare"
        client.mkdir()
        shutil.copy(ARGS.client, client / "MistharborTales.exe")
        shown = self.run_client(client)
        self.assertEqual(shown["version"], "未知")
        self.assertEqual(shown["trackingId"], "未知")
        self.assertEqual(shown["arguments"], "（无）")
        self.assertEqual(shown["screenMode"], "未指定（使用游戏默认设置）")

        plugins = client / "MistharborTales_Data/Plugins/x86_64"
        plugins.mkdir(parents=True)
        (plugins / "tid.dat").write_bytes(b"demo2026harbor")
        self.assertEqual(self.run_client(client)["trackingId"], "demo2026harbor")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", type=Path, required=True)
    parser.add_argument("--bin", type=Path, required=True)
    parser.add_argument("--client", type=Path, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
