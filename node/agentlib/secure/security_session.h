#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "base/result.h"
#include "node/agentlib/crypto/cypher.h"
#include "node/agentlib/secure/security_master.h"

namespace agentlib::secure {

// The keys the collector hands out in its key-exchange answer.
struct SessionKeys {
  // Written into every data frame; frames from the collector must carry it.
  int32_t transfer_key = 0;
  int32_t hide_key = 0;
  // Made from the session key bytes and the hide key.
  std::shared_ptr<const crypto::Cypher> cypher;
};

// The holder of the session keys. Before the key exchange succeeds every key is 0 and there is
// no cipher; the keys are installed as one record.
// Thread-safe.
class SecuritySession {
 public:
  SecuritySession() : keys_(std::make_shared<const SessionKeys>()) {}
  SecuritySession(const SecuritySession&) = delete;
  SecuritySession& operator=(const SecuritySession&) = delete;

  std::shared_ptr<const SessionKeys> Keys() const { return keys_.load(); }
  int32_t TRANSFER_KEY() const { return Keys()->transfer_key; }
  int32_t HIDE_KEY() const { return Keys()->hide_key; }
  std::shared_ptr<const crypto::Cypher> Cypher() const { return Keys()->cypher; }

  void Install(SessionKeys keys) {
    keys_.store(std::make_shared<const SessionKeys>(std::move(keys)));
  }

 private:
  std::atomic<std::shared_ptr<const SessionKeys>> keys_;
};

// The process's holder; it lives until the process ends.
SecuritySession& GetSecuritySession();

// Installs the session keys from the key-exchange answer: deciphered with the master cipher when
// `cypher_level` is 1 or more, then an int transfer key, a Blob of session key bytes, an int hide
// key and an int public address (which goes to the master). Nothing is installed unless the
// whole answer was read; a read that begins at the end fails with
// "QX003-01 Read Error err=EOF, " (byte strings that run past the end are zero-filled).
base::Status UpdateNetCypherKey(std::span<const uint8_t> answer, int32_t cypher_level,
                                        SecurityMaster& master, SecuritySession& session);

}  // namespace agentlib::secure
