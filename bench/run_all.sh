#!/usr/bin/env bash
# Runs every bench program of a build, the NumPy and Octave comparisons and
# the shell loops, then prints the lines that carry a goal, and how many were
# missed, and writes <builddir>/bench/report.md. The gateway sweep, the
# products and the kernels run with 1 worker, 2 workers and all of them.
#   bench/run_all.sh <builddir> [--threads=N] [--reps=N] [--sizes=10,100,...]
set -u -o pipefail

build=${1:?usage: run_all.sh <builddir> [--threads=N] [--reps=N]}
shift
here=$(cd "$(dirname "$0")" && pwd)
threads=$(nproc)
reps=15
sizes=10,100,300,1000,4000
for arg in "$@"; do
  case $arg in
    --threads=*) threads=${arg#--threads=} ;;
    --reps=*) reps=${arg#--reps=} ;;
    --sizes=*) sizes=${arg#--sizes=} ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done

log=$(mktemp)
logs=$(mktemp -d)
trap 'rm -rf "$log" "$log.oct" "$logs"' EXIT
failed=0

# Worker counts of the sweeps: 1, 2 and all (without repeats).
counts=$(printf '%s\n' 1 2 "$threads" | awk '$1 <= '"$threads"' && !seen[$1]++')

run() {  # run <program> <output file> <arguments...>
  local program=$1 output=$2
  shift 2
  if [ ! -x "$build/bin/$program" ]; then
    echo "== $program: not built; skipped" | tee -a "$log"
    return
  fi
  if ! "$build/bin/$program" "$@" | tee "$output" | grep -v '^@' | tee -a "$log"; then
    echo "== $program failed" | tee -a "$log"
    failed=1
  fi
}

# NumPy, where some python3 has it (single-threaded element-wise, its BLAS
# gets the bench's threads). It runs just before and just after the gateway
# sweep on all workers, whose rows are set against it: this machine's speed
# drifts over minutes, and the report takes the faster of the two NumPy
# times of a row.
numpy_python=""
for candidate in python3 /usr/bin/python3; do
  if command -v "$candidate" >/dev/null && "$candidate" -c 'import numpy' 2>/dev/null; then
    numpy_python=$candidate
    break
  fi
done
numpy_run() {  # numpy_run <output file>
  [ -n "$numpy_python" ] || return 0
  OPENBLAS_NUM_THREADS=$threads "$numpy_python" "$here/numpy_ops.py" --sizes="$sizes" --reps="$reps" \
    | tee -a "$1" | grep -v '^@'
}
[ -n "$numpy_python" ] || echo "== numpy: not installed; Zelvan/NumPy ratios skipped"

for count in $counts; do
  run kernels_bench "$logs/kernels_$count.txt" --threads="$count" --reps="$reps"
  [ "$count" = "$threads" ] && numpy_run "$logs/numpy.txt"
  run gateway_bench "$logs/gateway_$count.txt" --threads="$count" --reps="$reps" --sizes="$sizes"
  [ "$count" = "$threads" ] && numpy_run "$logs/numpy.txt"
  run product_bench "$logs/product_$count.txt" --threads="$count" --reps="$reps"
done
# The rows set against NumPy, again in rounds on all workers, each round of
# ours next to a NumPy run (which goes first alternates): the machine's speed
# drifts within seconds, so the report sets each round against its own NumPy
# and takes the median of the rounds' ratios.
pair_sizes=$(printf '%s\n' ${sizes//,/ } | awk '$1 >= 100 && $1 <= 1000' | paste -sd, -)
if [ -n "$numpy_python" ] && [ -n "$pair_sizes" ] && [ -x "$build/bin/gateway_bench" ]; then
  echo "== NumPy rounds: gateway_bench --loop-only and numpy_ops.py, 5 rounds, sizes $pair_sizes, threads $threads"
  for round in 1 2 3 4 5; do
    ours() { "$build/bin/gateway_bench" --loop-only --threads="$threads" --reps="$reps" --sizes="$pair_sizes" \
               > "$logs/pair_gateway_$round.txt" || { echo "== gateway_bench --loop-only failed"; failed=1; }; }
    theirs() { OPENBLAS_NUM_THREADS=$threads "$numpy_python" "$here/numpy_ops.py" --sizes="$pair_sizes" \
                 --reps="$reps" > "$logs/pair_numpy_$round.txt"; }
    if [ $((round % 2)) = 1 ]; then theirs; ours; else ours; theirs; fi
  done
fi

for program in data_bench arith_bench index_bench fft_bench interp_bench splin_bench user_kernel_bench; do
  run "$program" "$logs/$program.txt" --threads="$threads" --reps="$reps"
  cat "$logs/$program.txt" >> "$logs/rest.txt" 2>/dev/null
done

octave=$(command -v octave-cli || command -v octave || true)
# Octave's timings of the same work, beside the zelvan medians of the lines of
# the same name in a bench section: section title, script, what it times.
octave_ratios() {
  local section=$1 script=$2 what=$3
  grep -q "^== $section" "$log" || return 0
  # Octave's BLAS and FFTW get the same threads as the benches.
  if OPENBLAS_NUM_THREADS=$threads OMP_NUM_THREADS=$threads \
       "$octave" --quiet --norc --no-history --no-window-system "$here/$script" "$reps" "$threads" > "$log.oct"; then
    echo "== $section against GNU Octave ($("$octave" --version | head -1 | sed 's/.*version //')), $what"
    printf '  %-40s %11s %13s %7s\n' "operation" "zelvan_ms" "octave_ms" "ratio"
    awk -F'\t' -v section="^== $section" 'NR == FNR { octave[$1] = $2; next }
      /^== / { current = $0; next }
      current ~ section {
        line = $0; sub(/^  /, "", line)
        for (name in octave)
          if (index(line, name) == 1) {
            split(substr(line, length(name) + 1), f, " ")
            printf "  %-40s %11.3f %13.3f %7.2f\n", name, f[1], octave[name], f[1] / octave[name]
          }
      }' "$log.oct" "$log"
  else
    echo "== octave run of $script failed"
    failed=1
  fi
}
if [ -z "$octave" ]; then
  echo "== octave: not installed; Zelvan/Octave ratios skipped"
else
  octave_ratios arithmetic octave_ops.m "host matrices"
  octave_ratios fft octave_fft.m "host arrays (fft, fft2, fftn)"
fi

if ! "$here/shell_loop.sh" "$build" 7 | tee -a "$log" | tee -a "$logs/rest.txt"; then
  echo "== shell loops failed"
  failed=1
fi

python3 "$here/report.py" "$logs" "$build/bench/report.md" || failed=1

echo
echo "== summary: cores $(nproc), threads $threads"
grep -E ' (ok|MISSED)( |$)' "$log"
total=$(grep -cE ' (ok|MISSED)( |$)' "$log")
missed=$(grep -cE ' MISSED( |$)' "$log")
differ=$(grep -c 'results differ' "$log")
echo "  $missed of $total goals missed; $differ results differ from the reference"
exit $failed
