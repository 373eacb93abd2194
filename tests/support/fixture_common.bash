# Shell functions that the server fixtures share: the test PKI, a free loopback port, and stopping a
# server by pid with a watchdog that stops it when its owner is gone. Sourced, never run.
# shellcheck shell=bash

# --- TLS material -------------------------------------------------------------------------------

writeOpensslConfig() {
  local certDir="$1"
  cat >"$certDir/openssl.cnf" <<CNF
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = unused
[ ca_ext ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ leaf_ext ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = \${ENV::CARDROLL_SAN}
[ ca ]
default_ca = test_ca
[ test_ca ]
database = \${ENV::CARDROLL_CA_DIR}/index.txt
new_certs_dir = \${ENV::CARDROLL_CA_DIR}
serial = \${ENV::CARDROLL_CA_DIR}/serial
default_md = sha256
policy = any_name
unique_subject = no
email_in_dn = no
[ any_name ]
commonName = supplied
CNF
}

newKey() {
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null
}

# makeCa DIR NAME COMMON_NAME: NAME.pem and NAME-key.pem, plus the bookkeeping `openssl ca` needs.
makeCa() {
  local certDir="$1" name="$2" commonName="$3"
  newKey "$certDir/$name-key.pem"
  openssl req -new -x509 -config "$certDir/openssl.cnf" -key "$certDir/$name-key.pem" \
    -subj "/CN=$commonName" -days 3650 -extensions ca_ext -out "$certDir/$name.pem"
  mkdir -p "$certDir/$name.db"
  : >"$certDir/$name.db/index.txt"
  echo 01 >"$certDir/$name.db/serial"
}

# makeLeaf DIR CA NAME SAN START END: NAME.pem and NAME-key.pem signed by CA, valid from START to END
# (YYYYMMDDHHMMSSZ).
makeLeaf() {
  local certDir="$1" ca="$2" name="$3" san="$4" start="$5" end="$6"
  newKey "$certDir/$name-key.pem"
  CARDROLL_SAN="$san" openssl req -new -config "$certDir/openssl.cnf" -key "$certDir/$name-key.pem" \
    -subj "/CN=$name" -out "$certDir/$name.csr"
  CARDROLL_SAN="$san" CARDROLL_CA_DIR="$certDir/$ca.db" openssl ca -batch -notext -config "$certDir/openssl.cnf" \
    -cert "$certDir/$ca.pem" -keyfile "$certDir/$ca-key.pem" -extensions leaf_ext \
    -startdate "$start" -enddate "$end" -in "$certDir/$name.csr" -out "$certDir/$name.pem" 2>/dev/null
  rm -f "$certDir/$name.csr"
}

makeSelfSigned() {
  local certDir="$1" name="$2" san="$3"
  newKey "$certDir/$name-key.pem"
  CARDROLL_SAN="$san" openssl req -new -x509 -config "$certDir/openssl.cnf" -key "$certDir/$name-key.pem" \
    -subj "/CN=$name" -days 3650 -extensions leaf_ext -out "$certDir/$name.pem"
}

utcStamp() {
  date -u -d "$1" +%Y%m%d%H%M%SZ
}

# --- processes ----------------------------------------------------------------------------------

freeLoopbackPort() {
  python3 - <<'PY'
import socket
while True:
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    if port != 3306:
        print(port)
        break
PY
}

# True when PID is alive and its command line holds MARK: a stale PID file never kills a stranger.
isOurProcess() {
  local pid="$1" mark="$2"
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | grep -qF -- "$mark"
}

stopProcess() {
  local pid="$1" poll
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((poll = 0; poll < ${STOP_POLLS:-300}; poll++)); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

# The process whose end must take the server with it: the ctest that runs us, else our caller.
findOwner() {
  if [[ -n "${CARDROLL_FIXTURE_OWNER:-}" ]]; then
    echo "$CARDROLL_FIXTURE_OWNER"
    return
  fi
  local pid="$PPID"
  while ((pid > 1)); do
    if [[ "$(cat "/proc/$pid/comm" 2>/dev/null)" == ctest ]]; then
      echo "$pid"
      return
    fi
    pid="$(awk '{print $4}' "/proc/$pid/stat" 2>/dev/null || echo 1)"
  done
  echo "$PPID"
}

# Field 22 of /proc/PID/stat tells a live process from a later one that reuses its PID.
startTime() {
  awk '{print $22}' "/proc/$1/stat" 2>/dev/null || true
}

startWatchdog() {
  local serverPid="$1" owner="$2" ownerStart
  ownerStart="$(startTime "$owner")"
  # shellcheck disable=SC2016 # the loop expands its own arguments
  setsid bash -c '
    server="$1"; owner="$2"; ownerStart="$3"
    while kill -0 "$server" 2>/dev/null; do
      if [[ "$(awk "{print \$22}" "/proc/$owner/stat" 2>/dev/null)" != "$ownerStart" ]]; then
        kill -TERM "$server" 2>/dev/null
        for _ in $(seq 100); do kill -0 "$server" 2>/dev/null || exit 0; sleep 0.1; done
        kill -KILL "$server" 2>/dev/null
        exit 0
      fi
      sleep 1
    done
  ' watchdog "$serverPid" "$owner" "$ownerStart" </dev/null >/dev/null 2>&1 &
  echo $!
}

