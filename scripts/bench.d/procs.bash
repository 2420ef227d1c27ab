# Shared by the benchmarks written in shell (sourced, never run on its own: scripts/bench runs only
# the *.sh files here). Each reads the program whose id is in $app and the processes it started.

# The program and its children (the web engine's web and network processes).
pids() { echo $app; pgrep -P $app || true; }
# CPU clock ticks used so far by all of them.
ticks() { local t=0; for p in $(pids); do
  read -r -a f < <(sed 's/^.*) //' /proc/$p/stat); t=$((t + f[11] + f[12])); done; echo $t; }
# "PSS USS" in MiB for all of them, then "name pss/uss" for each.
mem() { local pss=0 uss=0 per=""; for p in $(pids); do
  s=$(awk '/^Pss:/{print $2}' /proc/$p/smaps_rollup); u=$(awk '/^Private/{t+=$2} END{print t}' /proc/$p/smaps_rollup)
  pss=$((pss + s)); uss=$((uss + u)); per="$per $(cat /proc/$p/comm) $((s / 1024))/$((u / 1024))"; done
  echo "$((pss / 1024)) $((uss / 1024))$per"; }
# Percent of one core used over $3 seconds between two readings of ticks, $1 and $2.
cpu_percent() { awk -v d=$(($2 - $1)) -v hz="$(getconf CLK_TCK)" -v s="$3" 'BEGIN{printf "%.3f", d / hz / s * 100}'; }
