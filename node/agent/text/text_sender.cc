/*
 * Queues text records from any thread and sends them in batches from one task. Producers push into
 * the own queue or into a per-project channel found or created in listeners_; Run calls Pass,
 * which empties each queue into one TextPack and then removes idle channels. The list lock covers
 * only lookup and bookkeeping, not a blocking push or a send. A full queue is relieved only by
 * Pass, so producers depend on the task, or on a caller of Pass, to make progress.
 */
#include "node/agent/text/text_sender.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "node/agent/config/config.h"
#include "node/agent/session/plain_log.h"
#include "node/agent/session/quorix_net.h"
#include "node/agentlib/dateutil/dateutil.h"

namespace agent::text {
namespace {

std::string Reference(const TextChannelComplex* c) {
  return c == nullptr ? "<nil>" : fmt::format("{}", static_cast<const void*>(c));
}

}  // namespace

TextSender::TextSender(session::Session& session, Options options)
    : session_(session), options_(std::move(options)) {}

// Without Start there is no thread to join. A pass in progress is finished first, and records
// queued after the last pass stay unsent.
TextSender::~TextSender() {
  if (task_.joinable()) {
    task_.request_stop();
    wake_.notify_all();
    task_.join();
  }
}

void TextSender::Start() {
  task_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void TextSender::SendHashText(uint8_t div, int32_t hash, std::string text) {
  own_.Push(common::pack::TextRec{div, hash, std::move(text)});
}

void TextSender::SendHashTextOneway(int64_t pcode, int64_t key_hash, uint8_t div, int32_t hash,
                                    std::string text) {
  session::LogLine("SendHashTextOneway step -1 pcode:", pcode, div, hash, text);
  // This shared pointer keeps the channel alive after the lock is released, even if the list drops
  // it meanwhile.
  std::shared_ptr<TextChannelComplex> channel;
  {
    std::lock_guard<std::mutex> lock(listeners_mu_);
    auto it = std::find_if(listeners_.begin(), listeners_.end(),
                           [pcode](const auto& c) { return c->pcode == pcode; });
    session::LogLine("SendHashTextOneway step -2 " +
                     Reference(it == listeners_.end() ? nullptr : it->get()));
    if (it == listeners_.end()) {
      channel = listeners_.emplace_back(std::make_shared<TextChannelComplex>(pcode));
    } else {
      channel = *it;
    }
    // The newest key replaces the old one for records already waiting too: after keys 11 and 33,
    // the whole batch goes out under 33.
    channel->key_hash.store(key_hash);
    channel->last_used_ns.store(MonoNanos());
  }
  // Pushed outside the lock, because a push may wait for room and the flush that makes room needs
  // listeners_mu_ to copy the list.
  channel->buffer.Push(common::pack::TextRec{div, hash, std::move(text)});
  session::LogLine("SendHashTextOneway step -3");
}

void TextSender::Pass() {
  FlushOwn();
  std::vector<std::shared_ptr<TextChannelComplex>> channels;
  {
    // Works on a copy of the list, so producers can look up or add channels while packs are being
    // written. A channel added after the copy waits for the next pass.
    std::lock_guard<std::mutex> lock(listeners_mu_);
    channels = listeners_;
  }
  for (const auto& c : channels) FlushOneway(*c);
  DropIdle(MonoNanos());
}

std::vector<int64_t> TextSender::Projects() const {
  std::lock_guard<std::mutex> lock(listeners_mu_);
  std::vector<int64_t> out;
  for (const auto& c : listeners_) out.push_back(c->pcode);
  return out;
}

void TextSender::FlushOwn() {
  // Taking the records frees the room before the send starts, so waiting producers continue even
  // if the write is slow.
  std::vector<common::pack::TextRec> recs = own_.TakeAll();
  if (recs.empty()) return;
  common::pack::TextPack p;
  p.SetPCODE(options_.pcode());
  p.SetOID(options_.oid());
  p.SetTime(options_.now());
  p.AddTexts(recs);
  session_.SendEncrypted(p);
}

void TextSender::FlushOneway(TextChannelComplex& channel) {
  session::LogLine("SendHashTextOneway step -2.1 pcode:", channel.pcode);
  if (channel.buffer.Size() == 0) return;
  std::vector<common::pack::TextRec> recs = channel.buffer.TakeAll();
  session::LogLine("SendHashTextOneway step -2.2 len:", recs.size());
  session::LogLine("SendHashTextOneway step -2.3");
  common::pack::TextPack p;
  // No OID is set here, so the pack keeps Oid 0, unlike the own pack.
  p.SetPCODE(channel.pcode);
  p.SetTime(options_.now());
  p.AddTexts(recs);
  session::LogLine("SendHashTextOneway step -2.4");
  session_.SendOneway(channel.pcode, channel.key_hash.load(), p);
  session::LogLine("SendHashTextOneway step -2.5");
}

void TextSender::DropIdle(int64_t now_ns) {
  const int64_t limit =
      std::chrono::duration_cast<std::chrono::nanoseconds>(options_.idle_limit).count();
  std::lock_guard<std::mutex> lock(listeners_mu_);
  // A producer touches its channel under this lock before it queues, so a channel found idle
  // here has no producer about to use it.
  std::erase_if(listeners_, [&](const auto& c) {
    // Only producers refresh last_used_ns; a flush does not. With a limit of ten minutes a channel
    // last used nine minutes ago stays, and at exactly ten it goes, provided its queue is empty.
    return c->buffer.Size() == 0 && now_ns - c->last_used_ns.load() >= limit;
  });
}

int64_t TextSender::MonoNanos() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             options_.mono_now().time_since_epoch())
      .count();
}

void TextSender::Run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    // An exception leaving the thread function would end the process, so a failed pass is logged
    // and the next one still runs.
    try {
      Pass();
    } catch (const std::exception& e) {
      session::LogLine("text sender err:", std::string(e.what()));
    } catch (...) {
      session::LogLine("text sender err: unknown");
    }
    std::unique_lock<std::mutex> lock(wake_mu_);
    // The constant false predicate makes spurious wakeups go back to waiting; only the timeout or
    // a stop request ends it. The period is the gap after a pass, so a 300 ms pass with a 1000 ms
    // period starts the next one after 1300 ms.
    wake_.wait_for(lock, stop, options_.period, [] { return false; });
  }
}

TextSender& InitializeTextSender() {
  // Initialization of a local static runs once even when threads race here. The object is never
  // deleted, so its destructor does not run at exit and the reference stays valid.
  static TextSender* sender = [] {
    TextSender::Options o;
    o.now = agentlib::dateutil::Now;
    o.pcode = [] { return config::GetConfig().PCODE(); };
    o.oid = [] { return config::GetConfig().OID(); };
    auto* s = new TextSender(session::ProcessSession(), std::move(o));
    s->Start();
    return s;
  }();
  return *sender;
}

}  // namespace agent::text
