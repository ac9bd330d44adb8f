/*
 * Runs a command in a container through the Docker client and turns its attached stream into
 * lines. ExecuteCommand creates the exec instance, starts it, lets Collect read the stream to its
 * end and only then hands out lines, so a failure on the way delivers none. Collect passes each
 * chunk to one Demultiplexer, which keeps its state between calls, so a chunk may end anywhere in
 * a frame.
 */
#include "node/nodeprobe/pkg/docker/exec.h"

#include <algorithm>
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

// The length in the last four bytes is not judged here; only the stream number (0 to 2) and the
// three zero bytes after it make a header.
bool IsFrameHeader(std::string_view h) {
  return h.size() >= 8 && static_cast<unsigned char>(h[0]) <= 2 && h[1] == 0 && h[2] == 0 &&
         h[3] == 0;
}

Error TooMuchOutput() {
  return Error("command output exceeds " + std::to_string(kMaxOutput) + " bytes");
}

// Reads the output until the daemon closes the stream, asking for the command's state between
// reads; the stream closes once the command has ended. More output than kMaxOutput is an error,
// as for a pod exec: a cut output would pass for the whole.
Result<std::string> Collect(const platform::docker::Client& docker, const std::string& exec_id,
                            platform::docker::AttachedStream& stream) {
  const auto deadline = Clock::now() + kLimit;
  Demultiplexer demux;
  std::string output;
  std::string chunk;
  bool ended = false;
  for (auto next_poll = Clock::now() + kPollEvery;;) {
    if (Clock::now() >= deadline) return Error("command did not end within 30 s");
    chunk.clear();
    Result<bool> open = stream.Read(chunk, kPollEvery);
    if (!open.ok()) return open.error();
    demux.Feed(chunk, output);
    if (!*open) demux.Finish(output);
    // Checked before the return for a closed stream, so a last chunk that crosses the limit fails
    // too. Exactly kMaxOutput bytes still pass.
    if (output.size() > kMaxOutput) return TooMuchOutput();
    if (!*open) return output;
    if (!ended && Clock::now() >= next_poll) {
      next_poll = Clock::now() + kPollEvery;
      Result<platform::docker::Client::ExecState> state = docker.ExecInspect(exec_id);
      // A failed inspect also stops the asking. Neither case ends the loop: output may still be on
      // its way, so reading goes on until the stream closes or the deadline passes.
      ended = !state.ok() || !state->running;
    }
  }
}

}  // namespace

void Demultiplexer::Feed(std::string_view chunk, std::string& out) {
  while (!chunk.empty()) {
    if (mode_ == Mode::kRaw) {
      out.append(chunk);
      return;
    }
    if (mode_ == Mode::kBroken) return;
    if (left_ > 0) {
      const size_t n = std::min(left_, chunk.size());
      out.append(chunk.substr(0, n));
      left_ -= n;
      chunk.remove_prefix(n);
      continue;
    }
    // A header may be split over chunks: with 3 bytes held, at most 5 more are taken, and the rest
    // of the chunk is payload.
    const size_t n = std::min(8 - held_.size(), chunk.size());
    held_.append(chunk.substr(0, n));
    chunk.remove_prefix(n);
    if (held_.size() < 8) return;
    if (IsFrameHeader(held_)) {
      mode_ = Mode::kFramed;
      const auto* h = reinterpret_cast<const unsigned char*>(held_.data());
      // The length is big-endian: bytes 0, 0, 1, 2 give 258. A length of 0 leaves left_ at 0, so
      // the next byte starts another header.
      left_ = (size_t{h[4]} << 24) | (size_t{h[5]} << 16) | (size_t{h[6]} << 8) | h[7];
    } else if (mode_ == Mode::kUnknown) {
      // Only the first eight bytes can choose raw mode; they are output themselves and must not be
      // lost.
      mode_ = Mode::kRaw;
      out.append(held_);
    } else {
      mode_ = Mode::kBroken;
    }
    held_.clear();
  }
}

void Demultiplexer::Finish(std::string& out) {
  // In a framed stream the held bytes are a header cut short, not payload, and are dropped.
  if (mode_ == Mode::kUnknown) out.append(held_);
  held_.clear();
}

std::string Demultiplex(std::string_view raw) {
  Demultiplexer demux;
  std::string out;
  demux.Feed(raw, out);
  demux.Finish(out);
  return out;
}

// An empty line in the middle is delivered, but a final line end adds none: "a\n\nb\n" gives "a",
// "" and "b". What exceeds kMaxLine is dropped, not carried into another call.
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
  ForEachLine(*raw, on_line);
  return base::Ok();
}

}  // namespace nodeprobe::docker
