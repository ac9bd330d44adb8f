# Shared by the bench/run_*.sh scripts (sourced, not run): the build of one bench, the Debian
# packages of its peers, and the peers' clean-up by pid.

bench_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The first argument of the script is the build directory unless it is a flag.
bench_build=${QX_BUILD_DIR:-$bench_repo/build/default}
bench_args_used=0
if [[ -n ${1:-} && ${1:-} != -* ]]; then
  bench_build=$(realpath -m "$1")
  bench_args_used=1
fi
bench_pids=()
bench_tmp=$(mktemp -d /tmp/qx-bench-XXXXXX)

bench_cleanup() {
  local i
  for ((i = ${#bench_pids[@]} - 1; i >= 0; i--)); do
    # A peer ended by the signal waits with a non-zero status; that is no failure here.
    if kill "${bench_pids[i]}" 2>/dev/null; then wait "${bench_pids[i]}" 2>/dev/null || true; fi
  done
  rm -rf "$bench_tmp"
}
trap bench_cleanup EXIT

# Installs the named Debian packages that are not installed yet.
bench_need_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  ((${#missing[@]} == 0)) && return 0
  echo "installing ${missing[*]}"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

# Configures the build directory when needed (RelWithDebInfo, benches on) and builds one target.
bench_build_target() {
  if [[ ! -f $bench_build/CMakeCache.txt ]]; then
    cmake -S "$bench_repo" -B "$bench_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_BENCH=ON >/dev/null
  fi
  cmake --build "$bench_build" --target "$1" -j4 >"$bench_tmp/build.log" 2>&1 || {
    tail -n 40 "$bench_tmp/build.log" >&2
    echo "build of $1 failed" >&2
    return 1
  }
}

# Runs the bench program, under $QX_BENCH_WRAP when set (for example "perf record -g -o f.data").
bench_exec() {
  local wrap=()
  [[ -n ${QX_BENCH_WRAP:-} ]] && read -r -a wrap <<<"$QX_BENCH_WRAP"
  "${wrap[@]}" "$@"
}

# Waits up to $1 tenths of a second for the command in the remaining arguments to succeed.
bench_wait_for() {
  local tries=$1 i
  shift
  for ((i = 0; i < tries; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# A free TCP port on 127.0.0.1 (asked of the kernel, then released for the peer to bind).
bench_free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
