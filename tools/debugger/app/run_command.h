#pragma once

#include "tools/debugger/app/flags.h"

namespace diagtool::app {

// The command "run": the environment check, then the configuration service, the master agent and
// the node agent it names, each block printed whatever the earlier ones gave. Access keys of the
// configuration map are printed masked. True when every peer call succeeded.
bool RunCommand(const Flags& flags);

// An access key as "run" prints it: its first 4 characters, then "****" and its 64-bit hash.
std::string MaskKey(const std::string& key);

}  // namespace diagtool::app
