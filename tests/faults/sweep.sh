#!/bin/sh
# Sweeps ZELVAN_SIM_FAULTS over every entry point the toolbox calls while it
# runs representative.zv: one run with no fault lists the entry points and
# their call counts, then each entry point fails on its first, a middle and
# its last call. Every run must end without a crash (exit status 0 or 1), report an
# error at the shell (or, for a release dropped by a destructor, count the
# failed release), and leave no device allocation live after gpuExit.
#
# usage: sweep.sh ZELVAN_BINARY [LIB_DIR]
set -u
zelvan=$1
[ $# -ge 2 ] && export ZELVAN_LIB_DIR="$2"
here=$(cd "$(dirname "$0")" && pwd)
script="$here/representative.zv"
# The user kernel of the script, built once into a cache of the sweep's own.
export ZELVAN_AXPY_SOURCE="$here/../../examples/kernels/axpy.cu"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache"

# Calls whose failure is dropped on purpose (entry, or entry:call), and why:
#   cuCtxPopCurrent_v2  the guard that restores the thread's context pops in
#                       its destructor; a failed pop leaves one extra entry of
#                       the toolbox's own context on the thread's stack.
#   cudaGetLastError    the first step of every kernel-library function reads
#                       and discards a stale error, so a fault on such a call
#                       is dropped by design; the calls that check a launch
#                       are covered by the faults of cudaLaunch and of each
#                       kernel, whose pending error they must report.
#   cufftDestroy        gpuFFT destroys its plan once the transform is done
#                       and does not examine the result: the transform
#                       itself has succeeded.
silent="cuCtxPopCurrent_v2 cudaGetLastError cufftDestroy"

# Status for a failure: out of memory for allocations and the driver, a
# launch failure for kernels, an internal error for cuBLAS.
status_for() {
    case $1 in
    cublas*) echo 14 ;;
    cuda*) echo 2 ;;
    cu*) echo 2 ;;
    *) echo 4 ;;
    esac
}

ZELVAN_SIM_FAULTS= ZELVAN_SIM_REPORT=calls,leaks "$zelvan" "$script" >"$work/out" 2>"$work/err"
rc=$?
if [ $rc -ne 0 ] || ! grep -q '^done$' "$work/out" || ! grep -q 'no device allocation live at exit' "$work/err"; then
    echo "sweep: the script fails without faults (exit $rc)"
    cat "$work/out" "$work/err"
    exit 1
fi
grep '^simdevice: calls ' "$work/err" | awk '{print $3, $4}' >"$work/calls"
entries=$(wc -l <"$work/calls")
[ "$entries" -ge 30 ] || { echo "sweep: only $entries entry points seen"; exit 1; }

failures=0
runs=0
while read -r entry count; do
    for call in $(printf '%s\n%s\n%s\n' 1 $(((count + 1) / 2)) "$count" | sort -un); do
        runs=$((runs + 1))
        spec="$entry:$call=$(status_for "$entry")"
        ZELVAN_SIM_FAULTS="$spec" ZELVAN_SIM_REPORT=leaks "$zelvan" "$script" >"$work/out" 2>"$work/err"
        rc=$?
        problem=""
        if [ $rc -gt 1 ]; then
            problem="exit status $rc (crash)"
        elif ! grep -q 'no device allocation live at exit' "$work/err"; then
            problem="device allocations live after gpuExit"
        elif ! grep -q '^ERROR: ' "$work/out" && [ $rc -eq 0 ] &&
             ! grep -q 'release call(s) failed' "$work/err"; then
            case " $silent " in
            *" $entry "* | *" $entry:$call "*) ;;
            *) problem="no error reported" ;;
            esac
        fi
        if [ -n "$problem" ]; then
            failures=$((failures + 1))
            echo "sweep: ZELVAN_SIM_FAULTS=$spec: $problem"
            sed 's/^/    /' "$work/out" "$work/err" | tail -n 8
        fi
    done
done <"$work/calls"

# A malformed list is refused as a whole, with one line, and changes nothing
# (the valid first item included).
for bad in "cuInit:x=2" "cuInit:0=2" "cuInit:1=0" "cuInit:1=-3" ":1=2" "cuInit=2" "cuInit:1=2,,cuInit:2=2" \
    "cu Init:1=2" "cuInit:1=2x"; do
    ZELVAN_SIM_FAULTS="cuMemAlloc_v2:1=2,$bad" "$zelvan" "$script" >"$work/out" 2>"$work/err"
    rc=$?
    if [ $rc -ne 0 ] || ! grep -q '^done$' "$work/out" || [ "$(grep -c '^ZELVAN_SIM_FAULTS: ' "$work/err")" -ne 1 ]; then
        failures=$((failures + 1))
        echo "sweep: ZELVAN_SIM_FAULTS=cuMemAlloc_v2:1=2,$bad was not refused as a whole"
        cat "$work/out" "$work/err"
    fi
done

echo "sweep: $runs runs over $entries entry points, $failures failing"
[ $failures -eq 0 ]
