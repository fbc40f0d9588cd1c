#!/usr/bin/env bash
# The main job in one command: build quillo, start a storing SMTP server on
# loopback, send a sample message through it with AUTH LOGIN, print the
# message as the server stored it, and stop the server.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/install.sh
echo "== checking the Debian packages the demo needs"
install_packages cmake ninja-build g++ python3 python3-aiosmtpd libssl-dev media-types nlohmann-json3-dev
install_packages libtomlplusplus-dev

# QUILLO_DEMO_BINARY: a quillo built elsewhere (the test suite checks the
# README's copy of this output so), else the demo builds its own.
quillo=${QUILLO_DEMO_BINARY:-}
if [ -z "$quillo" ]; then
  echo "== building quillo (Release; the first build takes about 2.5 minutes on 2 cores)"
  cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLO_TESTS=OFF >/dev/null
  cmake --build build-demo --target quillo -j "$(nproc)" | sed -u 's/^/   /'
  quillo=$PWD/build-demo/src/app/quillo
fi
echo "== starting a storing SMTP server on loopback and sending a message"

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

/usr/bin/python3 scripts/smtp_server.py --store "$work/store" --user demo --password 's3cret!' \
  >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 100); do grep -q '^PORT ' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
port=$(awk '/^PORT /{print $2}' "$work/server.out")
[ -n "$port" ] || { echo "the SMTP server did not start:"; cat "$work/server.err"; exit 1; }

cat >"$work/body.txt" <<'BODY'
Hello from Quillo.

The next line begins with a full stop, which SMTP would otherwise take for the end:
. <- this one
..and this one begins with two.
Bye.
BODY

subject='Grüße from Quillo — ünïcödé'
echo "\$ quillo sender@example.test recipient@example.test body.txt 127.0.0.1:$port '$subject' demo '********'"
status=0
LC_ALL=C.UTF-8 "$quillo" sender@example.test recipient@example.test "$work/body.txt" \
  "127.0.0.1:$port" "$subject" demo 's3cret!' || status=$?
echo "exit code: $status"
[ "$status" -eq 0 ] || exit "$status"

echo
echo "=== envelope as the server saw it ==="
cat "$work/store/1.json"; echo
echo "=== message as the server stored it ==="
tr -d '\r' <"$work/store/1.eml"
echo "=== Subject, decoded ==="
/usr/bin/python3 - "$work/store/1.eml" <<'PY'
import email, email.header, sys
msg = email.message_from_binary_file(open(sys.argv[1], "rb"))
print(str(email.header.make_header(email.header.decode_header(msg["Subject"]))))
PY
