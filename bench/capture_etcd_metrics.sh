#!/usr/bin/env bash
# Captures a real etcd's /metrics into bench/testdata/etcd_metrics.txt for prom_parse_bench:
# etcd (etcd-server) on loopback with a temporary data dir, one write so the request metrics
# have samples, one GET of /metrics. etcd is stopped by its pid on exit.
# Usage: bench/capture_etcd_metrics.sh
set -euo pipefail
source "$(dirname "$0")/bench_lib.sh"

bench_need_packages etcd-server curl python3
client_port=$(bench_free_port)
peer_port=$(bench_free_port)
client=http://127.0.0.1:$client_port
etcd --name capture --data-dir "$bench_tmp/etcd" \
  --listen-client-urls "$client" --advertise-client-urls "$client" \
  --listen-peer-urls "http://127.0.0.1:$peer_port" --initial-advertise-peer-urls "http://127.0.0.1:$peer_port" \
  --initial-cluster "capture=http://127.0.0.1:$peer_port" >"$bench_tmp/etcd.log" 2>&1 &
bench_pids+=($!)
bench_wait_for 100 curl -sf "$client/health" || { tail -20 "$bench_tmp/etcd.log" >&2; exit 1; }
curl -sf -X POST "$client/v3/kv/put" -d '{"key":"YmVuY2g=","value":"MQ=="}' >/dev/null
curl -sf "$client/metrics" >"$bench_repo/bench/testdata/etcd_metrics.txt"
wc -c "$bench_repo/bench/testdata/etcd_metrics.txt"
