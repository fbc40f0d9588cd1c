#!/usr/bin/env bash
# The TLS benchmark: quillo --tls against curl's smtps:// and msmtp with TLS,
# the same bodies, through stunnel terminating TLS in front of the harness's
# lean sink (client -> stunnel -> sink, all on 127.0.0.1). With --rtt MS a
# latency proxy of the harness sits in front of stunnel, so TLS handshakes
# pay the round trips too.
#
#   bench/run.sh tls [--rtt MS] [RUN OPTIONS]    (default: --sizes 1K,100M --runs 7)
#
# Called by bench/run.sh with the harness folder, the work folder and the
# quillo binary in QUILLO_BENCH_HARNESS, QUILLO_BENCH_WORKDIR, QUILLO_BENCH_BINARY.
set -euo pipefail
cd "$(dirname "$0")/.."

harness=$QUILLO_BENCH_HARNESS
workdir=$QUILLO_BENCH_WORKDIR
quillo=$QUILLO_BENCH_BINARY
tls_port=2536
delay_port=2539

rtt=0
options=()
while [ $# -gt 0 ]; do
  case $1 in
    --rtt) rtt=$2; shift 2 ;;
    --rtt=*) rtt=${1#--rtt=}; shift ;;
    *) options+=("$1"); shift ;;
  esac
done
[ ${#options[@]} -gt 0 ] || options=(--sizes 1K,100M --runs 7)

certs=$workdir/tls-certificates
rm -rf "$certs"
bash tests/support/make_test_certificates.sh "$certs" >/dev/null
pids=()
stop() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap stop EXIT

cat >"$workdir/stunnel.conf" <<CONF
foreground = yes
pid =
[smtps]
accept = 127.0.0.1:$tls_port
connect = 127.0.0.1:2526
cert = $certs/server.pem
key = $certs/server.key
CONF
stunnel4 "$workdir/stunnel.conf" 2>"$workdir/stunnel.log" &
pids+=($!)
port=$tls_port
if [ "$rtt" != 0 ]; then
  python3 "$harness/tools/lo_delay.py" "$delay_port" "$tls_port" "$rtt" >/dev/null &
  pids+=($!)
  port=$delay_port
fi
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

ca=$certs/ca.pem
clients=(
  --client "curl-tls=curl -sS --crlf --ssl-reqd --cacert $ca --url smtps://127.0.0.1:$port/localhost --mail-from {FROM} --mail-rcpt {TO} --upload-file {MSG}"
  --client "msmtp-tls=msmtp --host=127.0.0.1 --port=$port --auth=off --tls=on --tls-starttls=off --tls-trust-file=$ca --from={FROM} -- {TO} <{MSG}"
)
if "$quillo" --help 2>/dev/null | grep -q -- '--tls'; then
  clients+=(--client "quillo-tls=$quillo --tls --ca-file $ca {FROM} {TO} {BODY} 127.0.0.1:$port {SUBJECT}")
else
  echo "this quillo has no --tls: timing the peers only" >&2
fi
python3 "$harness/bench.py" run --workdir "$workdir" --outdir "$workdir/results" --sink lo \
  --only '' "${clients[@]}" "${options[@]}"
