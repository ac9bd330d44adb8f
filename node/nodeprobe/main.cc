#include <sys/resource.h>

#include "node/nodeprobe/pkg/cgroup/reader.h"
#include "node/nodeprobe/pkg/config/config.h"
#include "node/nodeprobe/pkg/micro/agent_path.h"
#include "node/nodeprobe/scraper/pods/pod_watch.h"
#include "node/nodeprobe/router/router.h"
#include "node/nodeprobe/tools/osinfo/rate_cache.h"
#include "node/nodeprobe/tools/util/logger.h"
#include "node/tools/util/dateutil.h"

namespace {

// The value of the command line's port flag, which is never parsed: arguments are ignored and
// the service listens on Config.Port.
constexpr int kPortFlag = 6801;

// Idle connections cost a descriptor each; let them use the whole hard limit.
void RaiseOpenFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace

int main() {
  tools::util::StartSyncTimeFromEnv();
  nodeprobe::util::StartLogger();
  nodeprobe::config::StartUp();
  nodeprobe::osinfo::GlobalRateCache();
  nodeprobe::cgroup::BlkioReadMutex();
  // The adapters and handlers read the host under the prefix in force now, whatever a reload
  // brings before the first request.
  nodeprobe::config::TakeHostPathPrefixSnapshot();
  // The agent-path lookup tests the runtime sockets once, before any pod is handled.
  nodeprobe::micro::StartUp();
  RaiseOpenFileLimit();

  nodeprobe::util::Infof("run nodeprobe", "port=%v\n", kPortFlag);
  // The port opens only after the pod watcher has its first full pod list.
  nodeprobe::pods::RunPodInformer();
  const auto served = nodeprobe::router::Route();
  // Route returns only when serving failed (already logged under "ListenAndServe").
  return served.ok() ? 0 : 1;
}
