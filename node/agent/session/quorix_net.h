#pragma once

#include <cstdint>

#include "common/pack/pack.h"
#include "node/agent/config/config.h"
#include "node/agent/session/session.h"

namespace agent::session {

// The process's collector session over the process's connection and key holders. The greeting
// of frame A is QUORIX_GREETING when that holds exactly five ASCII letters, else
// kDefaultGreeting. It lives until the process ends.
Session& ProcessSession();

// Registers OnConfigChange as a configuration observer; the first step of start-up.
void InitQuorixNet();
// Copies the collector hosts and port to the connection, and the project code, object id,
// cipher level and object name to the session.
void OnConfigChange(const config::Config& conf);

// Copies the access key into the security package, then makes the process's key exchange
// (Session::InitSecureSession). Called once, by start-up.
bool InitSecureSession();

// The process session's sends; see Session.
bool Send(const common::pack::Pack& pack);
bool SendHide(const common::pack::Pack& pack);
bool SendEncrypted(const common::pack::Pack& pack);
bool SendOneway(int64_t pcode, int64_t key_hash, const common::pack::Pack& pack);
void AddReadObserver(ReadObserver observer);

}  // namespace agent::session
