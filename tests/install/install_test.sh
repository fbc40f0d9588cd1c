#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks the files a package
# needs, then builds a program of another project against the installed
# library twice: through find_package(Quillo) and through pkg-config.
#
#   install_test.sh BUILD_DIR SOURCE_DIR SANITIZE(ON|OFF)
set -euo pipefail
build=$1
source=$2
sanitize=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/quillo include/quillo/message/message.h include/quillo/smtp/smtp_client.h \
  include/quillo/client/mail_client.h lib/libquillo_smtp.a lib/libquillo_client.a lib/cmake/Quillo/QuilloConfig.cmake lib/pkgconfig/quillo.pc \
  share/doc/quillo/copyright share/doc/quillo/changelog.gz share/man/man1/quillo.1.gz \
  share/bash-completion/completions/quillo; do
  [ -e "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done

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

# shellcheck disable=SC2046
g++ -std=c++20 "${flags[@]}" -o "$work/consumer-pc" "$source/tests/install/consumer/main.cpp" \
  $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs quillo)
expect_message "$work/consumer-pc"
echo "installed tree and consumers: ok"
