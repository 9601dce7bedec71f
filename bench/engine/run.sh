#!/usr/bin/env bash
# The download engine against curl in one run, on files served by nginx on loopback. Both sides
# move at most 20 MiB/s per transfer, four transfers at once.
#   small: a first install of many files of 1-64 KiB
#   mixed: a first install of 4 large files, 600 small ones and one blob of 500 members
#   large: 4 large files through the scheduler alone against curl alone
# A first install is zu_update_driver (download into "temp", every file checked, copied into
# "Client" with an MD5 check of each copy, file list saved, "temp" removed) against curl
# followed by md5sum -c and cp of the same objects. Prints wall time, CPU time (user + system)
# and peak memory of each side, their ratios (ours / theirs; below 1 is better) and our wall
# time against the floor the speed cap sets (bytes / 80 MiB/s).
# Usage: bench/engine/run.sh [--quick] [build-dir]; ZU_BENCH_CASES="small mixed" runs only those.
set -euo pipefail
cases=${ZU_BENCH_CASES:-small mixed large}
cd "$(dirname "$0")/../.."
small_count=5000 mixed_large_mib=100 mixed_small=600 mixed_members=500 large_mib=256
if [ "${1:-}" = "--quick" ]; then
  small_count=1000 mixed_large_mib=16 mixed_small=200 mixed_members=100 large_mib=32
  shift
fi
build=${1:-build}
driver=$build/bin/zu_update_driver
tasks=$build/bin/tasks_bench
for bin in "$driver" "$tasks"; do
  [ -x "$bin" ] || { echo "build first (cmake --build <dir> --target zu_benchmarks): $bin missing" >&2; exit 1; }
done

source tools/nginx/scratch_server.sh
scratch_begin

# Per case NAME: NAME.json (the manifest's file list), NAME.urls and NAME.md5 (the objects the
# peer fetches and checks) and NAME.bytes (what the manifest installs).
python3 - "$work" "$small_count" "$mixed_large_mib" "$mixed_small" "$mixed_members" "$large_mib" <<'PY'
import hashlib, json, os, random, sys
work = sys.argv[1]
small_count, mixed_large_mib, mixed_small, mixed_members, large_mib = map(int, sys.argv[2:])
www = os.path.join(work, "www")
rng = random.Random(11)

def put(rel, data):
    path = os.path.join(www, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)
    return hashlib.md5(data).hexdigest()

class Case:
    def __init__(self, name):
        self.name, self.records, self.objects = name, [], []

    def src(self, rel, data):
        md5 = put(self.name + "/" + rel, data)
        self.objects.append((self.name + "/" + rel, md5))
        self.records.append({"file": rel, "md5": md5, "fileType": "src", "fileSize": len(data), "offset": 0,
                             "url": self.name + "/" + rel})

    def blob(self, rel, members, kib_max):
        parts, offset = [], 0
        for i in range(members):
            data = os.urandom(rng.randint(1, kib_max) << 10)
            self.records.append({"file": "members/%d.dat" % i, "md5": hashlib.md5(data).hexdigest(),
                                 "fileType": "merge", "fileSize": len(data), "offset": offset,
                                 "url": self.name + "/" + rel})
            parts.append(data)
            offset += len(data)
        self.objects.append((self.name + "/" + rel, put(self.name + "/" + rel, b"".join(parts))))

    def save(self):
        base = os.path.join(work, self.name)
        json.dump({"fileList": self.records}, open(base + ".json", "w"))
        json.dump(self.records, open(base + ".list.json", "w"))
        open(base + ".urls", "w").write("".join(u + "\n" for u, _ in self.objects))
        open(base + ".md5", "w").write("".join("%s  %s\n" % (m, u) for u, m in self.objects))
        open(base + ".bytes", "w").write("%d\n" % sum(r["fileSize"] for r in self.records))

small = Case("small")
for i in range(small_count):
    small.src("small/%02d/%d.bin" % (i % 50, i), os.urandom(rng.randint(1, 64) << 10))
small.save()

mixed = Case("mixed")
for i in range(4):
    mixed.src("Data/large_%d.pak" % i, os.urandom(mixed_large_mib << 20))
for i in range(mixed_small):
    mixed.src("Data/small/%02d/%d.bin" % (i % 50, i), os.urandom(rng.randint(1, 64) << 10))
mixed.blob("blob/members.pak", mixed_members, 192)
mixed.save()

large = Case("large")
for i in range(4):
    large.src("big/%d.bin" % i, os.urandom(large_mib << 20))
large.save()
PY

scratch_serve

source bench/measure.sh

# fetch NAME OUTDIR: curl fetches every object of case NAME into OUTDIR; times in NAME_fetch.
fetch() {
  while read -r rel; do
    printf 'url = "%s/%s"\noutput = "%s/%s"\n' "$url" "$rel" "$2" "$rel"
  done < "$work/$1.urls" > "$work/$1.curl"
  measure "$1_fetch" curl -sS --fail -Z --parallel-max 4 --limit-rate 20M --create-dirs -K "$work/$1.curl"
}

check_md5() {  # check_md5 NAME DIR: every file of case NAME's manifest in DIR has its MD5
  python3 - "$work/$1.list.json" "$2" <<'PY'
import hashlib, json, sys
bad = [r["file"] for r in json.load(open(sys.argv[1]))
       if hashlib.md5(open(sys.argv[2] + "/" + r["file"], "rb").read()).hexdigest() != r["md5"]]
sys.exit("wrong MD5: %s" % bad[:5] if bad else 0)
PY
}

# install NAME: a first install of case NAME by both sides; times in NAME_ours and NAME_theirs.
install() {
  local name=$1
  fetch "$name" "$work/theirs_$name/temp"
  measure "${name}_check" bash -c "cd '$work/theirs_$name/temp' && md5sum --quiet -c '$work/$name.md5' &&
    cp -r . '$work/theirs_$name/Client'"
  # Both steps together: times add up, the peak is the larger one.
  paste "$work/${name}_fetch.time" "$work/${name}_check.time" |
    awk '{ printf "%.2f %.2f %d\n", $1 + $4, $2 + $5, ($3 > $6 ? $3 : $6) }' > "$work/${name}_theirs.time"
  rm -rf "$work/theirs_$name"

  mkdir -p "$work/ours_$name/Launcher"
  measure "${name}_ours" "$driver" --manifest "$work/$name.json" --hosts "$url" --app-dir "$work/ours_$name/Launcher"
  tail -1 "$work/${name}_ours.out" | grep -q '"event":"finished"' ||
    { echo "our $name run did not finish:" >&2; tail -3 "$work/${name}_ours.out" >&2; exit 1; }
  [ ! -e "$work/ours_$name/temp" ] || { echo "our temporary folder is still there" >&2; exit 1; }
  check_md5 "$name" "$work/ours_$name/Client"
  rm -rf "$work/ours_$name"
}

report() {  # report LABEL CASE OURS THEIRS
  read -r ow oc om < "$work/$3.time"
  read -r tw tc tm < "$work/$4.time"
  local bytes floor
  bytes=$(cat "$work/$2.bytes")
  floor=$(awk -v b="$bytes" 'BEGIN { print b / (80 * 1048576) }')
  printf '%-28s wall %6.2f s vs %6.2f s (%.2fx)  cpu %6.2f s vs %6.2f s (%.2fx)  peak %6.1f vs %6.1f MiB (%.2fx)  floor %5.2f s (%.2fx)\n' \
    "$1" "$ow" "$tw" "$(awk -v a="$ow" -v b="$tw" 'BEGIN { print (b > 0 ? a / b : 0) }')" \
    "$oc" "$tc" "$(awk -v a="$oc" -v b="$tc" 'BEGIN { print (b > 0 ? a / b : 0) }')" \
    "$(awk -v k="$om" 'BEGIN { print k / 1024 }')" "$(awk -v k="$tm" 'BEGIN { print k / 1024 }')" \
    "$(awk -v a="$om" -v b="$tm" 'BEGIN { print (b > 0 ? a / b : 0) }')" \
    "$floor" "$(awk -v a="$ow" -v f="$floor" 'BEGIN { print (f > 0 ? a / f : 0) }')"
}

wanted() { [[ " $cases " == *" $1 "* ]]; }
if wanted small; then install small; fi
if wanted mixed; then install mixed; fi
if wanted large; then
  # The scheduler alone against curl alone.
  fetch large "$work/theirs_large"
  rm -rf "$work/theirs_large"
  measure large_ours "$tasks" download "$work/large.list.json" "$work/ours_large" "$url"
  check_md5 large "$work/ours_large"
fi

mib() { awk -v b="$(cat "$work/$1.bytes")" 'BEGIN { printf "%.1f", b / 1048576 }'; }
echo "engine benchmark (nginx on loopback, 4 transfers of at most 20 MiB/s on both sides)"
if wanted small; then report "small: $small_count files, $(mib small) MiB" small small_ours small_theirs; fi
if wanted mixed; then report "mixed: install of $(mib mixed) MiB" mixed mixed_ours mixed_theirs; fi
if wanted large; then report "large: 4 x $large_mib MiB, fetch only" large large_ours large_fetch; fi
