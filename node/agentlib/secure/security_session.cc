/*
 * Installs the keys that an answer carries. The bytes are first deciphered with the master cipher
 * if the level is 1 or more, then read field by field, and only after the last read are the
 * session and the master changed.
 */
#include "node/agentlib/secure/security_session.h"

#include "common/io/data_input_x.h"
#include "common/util/error.h"
#include "node/agentlib/codec/agent_read_policy.h"

namespace agentlib::secure {

// Never destroyed, so tasks still running while the process exits can use it.
SecuritySession& GetSecuritySession() {
  static auto* session = new SecuritySession();
  return *session;
}

base::Status UpdateNetCypherKey(std::span<const uint8_t> answer, int32_t cypher_level,
                                        SecurityMaster& master, SecuritySession& session) {
  common::io::Bytes plain;
  if (cypher_level >= 1) {
    auto cypher = master.Cypher();
    plain = cypher ? cypher->Decrypt(answer) : common::io::Bytes(answer.begin(), answer.end());
  } else {
    plain.assign(answer.begin(), answer.end());
  }
  try {
    common::io::DataInputX in(std::span<const uint8_t>(plain), codec::kAgentReadPolicy);
    SessionKeys keys;
    // The reads must keep this order, as each one starts where the last one ended; padding left by
    // Decrypt stays unread behind them.
    keys.transfer_key = in.ReadInt();
    common::io::Bytes secure_key = in.ReadBlob();
    keys.hide_key = in.ReadInt();
    keys.cypher = crypto::Cypher::NewCypher(secure_key, keys.hide_key);
    // Read before Install, so that a failure here leaves the old keys and the old address in
    // place.
    int32_t public_ip = in.ReadInt();
    session.Install(std::move(keys));
    master.SetPublicIp(public_ip);
    return base::Ok();
  } catch (const common::util::Exception& e) {
    return base::Error(e.what());
  }
}

}  // namespace agentlib::secure
