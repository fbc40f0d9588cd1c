#!/usr/bin/env bash
# Times quillo against the peer SMTP clients (curl, msmtp, swaks, Python's
# smtplib) with the shared end-to-end harness, or runs the micro-benchmarks.
#
#   bench/run.sh [RUN OPTIONS]      build quillo (Release), check its DATA bytes,
#                                   then time it side by side with the peers and
#                                   print the harness's Markdown tables
#   bench/run.sh verify [OPTIONS]   only the byte check, for every client
#   bench/run.sh micro [OPTIONS]    build and run the Google Benchmark binary
#   bench/run.sh tls [--rtt MS] [OPTIONS]
#                                   quillo --tls against curl and msmtp with TLS,
#                                   through stunnel in front of the lean sink
#   bench/run.sh --rtt 50 --sink lo --sizes 1K
#                                   a latency run: the harness's proxy adds 50 ms
#                                   of round-trip time between clients and sink
#                                   (--rtt goes to the harness like any option);
#                                   e.g. --rtt 50 --sink lo --sizes 1K --runs 7
#                                   --only curl,msmtp: wall time / 50 ms is about
#                                   each client's number of round trips
#
# RUN OPTIONS and OPTIONS go to the harness (bench.py run / verify), e.g.
#   bench/run.sh --sink lo --sizes 1K,100M,10Mdots --runs 11
# micro OPTIONS go to the benchmark binary, e.g. --benchmark_filter=Stuff.
#
# Environment: QUILLO_BENCH_HARNESS, the harness folder (../shared/bench beside the repository);
# QUILLO_BENCH_WORKDIR, where its data, tools, logs and results go
# (/tmp/quillo-bench: never inside the repository); QUILLO_BENCH_BUILD, the
# build folder (build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/install.sh

harness=${QUILLO_BENCH_HARNESS:-$(cd .. && pwd)/shared/bench}
workdir=${QUILLO_BENCH_WORKDIR:-/tmp/quillo-bench}
build=${QUILLO_BENCH_BUILD:-build-bench}

mode=run
case "${1:-}" in
  run | verify | micro | tls)
    mode=$1
    shift
    ;;
esac

configure() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLO_TESTS=OFF "$@"
}

if [ "$mode" = micro ]; then
  install_packages cmake ninja-build g++ libbenchmark-dev libssl-dev
  install_packages libtomlplusplus-dev
  configure -DQUILLO_BENCH=ON
  cmake --build "$build" --target quillo_bench
  exec "$build/bench/quillo_bench" "$@"
fi

if [ ! -f "$harness/bench.py" ]; then
  echo "no benchmark harness at $harness (set QUILLO_BENCH_HARNESS)" >&2
  exit 1
fi
install_packages cmake ninja-build g++ postfix msmtp swaks curl python3 gcc libssl-dev stunnel4
install_packages libtomlplusplus-dev
# The harness starts postfix's smtp-sink itself; no mail server may run and
# nothing may listen on port 25.
postfix stop >/dev/null 2>&1 || true

configure
cmake --build "$build" --target quillo
client="quillo=$(pwd)/$build/src/app/quillo {FROM} {TO} {BODY} {HOST} {SUBJECT}"
bench=("python3" "$harness/bench.py")

if [ "$mode" = tls ]; then
  QUILLO_BENCH_HARNESS=$harness QUILLO_BENCH_WORKDIR=$workdir \
    QUILLO_BENCH_BINARY=$(pwd)/$build/src/app/quillo exec bench/tls.sh "$@"
fi
if [ "$mode" = verify ]; then
  exec "${bench[@]}" verify --workdir "$workdir" --client "$client" "$@"
fi
# The wire bytes first: quillo alone, a small body and one full of dot lines.
"${bench[@]}" verify --workdir "$workdir" --only '' --sizes 1K,10Mdots --client "$client"
exec "${bench[@]}" run --workdir "$workdir" --outdir "$workdir/results" --client "$client" "$@"
