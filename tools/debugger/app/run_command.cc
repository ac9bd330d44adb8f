/*
 * Runs the checks of "run" and prints them as framed blocks through Line. The three peer calls go
 * in a fixed order because the last needs the address that the second hands over. Entries are
 * printed from callbacks during a call, so they stand above that call's status lines. Text that
 * comes from peers is escaped here, just before printing.
 */
#include "tools/debugger/app/run_command.h"

#include <cstdlib>
#include <string>

#include "common/util/hash.h"
#include "tools/debugger/app/output.h"
#include "tools/debugger/confbase/confbase.h"
#include "tools/debugger/osutil/escape.h"

namespace diagtool::app {
namespace {

// Prints the status lines of one peer call; OK only for an exchange whose reply said "ok".
bool StatusLines(const base::Result<bool>& r) {
  if (r.ok() && *r) {
    Line("= Status : OK");
    return true;
  }
  Line("= Status : PROBLEM");
  Line("= Error : ", r.ok() ? std::string("the reply has no true \"ok\"")
                            : osutil::EscapeControl(r.error().Text()));
  return false;
}

void EnvCheck() {
  Line(Sep());
  Line("= ENV CHECK");
  Line("= ");
  for (const char* name : {"NODE_IP", "NODE_NAME", "POD_NAME"}) {
    // Shows whether the variable is set, not its value; an empty one counts as set.
    Line("= ", name, ":", std::getenv(name) != nullptr);
  }
}

void EntryLine(const std::string& key, const std::string& text) {
  Line("= ", osutil::EscapeControl(key), ":", osutil::EscapeControl(text));
}

}  // namespace

std::string MaskKey(const std::string& key) {
  // "secretkey-123" becomes "secr****" and then the hash in decimal.
  return key.substr(0, 4) + "****" + std::to_string(common::util::hash::Hash64Str(key));
}

bool RunCommand(const Flags& flags) {
  bool ok = true;
  EnvCheck();
  Line(Sep());
  Line(Sep());
  Line("= CONFBASE HOST:", flags.confbase_host, " PORT:", flags.confbase_port);
  Line("= ");
  // With &= the call is made even when `ok` is already false; && would skip it.
  ok &= StatusLines(confbase::GetConfig(
      "kube_namespace", flags.confbase_host, flags.confbase_port,
      [](const std::string& ns, const std::string& key) { EntryLine(ns, MaskKey(key)); }));

  Line(Sep());
  Line(Sep());
  Line("= MASTER AGENT HOST:", flags.confbase_host, " PORT:", flags.master_agent_port);
  Line("= ");
  // These stay empty and 0 when the master agent gives no address; the node block is printed and
  // its call tried all the same.
  std::string node_host;
  int32_t node_port = 0;
  ok &= StatusLines(confbase::GetNodeAccess(
      flags.confbase_host, flags.master_agent_port, flags.node_name,
      [&](const std::string& address, int32_t port) {
        node_host = address;
        node_port = port;
        Line("= NodeIP :", osutil::EscapeControl(address));
      }));

  Line(Sep());
  Line(Sep());
  Line("= NODE AGENT HOST:", osutil::EscapeControl(node_host), " PORT:", node_port);
  Line("= CONTAINER ID:", flags.container_id);
  Line("= ");
  ok &= StatusLines(
      confbase::GetContainerPerf(node_host, node_port, flags.container_id, EntryLine));
  Line(Sep());
  return ok;
}

}  // namespace diagtool::app
