#!/usr/bin/env bash
# Runs every bench program of a build, the Octave comparison and the shell
# loops, then prints the lines that carry a goal, and how many were missed.
#   bench/run_all.sh <builddir> [--threads=N] [--reps=N]
set -u

build=${1:?usage: run_all.sh <builddir> [--threads=N] [--reps=N]}
shift
here=$(cd "$(dirname "$0")" && pwd)
threads=$(nproc)
reps=15
for arg in "$@"; do
  case $arg in
    --threads=*) threads=${arg#--threads=} ;;
    --reps=*) reps=${arg#--reps=} ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done

log=$(mktemp)
trap 'rm -f "$log" "$log.oct"' EXIT
failed=0

for program in kernels_bench data_bench arith_bench user_kernel_bench; do
  if [ ! -x "$build/bin/$program" ]; then
    echo "== $program: not built; skipped" | tee -a "$log"
    continue
  fi
  if ! "$build/bin/$program" --threads="$threads" --reps="$reps" | tee -a "$log"; then
    echo "== $program failed" | tee -a "$log"
    failed=1
  fi
done

octave=$(command -v octave-cli || command -v octave || true)
if [ -z "$octave" ]; then
  echo "== octave: not installed; Zelvan/Octave ratios skipped"
elif grep -q '^== arithmetic' "$log"; then
  # Octave's BLAS gets the same threads as the benches.
  if OPENBLAS_NUM_THREADS=$threads OMP_NUM_THREADS=$threads \
       "$octave" --quiet --norc --no-history --no-window-system "$here/octave_ops.m" "$reps" > "$log.oct"; then
    echo "== arithmetic against GNU Octave ($("$octave" --version | head -1 | sed 's/.*version //')), host matrices"
    printf '  %-40s %11s %13s %7s\n' "operation" "zelvan_ms" "octave_ms" "ratio"
    # The zelvan medians come from the arith_bench lines of the same name.
    awk -F'\t' 'NR == FNR { octave[$1] = $2; next }
      /^== / { section = $0; next }
      section ~ /^== arithmetic/ {
        line = $0; sub(/^  /, "", line)
        for (name in octave)
          if (index(line, name) == 1) {
            split(substr(line, length(name) + 1), f, " ")
            printf "  %-40s %11.3f %13.3f %7.2f\n", name, f[1], octave[name], f[1] / octave[name]
          }
      }' "$log.oct" "$log"
  else
    echo "== octave run failed"
    failed=1
  fi
fi

if ! "$here/shell_loop.sh" "$build" 7 | tee -a "$log"; then
  echo "== shell loops failed"
  failed=1
fi

echo
echo "== summary: cores $(nproc), threads $threads"
grep -E ' (ok|MISSED)( |$)' "$log"
total=$(grep -cE ' (ok|MISSED)( |$)' "$log")
missed=$(grep -cE ' MISSED( |$)' "$log")
differ=$(grep -c 'results differ' "$log")
echo "  $missed of $total goals missed; $differ results differ from the reference"
exit $failed
