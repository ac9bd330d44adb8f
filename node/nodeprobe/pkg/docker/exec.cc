#include "node/nodeprobe/pkg/docker/exec.h"

#include <chrono>

#include "node/nodeprobe/pkg/client/clients.h"

namespace nodeprobe::docker {
namespace {

using base::Error;
using base::Result;
using Clock = std::chrono::steady_clock;

constexpr auto kPollEvery = std::chrono::milliseconds(50);
constexpr auto kLimit = std::chrono::seconds(30);
constexpr size_t kMaxOutput = 16u << 20;
constexpr size_t kMaxLine = 64u << 10;

bool IsFrameHeader(std::string_view h) {
  return h.size() >= 8 && static_cast<unsigned char>(h[0]) <= 2 && h[1] == 0 && h[2] == 0 &&
         h[3] == 0;
}

// Reads the output until the daemon closes the stream, asking for the command's state between
// reads; the stream closes once the command has ended.
Result<std::string> Collect(const platform::docker::Client& docker, const std::string& exec_id,
                            platform::docker::AttachedStream& stream) {
  const auto deadline = Clock::now() + kLimit;
  std::string raw;
  std::string chunk;
  bool ended = false;
  for (auto next_poll = Clock::now() + kPollEvery;;) {
    if (Clock::now() >= deadline) return Error("command did not end within 30 s");
    chunk.clear();
    Result<bool> open = stream.Read(chunk, kPollEvery);
    if (!open.ok()) return open.error();
    if (raw.size() < kMaxOutput) raw.append(chunk, 0, kMaxOutput - raw.size());
    if (!*open) return raw;
    if (!ended && Clock::now() >= next_poll) {
      next_poll = Clock::now() + kPollEvery;
      Result<platform::docker::Client::ExecState> state = docker.ExecInspect(exec_id);
      ended = !state.ok() || !state->running;
    }
  }
}

}  // namespace

std::string Demultiplex(std::string_view raw) {
  if (!IsFrameHeader(raw)) return std::string(raw);
  std::string out;
  while (raw.size() >= 8 && IsFrameHeader(raw)) {
    const auto* h = reinterpret_cast<const unsigned char*>(raw.data());
    size_t len = (size_t{h[4]} << 24) | (size_t{h[5]} << 16) | (size_t{h[6]} << 8) | h[7];
    raw.remove_prefix(8);
    len = std::min(len, raw.size());
    out.append(raw.substr(0, len));
    raw.remove_prefix(len);
  }
  return out;
}

void ForEachLine(std::string_view text, const std::function<void(std::string_view)>& on_line) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    on_line(line.substr(0, kMaxLine));
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

base::Status ExecuteCommand(const std::string& id, const std::vector<std::string>& command,
                            const std::function<void(std::string_view)>& on_line) {
  Result<std::shared_ptr<const platform::docker::Client>> docker = client::GetDockerClient();
  if (!docker.ok()) return docker.error();
  Result<std::string> exec_id = (*docker)->ExecCreate(id, command);
  if (!exec_id.ok()) return exec_id.error();
  // One start, over the handed-over connection: a second start of the same instance is refused.
  Result<std::unique_ptr<platform::docker::AttachedStream>> stream =
      (*docker)->ExecStartAttached(*exec_id, true);
  if (!stream.ok()) return stream.error();
  Result<std::string> raw = Collect(**docker, *exec_id, **stream);
  if (!raw.ok()) return raw.error();
  ForEachLine(Demultiplex(*raw), on_line);
  return base::Ok();
}

}  // namespace nodeprobe::docker
