#!/usr/bin/env bash
# Builds and runs stats_bench against a real container: a private containerd runs one busybox
# container (namespace k8s.io) and a private dockerd, on the same containerd, runs one of the
# same rootfs. Everything started here is stopped by its pid on exit. Needs root.
# Usage: bench/run_stats.sh [build-dir] [benchmark flags...]   (build-dir: build/default)
set -euo pipefail
source "$(dirname "$0")/bench_lib.sh"
shift "$bench_args_used"

[[ $(id -u) == 0 ]] || { echo "stats_bench needs root (containerd, dockerd, cgroups)" >&2; exit 1; }
bench_need_packages containerd runc docker.io busybox-static
bench_build_target stats_bench

d=$bench_tmp
ctd_sock=$d/ctd.sock
docker_sock=$d/docker.sock
id=statsbench-$$
docker_image=qx-statsbench:$$
docker=(docker -H "unix://$docker_sock")
ctr=(ctr -a "$ctd_sock" -n k8s.io)

mkdir -p "$d/rootfs/bin"
cp /bin/busybox "$d/rootfs/bin/busybox"
ln -s busybox "$d/rootfs/bin/sleep"
cat >"$d/config.toml" <<CONF
version = 2
root = "$d/ctd-root"
state = "$d/ctd-state"
[grpc]
  address = "$ctd_sock"
[ttrpc]
  address = "$ctd_sock.ttrpc"
CONF

containerd --config "$d/config.toml" >"$d/containerd.log" 2>&1 &
bench_pids+=($!)
bench_wait_for 200 test -S "$ctd_sock" || { cat "$d/containerd.log" >&2; exit 1; }

stop_containers() {
  if [[ -n ${docker_id:-} ]]; then "${docker[@]}" rm -f "$docker_id" >/dev/null 2>&1 || true; fi
  if [[ -n ${ctr_started:-} ]]; then
    "${ctr[@]}" tasks kill -s SIGKILL "$id" >/dev/null 2>&1 || true
    bench_wait_for 50 "${ctr[@]}" tasks delete "$id" || true
    "${ctr[@]}" containers delete "$id" >/dev/null 2>&1 || true
  fi
  bench_cleanup
}
trap stop_containers EXIT

"${ctr[@]}" run -d --rootfs "$d/rootfs" "$id" /bin/sleep 600 >/dev/null
ctr_started=1
pid=$("${ctr[@]}" tasks ls | awk -v id="$id" '$1 == id { print $2 }')

dockerd --data-root "$d/docker-data" --exec-root "$d/dx" -H "unix://$docker_sock" \
  --pidfile "$d/docker.pid" --iptables=false --bridge=none --containerd "$ctd_sock" \
  >"$d/dockerd.log" 2>&1 &
bench_pids+=($!)
bench_wait_for 300 "${docker[@]}" version || { tail -20 "$d/dockerd.log" >&2; exit 1; }
tar -C "$d/rootfs" -c . | "${docker[@]}" import - "$docker_image" >/dev/null
docker_id=$("${docker[@]}" run -d --network none "$docker_image" /bin/sleep 600)

QUORIX_CONFIG_HOME=$d QUORIX_HOME=$d \
  QX_CONTAINER_ID=$id QX_CONTAINER_CGROUP=/k8s.io/$id QX_CONTAINER_PID=$pid \
  QX_DOCKER_SOCK=$docker_sock QX_DOCKER_CONTAINER=$docker_id \
  QX_CTD_SOCK=$ctd_sock QX_ROOTFS=$d/rootfs \
  bench_exec "$bench_build/bench/stats_bench" "$@"
