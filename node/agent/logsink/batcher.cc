/*
 * Moves log packs from many producers to one sender through a bounded queue and sends them as
 * compressed batches. Run pops a pack, logs drops that are due, then adds the pack to its local
 * batch and decides whether the batch leaves now.
 */
#include "node/agent/logsink/batcher.h"

#include <exception>

#include "common/pack/zip_pack.h"
#include "node/agent/session/plain_log.h"

namespace agent::logsink {

using common::pack::Pack;
using session::LogLine;

bool SendBuffer::Push(std::unique_ptr<Pack> pack) {
  {
    std::lock_guard lock(mu_);
    if (packs_.size() >= kSendBufferSize - 1) {
      ++dropped_;
      return false;
    }
    packs_.push_back(std::move(pack));
  }
  arrived_.notify_one();
  return true;
}

std::unique_ptr<Pack> SendBuffer::Pop(std::chrono::milliseconds wait, std::stop_token stop) {
  std::unique_lock lock(mu_);
  // The predicate decides the result, so a queued pack is still handed out after a stop; null
  // means the queue was empty.
  if (!arrived_.wait_for(lock, stop, wait, [&] { return !packs_.empty(); })) return nullptr;
  auto p = std::move(packs_.front());
  packs_.pop_front();
  return p;
}

uint64_t SendBuffer::TakeDropped() {
  std::lock_guard lock(mu_);
  return std::exchange(dropped_, 0);
}

size_t SendBuffer::Size() const {
  std::lock_guard lock(mu_);
  return packs_.size();
}

Batcher::Batcher(SendBuffer& buffer, Options options, Deps deps)
    : buffer_(buffer), options_(options), deps_(std::move(deps)) {}

void Batcher::Run(std::stop_token stop) {
  std::vector<std::unique_ptr<Pack>> batch;
  int64_t last_send = 0;
  const int64_t wait_ms = options_.wait.count();
  while (!stop.stop_requested()) {
    try {
      // Read before the wait, so this time can be older than the pack's arrival by up to the whole
      // wait.
      int64_t now = deps_.now_ms();
      auto pack = buffer_.Pop(options_.wait, stop);
      ReportDrops(now);
      if (pack != nullptr) {
        batch.push_back(std::move(pack));
        // With last_send at 0, a wait of 60000 and an epoch clock, the difference is huge, so the
        // pack leaves alone.
        if (batch.size() >= options_.max_batch || now - last_send > wait_ms) {
          SendZippedPacks(batch);
          last_send = 0;
        }
        if (last_send == 0) last_send = now;
      } else if (!batch.empty() && !stop.stop_requested()) {
        SendZippedPacks(batch);
        last_send = 0;
      }
    } catch (const std::exception& e) {
      batch.clear();
      LogLine("LogSink", e.what());
    }
  }
}

void Batcher::SendZippedPacks(std::vector<std::unique_ptr<Pack>>& batch) {
  Identity who = deps_.identity();
  common::pack::ZipPack zip;
  zip.SetPCODE(who.pcode);
  zip.SetOID(who.oid);
  zip.SetTime(deps_.now_ms());
  zip.SetRecords(batch);
  // Emptied before compressing, so packs that fail to compress are not sent again with the next
  // batch.
  batch.clear();
  try {
    zip.CompressRecords();
  } catch (const std::exception& e) {
    LogLine("LogSink zip", e.what());
    return;
  }
  deps_.send(zip);
}

void Batcher::ReportDrops(int64_t now) {
  unreported_ += buffer_.TakeDropped();
  // A last_report_ of 0 means nothing was logged yet, so the first drop is reported at once; later
  // ones add up in unreported_ until the period is over.
  if (unreported_ == 0 ||
      (last_report_ != 0 && now - last_report_ < options_.drop_report.count())) {
    return;
  }
  LogLine("LogSink send buffer full, lines dropped:", unreported_);
  unreported_ = 0;
  last_report_ = now;
}

}  // namespace agent::logsink
