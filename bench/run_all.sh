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

for program in kernels_bench data_bench arith_bench index_bench fft_bench interp_bench splin_bench user_kernel_bench; do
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
