#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks the files a package
# needs and that the headers need no folder but include/ on the path, then
# builds a program of another project against the installed library twice:
# through find_package(Quillo) and through pkg-config. Each consumer also
# sends its message over STARTTLS to the aiosmtpd test server, trusting the
# test CA as the system's store (SSL_CERT_FILE).
#
#   install_test.sh BUILD_DIR SOURCE_DIR SANITIZE(ON|OFF)
set -euo pipefail
build=$1
source=$2
sanitize=$3
work=$(mktemp -d)
server_pid=
trap '[ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
prefix=$work/prefix

# Through DESTDIR: the system-wide files (/etc/quillo) land in the staging
# tree, never on the machine; the prefix is then moved to where it says it is.
DESTDIR="$work/stage" cmake --install "$build" --prefix "$prefix" >/dev/null
mkdir -p "$(dirname "$prefix")"
mv "$work/stage$prefix" "$prefix"
for file in bin/quillo include/quillo/message/message.h include/quillo/smtp/smtp_client.h \
  include/quillo/client/mail_client.h lib/libquillo_smtp.a lib/libquillo_client.a lib/cmake/Quillo/QuilloConfig.cmake lib/pkgconfig/quillo.pc \
  share/doc/quillo/copyright share/doc/quillo/changelog.gz share/man/man1/quillo.1.gz \
  share/bash-completion/completions/quillo; do
  [ -e "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done

# The headers sit under include/quillo/ only and find each other there: one
# file that includes them all compiles with nothing but include/ on its path.
others=$(find "$prefix/include" -mindepth 1 -maxdepth 1 ! -name quillo)
[ -z "$others" ] || { echo "installed beside include/quillo: $others"; exit 1; }
(cd "$prefix/include" && find quillo -name '*.h' | sort | sed 's/.*/#include <&>/') >"$work/all.cpp"
g++ -std=c++20 -fsyntax-only -I"$prefix/include" "$work/all.cpp" ||
  { echo "the installed headers do not compile with only include/ on the path"; exit 1; }

flags=()
if [ "$sanitize" = ON ]; then
  flags=(-fsanitize=address,undefined)
fi
cmake -S "$source/tests/install/consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="${flags[*]}" \
  -DCMAKE_EXE_LINKER_FLAGS="${flags[*]}" >/dev/null
cmake --build "$work/consumer" >/dev/null
expect_message() {
  local out
  out=$("$1")
  grep -q '^Subject: Hello from a consumer' <<<"$out" || { echo "no subject: $out"; exit 1; }
  grep -q '^\.\.second line' <<<"$out" || { echo "not dot-stuffed: $out"; exit 1; }
}
expect_message "$work/consumer/consumer"

sh "$source/tests/support/make_test_certificates.sh" "$work/certs" >/dev/null 2>&1
mkdir "$work/store"
/usr/bin/python3 "$source/scripts/smtp_server.py" --store "$work/store" --starttls \
  --cert "$work/certs/server.pem" --key "$work/certs/server.key" --user alice --password s3cret \
  >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 100); do grep -q '^PORT ' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
port=$(awk '/^PORT /{print $2}' "$work/server.out")
[ -n "$port" ] || { echo "the SMTP server did not start:"; cat "$work/server.err"; exit 1; }
# The nth message the server stored came encrypted and authenticated.
expect_sent() {
  SSL_CERT_FILE="$work/certs/ca.pem" "$1" 127.0.0.1 "$port" alice s3cret >/dev/null ||
    { echo "$1 did not send"; exit 1; }
  local envelope
  envelope=$(cat "$work/store/$2.json")
  grep -q '"authenticated": true' <<<"$envelope" || { echo "not authenticated: $envelope"; exit 1; }
  grep -q '"tls": true' <<<"$envelope" || { echo "not over TLS: $envelope"; exit 1; }
}
expect_sent "$work/consumer/consumer" 1

# shellcheck disable=SC2046
g++ -std=c++20 "${flags[@]}" -o "$work/consumer-pc" "$source/tests/install/consumer/main.cpp" \
  $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs quillo)
expect_message "$work/consumer-pc"
expect_sent "$work/consumer-pc" 2
echo "installed tree and consumers: ok"
