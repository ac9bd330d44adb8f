// podwatch, the pod agent: loads its configuration, logs its version line, holds the secure
// session with the collector and starts the agent's services in their fixed order.
#include <unistd.h>

#include <chrono>
#include <thread>

#include "node/agent/confbase/confbase.h"
#include "node/agent/config/config.h"
#include "node/agent/control/control.h"
#include "node/agent/counter/container_services.h"
#include "node/agent/counter/counter_manager.h"
#include "node/agent/counter/host_tasks.h"
#include "node/agent/logsink/log_sink.h"
#include "node/agent/micro/micro.h"
#include "node/agent/session/plain_log.h"
#include "node/agent/session/quorix_net.h"
#include "node/agent/text/text_sender.h"

namespace {

constexpr char kVersion[] = "0.0.1";

// Every applied configuration gives the configuration-service client its target and the log
// sink its identity.
void ConfigObserver() {
  agent::config::AddObserver([](const agent::config::Config& conf) {
    agent::confbase::SetTarget(conf.ConfbaseHost(), conf.ConfbasePort());
    agent::logsink::SetIdentity(
        {.pcode = conf.PCODE(), .oid = conf.OID(), .onode_name = conf.ONODE()});
  });
}

// Each item only starts a task or appends to a list.
void StartServices() {
  agent::text::InitializeTextSender();
  agent::micro::StartMicroManager();
  agent::session::AddReadObserver(agent::control::PackObserver);
  agent::counter::AddNSObserver(agent::control::OnNamespaceDetected);
  agent::counter::AddContainerObserver(agent::control::OnContainerDetected);
  agent::counter::AddContainerObserver(agent::logsink::OnContainerDetected);
  // The registration server stores requests only of containers that discovery reported.
  agent::counter::AddContainerObserver(agent::micro::OnContainerDetected);
  agent::control::StartControlManager();
  agent::counter::AddContainerTask();
  agent::counter::AddHostTasks();
  agent::counter::StartCounterManager();
  agent::logsink::StartPolling();
  agent::confbase::StartPolling();
  agent::confbase::AddObserver(agent::counter::OnNamespaceProjectChange);
}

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
  ConfigObserver();

  agent::session::LogLine("Quorix Version", kVersion, "pid=", getpid(), " pcode=", conf.PCODE(),
                          " oid=", conf.OID());

  // Waits for the master cipher (for ever without an access key), then exchanges keys; a failed
  // exchange is tried again on the next connection.
  agent::session::InitSecureSession();

  StartServices();
  ServeForever();
}
