#!/usr/bin/env bash
# Times our compress against ncompress (/usr/bin/compress) on one corpus, compressing to standard
# output and expanding ncompress's own .Z file, and reports the CPU time (user + system, best of
# the runs, and the spread of the runs) of each and the ratio ours / ncompress.
# Usage: compress/bench/bench.sh [our compress binary] [runs]
set -euo pipefail
ours=${1:-build/release/compress/compress}
runs=${2:-7}
ref=/usr/bin/compress
[ -x "$ref" ] || { echo "ncompress is not installed (apt-get install ncompress)" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# Corpus: the project's own text files repeated to ~40 MB, 8 MB of the system's programs and 4 MB
# of random bytes.
src=$(cd "$(dirname "$0")/../.." && pwd)
while [ "$(stat -c%s "$dir/corpus" 2>/dev/null || echo 0)" -lt 40000000 ]; do
  find "$src" -path "$src/build" -prune -o \( -name '*.md' -o -name '*.cpp' -o -name '*.h' \) -print0 |
    xargs -0 cat >> "$dir/corpus"
done
(find /usr/bin -type f -size -2M -print0 | sort -z | xargs -0 cat 2>/dev/null || true) | head -c 8000000 >> "$dir/corpus"
head -c 4000000 /dev/urandom >> "$dir/corpus"
echo "corpus: $(stat -c%s "$dir/corpus") bytes; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$ref" -c < "$dir/corpus" > "$dir/ref.Z" || true
"$ours" -c < "$dir/corpus" > "$dir/ours.Z" || true
if cmp -s "$dir/ref.Z" "$dir/ours.Z"; then echo "compressed output identical"; else echo "COMPRESSED OUTPUT DIFFERS"; fi
"$ours" -dc < "$dir/ref.Z" > "$dir/back"
if cmp -s "$dir/corpus" "$dir/back"; then echo "expansion identical"; else echo "EXPANSION DIFFERS"; fi
python3 - "$ref" "$ours" "$dir/corpus" "$dir/ref.Z" "$runs" <<'EOF'
import os, subprocess, sys
ref, ours, corpus, refz, runs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])

def cpu(prog, flag, path):
    with open(path, 'rb') as src, open(os.devnull, 'wb') as dst:
        p = subprocess.Popen([prog, flag], stdin=src, stdout=dst)
        _, status, ru = os.wait4(p.pid, 0)
    if os.waitstatus_to_exitcode(status) not in (0, 2):
        sys.exit(f"{prog} {flag} failed")
    return ru.ru_utime + ru.ru_stime

for name, flag, path in (("compress -c", "-c", corpus), ("compress -dc", "-dc", refz)):
    t = {ref: [], ours: []}
    for _ in range(runs):  # interleaved, so that a change of the machine's load hits both
        for prog in (ref, ours):
            t[prog].append(cpu(prog, flag, path))
    r, o = min(t[ref]), min(t[ours])
    print(f"{name:13} ncompress {r*1000:7.1f} ms (spread {(max(t[ref])-r)*1000:5.1f})  "
          f"ours {o*1000:7.1f} ms (spread {(max(t[ours])-o)*1000:5.1f})  ours/ncompress {o/r:.3f}x")
EOF
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
