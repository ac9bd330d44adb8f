#!/usr/bin/env bash
# Builds and runs prom_parse_bench with the Prometheus Go text parser beside it.
# Usage: bench/run_prom_parse.sh [build-dir] [benchmark flags...]   (build-dir: build/default)
set -euo pipefail
source "$(dirname "$0")/bench_lib.sh"
shift "$bench_args_used"

bench_need_packages golang-go golang-github-prometheus-common-dev
bench_build_target prom_parse_bench

# Offline, from the Debian Go source tree only.
(cd "$bench_repo/bench/prom_go" &&
  GO111MODULE=off GOPATH=/usr/share/gocode GOFLAGS= GOPROXY=off GOCACHE="$bench_tmp/gocache" \
    go build -o "$bench_tmp/prom_go" .)

QX_PROM_GO=$bench_tmp/prom_go bench_exec "$bench_build/bench/prom_parse_bench" "$@"
