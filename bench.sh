#!/usr/bin/env bash
# Builds and runs the benchmarks; each prints one line per figure, in the
# convention of bench/benchlib.py (line()): the figure, its peer's in the
# same run, the ratio of our speed to the peer's, and why the peer differs
# in kind where it does. A line on a benchmark's standard output that is
# not in the convention fails the run. The run ends with one table of
# every figure, its peer, the ratio and the ratio's goal (bench/goals.txt),
# and a picture of the ratios against their goals (build-bench/
# bench-ratios.png).
#
#   ./bench.sh [--list] [--build-only] [--no-build] [AREA...] [ARG...]
#
# AREA names a directory under bench/ (fileio, nfs, ...): only its drivers
# run; none, every driver. --list shows each area's drivers and runs
# nothing; --build-only builds and runs nothing; --no-build runs what
# build-bench holds. Other arguments go to every driver. (The normal build
# builds the drivers too, unoptimised, and CI takes that as their build
# check.)
set -euo pipefail
cd "$(dirname "$0")"
list=0 build=1 run=1
areas=() args=()
for a in "$@"; do
  case "$a" in
  --list) list=1 ;;
  --build-only) run=0 ;;
  --no-build) build=0 ;;
  *)
    if [ -d "bench/$a" ] && [ -n "$a" ] && [ "${a#.}" = "$a" ] && [ "${a#*/}" = "$a" ]; then
      areas+=("$a")
    else
      args+=("$a")
    fi ;;
  esac
done
if [ $build -eq 1 ] || [ ! -f build-bench/build.ninja ]; then
  ./tools/deps.sh
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
# Every driver: the scripts the configuration writes, and the programs
# it builds (named as their targets).
drivers() {
  { ls build-bench/bench 2>/dev/null
    ninja -C build-bench -t targets all 2>/dev/null | sed -n 's/^\(bench_[A-Za-z0-9_]*\): .*/\1/p'
  } | sort -u
}
if [ $list -eq 1 ]; then
  # shellcheck disable=SC2046
  python3 bench/benchlib.py areas bench $(drivers) | awk '
    $1 != area { if (area != "") printf "\n"; area = $1; printf "%s:", area }
    { printf " %s", $2 }
    END { printf "\n" }'
  exit 0
fi
if [ $build -eq 1 ]; then
  ninja -C build-bench ${ZORVEX_JOBS:+-j "$ZORVEX_JOBS"}
fi
if [ $run -eq 0 ]; then
  exit 0
fi
# The drivers of the areas asked for, in the order of their names.
chosen=()
# shellcheck disable=SC2046
while read -r area drv; do
  if [ ${#areas[@]} -eq 0 ] || printf '%s\n' "${areas[@]}" | grep -qx "$area"; then
    chosen+=("$drv")
  fi
done < <(python3 bench/benchlib.py areas bench $(ls build-bench/bench) | sort -k2)
# Wall seconds each benchmark may take (bench/limits.txt, or
# ZORVEX_BENCH_LIMIT for every one); one that runs out is stopped, with
# every process it started (its process group: the boards too), and counts
# as a failure. The whole run has ZORVEX_BENCH_BUDGET seconds (30
# minutes): a driver gets no more than is left of them, and one that
# would start with none left does not run, and counts as a failure.
budget=${ZORVEX_BENCH_BUDGET:-1800}
declare -A limits=()
sum=0
# shellcheck disable=SC2046
while read -r secs drv; do
  limits[$drv]=${ZORVEX_BENCH_LIMIT:-$secs}
  sum=$((sum + ${limits[$drv]}))
done < <(python3 bench/benchlib.py limits "${chosen[@]}")
echo "== ${#chosen[@]} drivers, their limits ${sum} s in all, the run's budget ${budget} s"
start=$(date +%s)
status=0
all=build-bench/bench.all
: > "$all"
for name in "${chosen[@]}"; do
  b=build-bench/bench/$name
  [ -x "$b" ] || continue
  left=$((budget - ($(date +%s) - start)))
  limit=${limits[$name]}
  [ "$left" -lt "$limit" ] && limit=$left
  if [ "$limit" -le 0 ]; then
    echo "== $name: not run, the run's ${budget} s spent" | tee -a "$all"
    status=1
    continue
  fi
  echo "== $name (build-bench/bench/$name, at most $limit s)"
  echo "== $name" >> "$all"
  rc=0
  t0=$(date +%s)
  timeout -k 10 "$limit" "$b" ${args[@]+"${args[@]}"} > build-bench/bench.out || rc=$?
  cat build-bench/bench.out
  # Each driver's wall seconds, to see where a run's budget goes.
  echo "== $name took $(($(date +%s) - t0)) s"
  cat build-bench/bench.out >> "$all"
  if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
    echo "== $name: no result within $limit s, stopped" | tee -a "$all"
  elif [ $rc -ne 0 ]; then
    echo "== $name: failed (exit status $rc)" | tee -a "$all"
  elif ! python3 bench/benchlib.py check < build-bench/bench.out; then
    echo "== $name: lines outside the convention" | tee -a "$all"
    rc=1
  fi
  [ $rc -eq 0 ] || status=1
done
rm -f build-bench/bench.out
if [ ${#chosen[@]} -eq 0 ]; then
  echo "bench.sh: no driver in ${areas[*]:-any area}" >&2
  exit 1
fi
echo
echo "== the drivers took $(($(date +%s) - start)) s"
echo "== summary"
python3 bench/benchlib.py summary < "$all"
# The picture of the ratios against their goals, drawn by the system's
# own interpreter, whose Debian package (python3-matplotlib) it needs.
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3
png=build-bench/bench-ratios.png
if "$py" bench/benchlib.py plot "$png" < "$all"; then
  echo "== picture: $png"
else
  status=1
fi
exit $status
