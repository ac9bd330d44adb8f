// podwatch, the pod agent: loads its configuration, logs its version line, holds the secure
// session with the collector and keeps the process alive.
#include <unistd.h>

#include <chrono>
#include <thread>

#include "node/agent/config/config.h"
#include "node/agent/session/plain_log.h"
#include "node/agent/session/quorix_net.h"

namespace {

constexpr char kVersion[] = "0.0.1";

[[noreturn]] void ServeForever() {
  while (true) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace

int main() {
  // The session learns the collector hosts, port and project from every applied configuration.
  agent::session::InitQuorixNet();
  // Loads the file (creating an empty one when it is missing) and starts the reload task; a
  // configuration with "enabled" false ends the process here.
  const agent::config::Config& conf = agent::config::GetConfig();

  // The configuration wiring of the configuration-service client and the log sink joins here.

  agent::session::LogLine("Quorix Version", kVersion, "pid=", getpid(), " pcode=", conf.PCODE(),
                          " oid=", conf.OID());

  // Waits for the master cipher (for ever without an access key), then exchanges keys; a failed
  // exchange is tried again on the next connection.
  agent::session::InitSecureSession();

  // The service wiring joins here: text dictionary sender, registration server, read and
  // container observers, remote control, counter scheduler, log sink and configuration-service
  // poll.

  ServeForever();
}
