#!/usr/bin/env bash
# Builds and runs host_facts_bench. So that the machine has watched processes as a node would,
# it starts a private containerd, a dockerd on it and an etcd on loopback; then
# prometheus-node-exporter on a loopback port with only its diskstats and processes collectors.
# Everything started here is stopped by its pid on exit. Needs root.
# Usage: bench/run_host_facts.sh [build-dir] [benchmark flags...]   (build-dir: build/default)
set -euo pipefail
source "$(dirname "$0")/bench_lib.sh"
shift "$bench_args_used"

[[ $(id -u) == 0 ]] || { echo "host_facts_bench needs root (containerd, dockerd)" >&2; exit 1; }
bench_need_packages containerd runc docker.io etcd-server prometheus-node-exporter python3 curl
bench_build_target host_facts_bench

d=$bench_tmp
cat >"$d/config.toml" <<CONF
version = 2
root = "$d/ctd-root"
state = "$d/ctd-state"
[grpc]
  address = "$d/ctd.sock"
[ttrpc]
  address = "$d/ctd.sock.ttrpc"
CONF
containerd --config "$d/config.toml" >"$d/containerd.log" 2>&1 &
bench_pids+=($!)
bench_wait_for 200 test -S "$d/ctd.sock" || { cat "$d/containerd.log" >&2; exit 1; }

dockerd --data-root "$d/docker-data" --exec-root "$d/dx" -H "unix://$d/docker.sock" \
  --pidfile "$d/docker.pid" --iptables=false --bridge=none --containerd "$d/ctd.sock" \
  >"$d/dockerd.log" 2>&1 &
bench_pids+=($!)

client_port=$(bench_free_port)
peer_port=$(bench_free_port)
etcd --name bench --data-dir "$d/etcd" \
  --listen-client-urls "http://127.0.0.1:$client_port" --advertise-client-urls "http://127.0.0.1:$client_port" \
  --listen-peer-urls "http://127.0.0.1:$peer_port" --initial-advertise-peer-urls "http://127.0.0.1:$peer_port" \
  --initial-cluster "bench=http://127.0.0.1:$peer_port" >"$d/etcd.log" 2>&1 &
bench_pids+=($!)

exporter_port=$(bench_free_port)
prometheus-node-exporter --web.listen-address="127.0.0.1:$exporter_port" \
  --collector.disable-defaults --collector.diskstats --collector.processes >"$d/exporter.log" 2>&1 &
bench_pids+=($!)

bench_wait_for 300 docker -H "unix://$d/docker.sock" version || { tail -20 "$d/dockerd.log" >&2; exit 1; }
bench_wait_for 100 curl -sf "http://127.0.0.1:$client_port/health" || { tail -20 "$d/etcd.log" >&2; exit 1; }
bench_wait_for 100 curl -sf -o /dev/null "http://127.0.0.1:$exporter_port/metrics" ||
  { tail -20 "$d/exporter.log" >&2; exit 1; }

QUORIX_CONFIG_HOME=$d QUORIX_HOME=$d QX_NODE_EXPORTER_PORT=$exporter_port \
  bench_exec "$bench_build/bench/host_facts_bench" "$@"
