#!/usr/bin/env bash
# Installs what the build and the tests need, checks the formatting of every
# C++ file, then builds and runs every test twice, warnings as errors: a
# Release build (the flags users build with) in build-test/ and one with
# AddressSanitizer and UBSan in build-test-asan/; last, builds the fuzz
# targets with clang and runs each for a short while. Its folders are its
# own, so a build/ of the README's install steps is never reused here.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/install.sh
# Postfix only as the tests start it, never as this machine's mail server.
if ! dpkg-query -W -f='${Status}' postfix 2>/dev/null | grep -q "install ok installed"; then
  echo "postfix postfix/main_mailer_type select No configuration" |
    if [ "$(id -u)" -eq 0 ]; then debconf-set-selections; else sudo -n debconf-set-selections; fi
fi
install_packages cmake ninja-build g++ libgtest-dev libgmock-dev python3 python3-aiosmtpd \
  clang-format libssl-dev openssl ca-certificates pkgconf dpkg-dev mandoc media-types lintian \
  postfix systemd maildrop libtomlplusplus-dev libcurl4-openssl-dev nlohmann-json3-dev \
  python3-jsonschema git-email php-cli s-nail python3-dkim
# Node.js runs the test OAuth server; a machine may carry its own build of it
# (with npm inside), which Debian's npm package conflicts with.
command -v npm >/dev/null || install_packages nodejs npm

echo "== formatting (.clang-format) =="
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

jobs=$(nproc)
run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DQUILLO_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
}

echo "== normal build (Release) =="
run_suite build-test -DCMAKE_BUILD_TYPE=Release

echo "== sanitizer build (ASan + UBSan) =="
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite build-test-asan -DCMAKE_BUILD_TYPE=Debug -DQUILLO_SANITIZE=ON

echo "== fuzz targets (clang + libFuzzer, ASan + UBSan), 20 seconds each =="
install_packages clang libclang-rt-14-dev
fuzz/run.sh all 20

echo "== every step passed in $((SECONDS / 60)) min $((SECONDS % 60)) s =="
