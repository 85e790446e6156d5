#!/usr/bin/env bash
# Interpreter speed: the scalar loop in zelvan and GNU Octave side by side,
# the cost of one gateway call (gpuUsed) and of one scalar read a(i, j) of a
# GPU matrix in zelvan. Whole processes are timed, interleaved, and the time
# of an empty script is taken off.
#   bench/shell_loop.sh <builddir> [repetitions]
set -u

build=${1:?usage: shell_loop.sh <builddir> [repetitions]}
reps=${2:-7}
zelvan="$build/bin/zelvan"
octave=$(command -v octave-cli || command -v octave || true)

if [ ! -x "$zelvan" ]; then
  echo "== shell: $zelvan not built; skipped"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo '' > "$work/empty.zv"
echo 's = 0; for k = 1:1000000, s = s + k * 0.5; end' > "$work/loop.zv"
printf 'gpuInit();\nfor k = 1:100000, end\n' > "$work/gpu_empty.zv"
printf 'gpuInit();\nfor k = 1:100000, gpuUsed(); end\n' > "$work/gpu_used.zv"
# 10^4 reads a(i, j) of a 4000 x 4000 GPU matrix, against the same loop
# forming the same indices.
printf 'gpuInit();\na = gpuOnes(4000, 4000);\nfor k = 1:10000, i = mod(k * 37, 4000) + 1; j = mod(k * 91, 4000) + 1; end\n' > "$work/read_empty.zv"
printf 'gpuInit();\na = gpuOnes(4000, 4000);\nfor k = 1:10000, i = mod(k * 37, 4000) + 1; j = mod(k * 91, 4000) + 1; v = a(i, j); end\n' > "$work/read_loop.zv"
cp "$work/empty.zv" "$work/empty.m"
cp "$work/loop.zv" "$work/loop.m"

# Wall time of one run in milliseconds; a failing run stops the bench.
run_ms() {
  local start stop
  start=$(date +%s%N)
  if ! "$@" > "$work/out" 2>&1; then
    echo "failed: $*" >&2
    cat "$work/out" >&2
    exit 1
  fi
  stop=$(date +%s%N)
  echo $(( (stop - start) / 1000 ))
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

octave_run() { "$octave" --quiet --norc --no-history --no-window-system "$1"; }

: > "$work/z_empty"; : > "$work/z_loop"; : > "$work/o_empty"; : > "$work/o_loop"
: > "$work/g_empty"; : > "$work/g_used"; : > "$work/r_empty"; : > "$work/r_loop"
for ((i = 0; i < reps; i++)); do
  run_ms "$zelvan" "$work/empty.zv" >> "$work/z_empty"
  run_ms "$zelvan" "$work/loop.zv" >> "$work/z_loop"
  if [ -n "$octave" ]; then
    run_ms octave_run "$work/empty.m" >> "$work/o_empty"
    run_ms octave_run "$work/loop.m" >> "$work/o_loop"
  fi
  run_ms "$zelvan" "$work/gpu_empty.zv" >> "$work/g_empty"
  run_ms "$zelvan" "$work/gpu_used.zv" >> "$work/g_used"
  run_ms "$zelvan" "$work/read_empty.zv" >> "$work/r_empty"
  run_ms "$zelvan" "$work/read_loop.zv" >> "$work/r_loop"
done

us() { median < "$work/$1"; }
ms() { awk -v t="$1" 'BEGIN { printf "%.1f", t / 1000 }'; }

z_start=$(us z_empty); z_loop=$(us z_loop)
z_net=$(awk -v a="$z_loop" -v b="$z_start" 'BEGIN { print a - b }')

echo "== shell: cores $(nproc), $reps runs of each script (medians, startup taken off)"
printf '  %-40s %11s %13s %7s %6s\n' "operation" "zelvan_ms" "reference_ms" "ratio" "goal"
if [ -n "$octave" ]; then
  o_start=$(us o_empty); o_loop=$(us o_loop)
  o_net=$(awk -v a="$o_loop" -v b="$o_start" 'BEGIN { print a - b }')
  awk -v z="$z_net" -v o="$o_net" 'BEGIN {
    r = z / o
    printf "  %-40s %11.1f %13.1f %7.2f %6.2f  %s\n", "scalar loop 1e6 (vs octave)", z / 1000, o / 1000, r, 1.0,
           r <= 1.0 ? "ok" : "MISSED" }'
  echo "  (startup: zelvan $(ms "$z_start") ms, octave $(ms "$o_start") ms)"
else
  printf '  %-40s %11s\n' "scalar loop 1e6" "$(ms "$z_net")"
  echo "  octave not installed: comparison skipped"
fi

g_empty=$(us g_empty); g_used=$(us g_used)
awk -v u="$g_used" -v e="$g_empty" 'BEGIN {
  per = (u - e) / 100000
  printf "  %-40s %11.1f %13.1f %7s %6s\n", "gpuUsed loop 1e5, empty loop (runs, ms)", u / 1000, e / 1000, "-", "-"
  printf "  %-40s %11.3f %13s %7s %6.2f  %s\n", "gpuUsed call overhead (us per call)", per, "-", "-", 2.0,
         per <= 2.0 ? "ok" : "MISSED" }'

r_empty=$(us r_empty); r_loop=$(us r_loop)
awk -v r="$r_loop" -v e="$r_empty" 'BEGIN {
  per = (r - e) / 10000
  printf "  %-40s %11.1f %13.1f %7s %6s\n", "GPU read loop 1e4, index loop (runs, ms)", r / 1000, e / 1000, "-", "-"
  printf "  %-40s %11.2f %13s %7s %6.2f  %s\n", "a(i, j) of 4000 x 4000 (us per read)", per, "-", "-", 20.0,
         per <= 20.0 ? "ok" : "MISSED" }'

# CPU time beyond wall time: idle threads (OpenBLAS's, the device's helpers)
# must not spin while the interpreter runs. An empty script, and the scalar
# loop after a matrix product has woken OpenBLAS's threads.
printf 'a = rand(300, 300); b = a * a;\ns = 0; for k = 1:1000000, s = s + k * 0.5; end\n' > "$work/blas_loop.zv"
for script in empty.zv blas_loop.zv; do
  TIMEFORMAT='%R %U %S'
  { time "$zelvan" "$work/$script" > /dev/null 2>&1; } 2> "$work/time" || true
  awk -v name="$script" '{ extra = $2 + $3 - $1
    printf "  %-40s %11.2f %13.2f %7s %6.2f  %s\n", "cpu beyond wall, " name " (s)", extra, $1, "-", 0.05,
           extra <= 0.05 ? "ok" : "MISSED" }' "$work/time"
done
