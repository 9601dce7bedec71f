#!/usr/bin/env bash
# A first game download through zu_update_driver against curl on the same files, served by
# nginx on loopback in the same run. Ours: download into "temp" (members cut out of their
# blob and checked), copy into "Client" with an MD5 check of every copy, file list saved,
# "temp" removed. Theirs: curl -Z --parallel-max 4 --limit-rate 20M fetches every object
# (the blob whole), then md5sum -c checks them and cp copies them into a client folder.
# Both sides have 20 MiB/s per transfer and 4 transfers at once. Prints wall time, CPU time
# (user + system) and peak memory of each side and the ratios (ours / theirs).
#   manifest: 3 large files, 1000 small ones (1-64 KiB), one blob of 1000 members; about 1 GiB
#   --quick:  the same shapes at about 1/16 of the size
# Usage: bench/update/run.sh [--quick] [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
large_mib=256 small_count=1000 members=1000 member_kib_max=384
if [ "${1:-}" = "--quick" ]; then large_mib=16 small_count=200 members=200 member_kib_max=96; shift; fi
build=${1:-build}
driver=$build/bin/zu_update_driver
[ -x "$driver" ] || { echo "build first (cmake --build <dir> --target zu_benchmarks): $driver missing" >&2; exit 1; }

source tools/nginx/scratch_server.sh
scratch_begin
mkdir -p "$work/ours/Launcher"

# The objects, the manifest ("fileList"), the peer's URL list and its md5sum list.
python3 - "$work" "$large_mib" "$small_count" "$members" "$member_kib_max" <<'PY'
import hashlib, json, os, random, sys
work, large_mib, small_count, members, member_kib_max = sys.argv[1], *map(int, sys.argv[2:])
www = os.path.join(work, "www")
rng = random.Random(7)
records, objects = [], []  # objects: (url, md5) of what the peer fetches

def put(rel, data):
    path = os.path.join(www, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)
    md5 = hashlib.md5(data).hexdigest()
    objects.append((rel, md5))
    return md5

def record(file, md5, kind, size, offset, url):
    return {"file": file, "md5": md5, "fileType": kind, "fileSize": size, "offset": offset, "url": url}

for i in range(3):
    rel = "Data/large_%d.pak" % i
    data = os.urandom(large_mib << 20)
    records.append(record(rel, put(rel, data), "src", len(data), 0, rel))
for i in range(small_count):
    rel = "Data/small/%02d/%d.bin" % (i % 50, i)
    data = os.urandom(rng.randint(1, 64) << 10)
    records.append(record(rel, put(rel, data), "src", len(data), 0, rel))
parts, offset = [], 0
for i in range(members):
    data = os.urandom(rng.randint(1, member_kib_max) << 10)
    records.append(record("Data/members/%d.dat" % i, hashlib.md5(data).hexdigest(), "merge", len(data),
                          offset, "blob/members.pak"))
    parts.append(data)
    offset += len(data)
put("blob/members.pak", b"".join(parts))

json.dump({"fileList": records}, open(os.path.join(work, "manifest.json"), "w"))
with open(os.path.join(work, "objects.urls"), "w") as out:
    out.write("".join(url + "\n" for url, _ in objects))
with open(os.path.join(work, "objects.md5"), "w") as out:
    out.write("".join("%s  %s\n" % (md5, url) for url, md5 in objects))
total = sum(r["fileSize"] for r in records)
print("manifest: %d files, %.1f MiB" % (len(records), total / 1048576.0), file=sys.stderr)
PY

scratch_serve

source bench/measure.sh

report() {  # report LABEL OURS THEIRS
  read -r ow oc om < "$work/$2.time"
  read -r tw tc tm < "$work/$3.time"
  printf '%-30s wall %7.2f s vs %7.2f s (%.2fx)  cpu %7.2f s vs %7.2f s (%.2fx)  peak %7.1f MiB vs %7.1f MiB (%.2fx)\n' \
    "$1" "$ow" "$tw" "$(awk -v a="$ow" -v b="$tw" 'BEGIN { print (b > 0 ? a / b : 0) }')" \
    "$oc" "$tc" "$(awk -v a="$oc" -v b="$tc" 'BEGIN { print (b > 0 ? a / b : 0) }')" \
    "$(awk -v k="$om" 'BEGIN { print k / 1024 }')" "$(awk -v k="$tm" 'BEGIN { print k / 1024 }')" \
    "$(awk -v a="$om" -v b="$tm" 'BEGIN { print (b > 0 ? a / b : 0) }')"
}

# Theirs: fetch, check, install.
while read -r rel; do
  printf 'url = "%s/%s"\noutput = "%s/%s"\n' "$url" "$rel" "$work/theirs/temp" "$rel"
done < "$work/objects.urls" > "$work/objects.curl"
measure theirs_fetch curl -sS --fail -Z --parallel-max 4 --limit-rate 20M --create-dirs -K "$work/objects.curl"
measure theirs_install bash -c "cd '$work/theirs/temp' && md5sum --quiet -c '$work/objects.md5' && cp -r . '$work/theirs/Client'"
# Both steps together: times add up, the peak is the larger one.
paste "$work/theirs_fetch.time" "$work/theirs_install.time" |
  awk '{ printf "%.2f %.2f %d\n", $1 + $4, $2 + $5, ($3 > $6 ? $3 : $6) }' > "$work/theirs.time"

# Ours.
measure ours "$driver" --manifest "$work/manifest.json" --hosts "$url" --app-dir "$work/ours/Launcher"
tail -1 "$work/ours.out" | grep -q '"event":"finished"' || { echo "our run did not finish:" >&2; tail -3 "$work/ours.out" >&2; exit 1; }
[ ! -e "$work/ours/temp" ] || { echo "our temporary folder is still there" >&2; exit 1; }
python3 - "$work/manifest.json" "$work/ours/Client" <<'PY'
import hashlib, json, sys
records = json.load(open(sys.argv[1]))["fileList"]
bad = [r["file"] for r in records
       if hashlib.md5(open(sys.argv[2] + "/" + r["file"], "rb").read()).hexdigest() != r["md5"]]
sys.exit("wrong MD5: %s" % bad[:5] if bad else 0)
PY

echo "update benchmark: 3 x $large_mib MiB, $small_count small files, one blob of $members members (nginx on loopback)"
report "first download vs curl+md5+cp" ours theirs
report "    their fetch alone (curl)" ours theirs_fetch
echo "    our progress reports: $(grep -c '"event":"progress"' "$work/ours.out")"
