# Sourced by the idle benchmarks: what a process has used so far, read from /proc.

# cpu_ms PID: the CPU time of all the process's threads so far, in milliseconds.
cpu_ms() {
  local stat fields
  stat=$(cat "/proc/$1/stat")
  # The command name in parentheses may hold blanks; the fields after it do not.
  read -r -a fields <<<"${stat##*) }"
  echo $(((fields[11] + fields[12]) * 1000 / $(getconf CLK_TCK)))
}
# wakeups PID: voluntary context switches of all threads so far, i.e. how often they slept and woke.
wakeups() { cat /proc/"$1"/task/*/status | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n }'; }
