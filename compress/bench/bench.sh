#!/usr/bin/env bash
# Times our compress against ncompress (/usr/bin/compress) on the same ~50 MB corpus, compressing
# and expanding through pipes. Usage: compress/bench/bench.sh [our compress binary]
set -euo pipefail
ours=${1:-build/release/compress/compress}
ref=/usr/bin/compress
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# Corpus: the project's own text files repeated to ~40 MB, plus 10 MB of random bytes.
while [ "$(stat -c%s "$dir/corpus" 2>/dev/null || echo 0)" -lt 40000000 ]; do
  find "$(dirname "$0")/../.." -name '*.md' -o -name '*.cpp' -o -name '*.h' | grep -v /build/ | xargs cat >> "$dir/corpus"
done
head -c 10000000 /dev/urandom >> "$dir/corpus"
ls -l "$dir/corpus"
"$ref" -c < "$dir/corpus" > "$dir/ref.Z" || true
"$ours" -c < "$dir/corpus" > "$dir/ours.Z" || true
cmp "$dir/ref.Z" "$dir/ours.Z" && echo "identical output"
if command -v hyperfine > /dev/null; then
  hyperfine -w 1 -r 5 -N \
    -n "ncompress compress" "$ref -c $dir/corpus" -n "ours compress" "$ours -c $dir/corpus" \
    -n "ncompress expand" "$ref -dc $dir/ref.Z" -n "ours expand" "$ours -dc $dir/ref.Z" --output=null
else
  for cmd in "$ref -c $dir/corpus" "$ours -c $dir/corpus" "$ref -dc $dir/ref.Z" "$ours -dc $dir/ref.Z"; do
    echo "$cmd"; time (for i in 1 2 3; do $cmd > /dev/null; done)
  done
fi
