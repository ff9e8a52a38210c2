# Starts synods-sim on a free port for the calling script and stops it when
# that script exits. Source it, then: start_sim SIM_PATH [OPTIONS...]
# Sets SIM_PORT.
sim_pid=""
stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
  fi
}
trap stop_sim EXIT

start_sim() {
  local sim=$1 out line i
  shift
  out=$(mktemp)
  "$sim" --port 0 "$@" >"$out" &
  sim_pid=$!
  for ((i = 0; i < 200; i++)); do
    # Only a whole first line counts: the port may still be on its way.
    line=$(head -n 1 "$out")
    if [ "$(wc -l <"$out")" -ge 1 ] && [[ $line =~ ^synods-sim\ listening\ on\ .*:([0-9]+)$ ]]; then
      SIM_PORT=${BASH_REMATCH[1]}
      rm -f "$out"
      return 0
    fi
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "synods-sim did not start: $(cat "$out")" >&2
  rm -f "$out"
  return 1
}
