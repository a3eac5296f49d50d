#!/usr/bin/env bash
# Peak memory of a Velmora app against a minimal WebKitGTK program that shows
# the same page from file:// (bench/minimal-webkit), in the same run.
#
#   bench/app_memory.sh [BUILD_DIR] [RUNS]     (defaults: build, 10)
#
# A WebKitGTK program is three processes: the program itself (the UI), and
# the WebKitWebProcess and WebKitNetworkProcess that it starts. Neither
# `/usr/bin/time -v` nor getrusage sees a grandchild's peak, so the script
# polls the process tree itself: every 50 ms it lists the program's
# descendants and reads, for each, VmHWM (the kernel's own record of that
# process's peak resident size, so a peak between two polls is not missed) and
# Pss from smaps_rollup (its proportional share, shared pages divided among
# the processes that map them). The page (bench/app-page/stay.html) stays
# three seconds after its load event and then closes the window, which ends
# the program; the last poll falls in that idle time.
#
# Figures per run: the sum of the processes' VmHWM (an upper bound of the
# tree's peak: each process's peak counted even if they came at different
# times, and libraries shared by the processes counted in each), and the sum
# of their last Pss (the tree's memory when the page has settled, without
# double counting). The medians of RUNS runs, the two programs alternating,
# are compared. Target: the summed peak within 1.05 x of the minimal program.
set -euo pipefail
NEEDS_DISPLAY=1
source "$(dirname "$0")/app_common.sh"

# measure SIDE COMMAND...: runs the command, prints its processes, and adds
# "HWM_KB PSS_KB PROCESSES" to WORK/SIDE.txt. A program still running after
# 60 s is ended and the run fails.
measure() {
  local side=$1
  shift
  "$@" &
  local pid=$! p name hwm pss rc=0 deadline=$((SECONDS + 60))
  local -A peak last names
  while [ -e "/proc/$pid" ] && [ "$(awk '/^State:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)" != Z ]; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      kill "$pid"
      break
    fi
    local tree
    tree=$(ps -e -o pid=,ppid= | awk -v root="$pid" '
      { parent[$1] = $2 }
      END { for (p in parent) { q = p; while (q != root && q in parent && q > 1) q = parent[q]; if (q == root) print p } }')
    local files=()
    for p in $tree; do
      files+=("/proc/$p/status" "/proc/$p/smaps_rollup")
    done
    while read -r p name hwm pss; do
      names[$p]=$name
      [ "$hwm" -gt "${peak[$p]:-0}" ] && peak[$p]=$hwm
      [ "$pss" -gt 0 ] && last[$p]=$pss
    done < <(awk '
      FNR == 1 { split(FILENAME, part, "/"); p = part[3] }
      /^Name:/ { name[p] = $2 }
      /^VmHWM:/ { hwm[p] = $2 }
      /^Pss:/ { pss[p] = $2 }
      END { for (p in name) if (p in hwm) print p, name[p], hwm[p], pss[p] + 0 }' "${files[@]}" 2>/dev/null || true)
    sleep 0.05
  done
  wait "$pid" || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "app_memory: $* ended with $rc" >&2
    return 1
  fi
  local total_hwm=0 total_pss=0 count=0
  for p in "${!peak[@]}"; do
    printf '  %-14s %-16s VmHWM %7d kB  Pss %7d kB\n' "$side" "${names[$p]}" "${peak[$p]}" "${last[$p]:-0}"
    total_hwm=$((total_hwm + peak[$p]))
    total_pss=$((total_pss + ${last[$p]:-0}))
    count=$((count + 1))
  done
  if [ "$count" -lt 3 ]; then
    echo "app_memory: $side: only $count process(es) seen; did the page load?" >&2
  fi
  echo "$total_hwm $total_pss $count" >>"$WORK/$side.txt"
}

app=$(pack_page stay.html)
page="file://$PAGES/stay.html"
for run in $(seq 1 "$RUNS"); do
  echo "run $run/$RUNS"
  measure velmora "$app"
  measure minimal-webkit "$BUILD/bin/minimal-webkit" "$page"
done

for side in velmora minimal-webkit; do
  hwm=$(awk '{ print $1 }' "$WORK/$side.txt" | median)
  pss=$(awk '{ print $2 }' "$WORK/$side.txt" | median)
  printf '%-14s median of %s runs: summed peak (VmHWM) %.0f kB, summed Pss %.0f kB, processes %s\n' \
    "$side" "$RUNS" "$hwm" "$pss" "$(awk '{ print $3 }' "$WORK/$side.txt" | sort -u | paste -sd/)"
  eval "${side%-webkit}_hwm=$hwm ${side%-webkit}_pss=$pss"
done
pss_ratio=$(awk -v a="$velmora_pss" -v b="$minimal_pss" 'BEGIN { printf "%.3f", a / b }')
echo "summed Pss: $pss_ratio x"
verdict "peak memory, summed VmHWM kB" "$velmora_hwm" "$minimal_hwm" 1.05
