/*
 * Joins the process-wide connection, key holders and configuration into one session, and offers
 * free functions that forward to it. Configuration changes flow through OnConfigChange to the
 * connection's destination and the session's settings. InitSecureSession supplies the access key
 * before the session starts to dial and exchange keys.
 */
#include "node/agent/session/quorix_net.h"

#include <cstdlib>
#include <string>

#include "node/agent/session/my_addr.h"
#include "node/agentlib/logutil/logutil.h"
#include "node/agentlib/secure/settings.h"

namespace agent::session {

namespace {

std::string Greeting() {
  const char* env = std::getenv("QUORIX_GREETING");
  if (env == nullptr) return kDefaultGreeting;
  std::string g = env;
  // The length sets the flag and each character can only clear it, so "Hello" passes while "HELL0"
  // and "HI" fall back to the default.
  bool letters = g.size() == 5;
  for (char c : g) letters = letters && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
  if (!letters) {
    agentlib::logutil::Errorln("SESSION", "QUORIX_GREETING is not five letters, using ",
                               kDefaultGreeting);
    return kDefaultGreeting;
  }
  return g;
}

}  // namespace

Session& ProcessSession() {
  // Built on the first call; the language makes concurrent first callers wait for the one
  // initializer. The pointer is never deleted, so no destructor runs at exit and late callers
  // still find a live session.
  static auto* session = [] {
    Session::Options options;
    options.greeting = Greeting();
    options.my_addr = GetMyAddr;
    return new Session(net::ProcessTcpSession(), agentlib::secure::GetSecurityMaster(),
                       agentlib::secure::GetSecuritySession(), std::move(options));
  }();
  return *session;
}

void InitQuorixNet() { config::AddObserver(OnConfigChange); }

void OnConfigChange(const config::Config& conf) {
  net::ProcessTcpSession().SetDestination(conf.QuorixHost(), conf.QuorixPort());
  ProcessSession().ApplySettings(Settings{.pcode = conf.PCODE(),
                                          .oid = conf.OID(),
                                          .cypher_level = conf.CypherLevel(),
                                          .oname = conf.ONAME()});
}

bool InitSecureSession() {
  const config::Config& conf = config::GetConfig();
  // The session's start waits for the master cipher, which does not come without an access key, so
  // the key has to be in place before that wait.
  agentlib::secure::SetLicense(conf.License());
  // The watch would see the key only at its next pass; look at once.
  agentlib::secure::GetSecurityMaster().CheckLicense();
  return ProcessSession().InitSecureSession();
}

bool Send(const common::pack::Pack& pack) { return ProcessSession().Send(pack); }
bool SendHide(const common::pack::Pack& pack) { return ProcessSession().SendHide(pack); }
bool SendEncrypted(const common::pack::Pack& pack) { return ProcessSession().SendEncrypted(pack); }
bool SendOneway(int64_t pcode, int64_t key_hash, const common::pack::Pack& pack) {
  return ProcessSession().SendOneway(pcode, key_hash, pack);
}
void AddReadObserver(ReadObserver observer) {
  ProcessSession().AddReadObserver(std::move(observer));
}

}  // namespace agent::session
