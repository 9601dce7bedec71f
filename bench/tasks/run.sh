#!/usr/bin/env bash
# The download scheduler and the copy task against curl, cp and md5sum on the same files,
# served by nginx on loopback in the same run. Prints wall time, CPU time (user + system) and
# peak memory of each side and the ratios (ours / theirs; below 1 is better).
#   (a) 4 large files: the scheduler against curl -Z --parallel-max 4 --limit-rate 20M
#   (b) many files of 1-64 KiB: files per second against curl -Z --parallel-max 4
#   (c) one blob of many members: the merge task against curl fetching the blob whole
#   (d) the copy task against cp followed by md5sum -c, over the files of (a)
# Usage: bench/tasks/run.sh [--quick] [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
big_mib=256 small_count=20000 members=10000
if [ "${1:-}" = "--quick" ]; then big_mib=32 small_count=2000 members=1000; shift; fi
build=${1:-build}
bin=$build/bin/tasks_bench
[ -x "$bin" ] || { echo "build first (cmake --build <dir> --target zu_benchmarks): $bin missing" >&2; exit 1; }

source tools/nginx/scratch_server.sh
scratch_begin

python3 - "$work" "$big_mib" "$small_count" "$members" <<'PY'
import hashlib, json, os, random, sys
work, big_mib, small_count, members = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
www = os.path.join(work, "www")
rng = random.Random(1)

def put(rel, data):
    path = os.path.join(www, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)
    return hashlib.md5(data).hexdigest()

def record(file, md5, kind, size, offset, url):
    return {"file": file, "md5": md5, "fileType": kind, "fileSize": size, "offset": offset, "url": url}

def save(name, records, urls=None):
    with open(os.path.join(work, name + ".json"), "w") as out:
        json.dump(records, out)
    if urls is not None:
        with open(os.path.join(work, name + ".urls"), "w") as out:
            out.write("\n".join(urls) + "\n")

big = []
for i in range(4):
    rel = "big/%d.bin" % i
    data = os.urandom(big_mib << 20)
    big.append(record(rel, put(rel, data), "src", len(data), 0, rel))
save("a", big, [r["url"] for r in big])

small = []
for i in range(small_count):
    rel = "small/%02d/%d.bin" % (i % 100, i)
    data = os.urandom(rng.randint(1, 64) << 10)
    small.append(record(rel, put(rel, data), "src", len(data), 0, rel))
save("b", small, [r["url"] for r in small])

parts, merged, offset = [], [], 0
for i in range(members):
    data = os.urandom(rng.randint(1, 16) << 10)
    merged.append(record("members/%d.dat" % i, hashlib.md5(data).hexdigest(), "merge", len(data), offset, "blob/all.pak"))
    parts.append(data)
    offset += len(data)
put("blob/all.pak", b"".join(parts))
save("c", merged, ["blob/all.pak"])
PY

scratch_serve
source bench/measure.sh

# curl_config LIST OUTDIR: a curl config that fetches every URL of LIST into OUTDIR.
curl_config() {
  while read -r rel; do
    printf 'url = "%s/%s"\noutput = "%s/%s"\n' "$url" "$rel" "$2" "$rel"
  done < "$1"
}

check_md5() {  # check_md5 MANIFEST DIR: every file of the manifest in DIR has its MD5
  python3 - "$1" "$2" <<'PY'
import hashlib, json, sys
bad = [r["file"] for r in json.load(open(sys.argv[1]))
       if hashlib.md5(open(sys.argv[2] + "/" + r["file"], "rb").read()).hexdigest() != r["md5"]]
sys.exit("wrong MD5: %s" % bad[:5] if bad else 0)
PY
}

report() {  # report LABEL OURS THEIRS
  read -r ow oc om < "$work/$2.time"
  read -r tw tc tm < "$work/$3.time"
  printf '%-34s wall %7.2f s vs %7.2f s (%.2fx)  cpu %7.2f s vs %7.2f s (%.2fx)  peak %7.1f MiB vs %7.1f MiB (%.2fx)\n' \
    "$1" "$ow" "$tw" "$(awk -v a="$ow" -v b="$tw" 'BEGIN { print (b > 0 ? a / b : 0) }')" \
    "$oc" "$tc" "$(awk -v a="$oc" -v b="$tc" 'BEGIN { print (b > 0 ? a / b : 0) }')" \
    "$(awk -v k="$om" 'BEGIN { print k / 1024 }')" "$(awk -v k="$tm" 'BEGIN { print k / 1024 }')" \
    "$(awk -v a="$om" -v b="$tm" 'BEGIN { print (b > 0 ? a / b : 0) }')"
}

# (a) four large files, 20 MiB/s per transfer on both sides.
curl_config "$work/a.urls" "$work/curl_a" > "$work/a.curl"
measure a_curl curl -sS --fail -Z --parallel-max 4 --limit-rate 20M --create-dirs -K "$work/a.curl"
measure a_ours "$bin" download "$work/a.json" "$work/ours_a" "$url"
check_md5 "$work/a.json" "$work/ours_a"

# (b) many small files.
curl_config "$work/b.urls" "$work/curl_b" > "$work/b.curl"
measure b_curl curl -sS --fail -Z --parallel-max 4 --limit-rate 20M --create-dirs -K "$work/b.curl"
measure b_ours "$bin" download "$work/b.json" "$work/ours_b" "$url"
check_md5 "$work/b.json" "$work/ours_b"
measure b_free env ZU_BENCH_NO_SPEED_CAP=1 "$bin" download "$work/b.json" "$work/free_b" "$url"

# (c) one blob of many members.
curl_config "$work/c.urls" "$work/curl_c" > "$work/c.curl"
measure c_curl curl -sS --fail --limit-rate 20M --create-dirs -K "$work/c.curl"
measure c_ours "$bin" download "$work/c.json" "$work/ours_c" "$url"
check_md5 "$work/c.json" "$work/ours_c"
measure c_free env ZU_BENCH_NO_SPEED_CAP=1 "$bin" download "$work/c.json" "$work/free_c" "$url"
check_md5 "$work/c.json" "$work/free_c"

# (d) installing the files of (a): copy and check every copy.
(cd "$work/ours_a" && md5sum big/*.bin) > "$work/a.md5"
measure d_theirs bash -c "cp -r '$work/ours_a' '$work/cp_d' && cd '$work/cp_d' && md5sum --quiet -c '$work/a.md5'"
measure d_ours "$bin" copy "$work/a.json" "$work/ours_a" "$work/client_d"
check_md5 "$work/a.json" "$work/client_d"

echo "tasks benchmark: 4 x $big_mib MiB, $small_count small files, one blob of $members members (nginx on loopback)"
report "(a) 4 large files vs curl" a_ours a_curl
report "(b) $small_count small files vs curl" b_ours b_curl
read -r bw _ _ < "$work/b_ours.time"; read -r cw _ _ < "$work/b_curl.time"
printf '    files per second: ours %.0f, curl %.0f\n' \
  "$(awk -v n="$small_count" -v t="$bw" 'BEGIN { print n / t }')" "$(awk -v n="$small_count" -v t="$cw" 'BEGIN { print n / t }')"
report "    the same, our speed cap lifted" b_free b_curl
report "(c) blob of $members members vs whole" c_ours c_curl
report "    the same, our speed cap lifted" c_free c_curl
report "(d) copy task vs cp + md5sum -c" d_ours d_theirs
