// diagtool, the operator's diagnostic command: nodeprobe's start-up (clock, logger, settings),
// then one command.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "node/nodeprobe/pkg/config/config.h"
#include "node/nodeprobe/tools/util/logger.h"
#include "node/tools/util/dateutil.h"
#include "tools/debugger/app/app.h"

int main(int argc, char** argv) {
  tools::util::StartSyncTimeFromEnv();
  nodeprobe::util::StartLogger();
  nodeprobe::config::StartUp();
  const int status = diagtool::app::Run(std::vector<std::string>(argv + 1, argv + argc));
  // The logger's and the reload's tasks run for ever; end without waiting on them.
  std::fflush(stdout);
  std::_Exit(status);
}
