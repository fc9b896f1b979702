# Shared helpers of the test-server scripts: ports, TLS material, the env file the
# tests read, and stopping every process a server started, by process group.
# shellcheck shell=bash

PYTHON=/usr/bin/python3

free_port() {
  "$PYTHON" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

random_secret() {
  openssl rand -hex 12
}

# wait_for_port PORT SECONDS
wait_for_port() {
  local port=$1 deadline=$((SECONDS + $2))
  while ((SECONDS < deadline)); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# make_tls DIR: a CA and a server certificate for 127.0.0.1 and localhost, made fresh.
make_tls() {
  local dir=$1
  (
    cd "$dir"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem \
      -days 2 -subj "/CN=Pelmar Test CA" -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr \
      -subj "/CN=127.0.0.1" 2>/dev/null
    printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost" "basicConstraints=CA:FALSE" \
      "extendedKeyUsage=serverAuth" "keyUsage=critical,digitalSignature,keyAgreement" >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext \
      -out server.pem 2>/dev/null
    chmod 644 ca.pem server.pem
    chmod 600 ca.key
  )
}

# start_daemon STATE LOG COMMAND...: runs COMMAND in a session of its own, so stopping
# its process group also ends whatever it spawned; records the group's id.
start_daemon() {
  local state=$1 log=$2
  shift 2
  setsid "$@" </dev/null >>"$log" 2>&1 &
  echo $! >>"$state/pids"
}

# stop_all STATE: ends every recorded process group (TERM, then KILL after 5 s) and
# removes the runtime folder recorded in STATE.
stop_all() {
  local state=$1 pid deadline alive
  if [[ -f "$state/pids" ]]; then
    while read -r pid; do
      [[ -n "$pid" ]] && kill -TERM -- "-$pid" 2>/dev/null || true
    done <"$state/pids"
    deadline=$((SECONDS + 5))
    while ((SECONDS < deadline)); do
      alive=0
      while read -r pid; do
        if [[ -n "$pid" ]] && kill -0 -- "-$pid" 2>/dev/null; then alive=1; fi
      done <"$state/pids"
      ((alive)) || break
      sleep 0.1
    done
    while read -r pid; do
      [[ -n "$pid" ]] && kill -KILL -- "-$pid" 2>/dev/null || true
    done <"$state/pids"
    rm -f "$state/pids"
  fi
  if [[ -f "$state/runtime" ]]; then
    local runtime
    runtime=$(cat "$state/runtime")
    [[ "$runtime" == /tmp/pelmar-* ]] && rm -rf "$runtime"
    rm -f "$state/runtime"
  fi
  rm -f "$state/env"
}

# new_runtime STATE NAME: a fresh folder under /tmp for the server's files, readable by
# the unprivileged users servers drop to.
new_runtime() {
  local state=$1 name=$2 runtime
  runtime=$(mktemp -d "/tmp/pelmar-$name-XXXXXX")
  chmod 755 "$runtime"
  echo "$runtime" >"$state/runtime"
  echo "$runtime"
}

# write_env STATE KEY=VALUE...: the file the tests read; written last, so its presence
# means the server is ready.
write_env() {
  local state=$1
  shift
  printf '%s\n' "$@" >"$state/env.tmp"
  mv "$state/env.tmp" "$state/env"
}

# run_command NAME start|stop STATE: shared entry of the three server scripts.
usage() {
  echo "usage: $(basename "$0") start|stop STATE_DIR" >&2
  exit 2
}
