#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace diagtool::app {

// diagtool's settings after the command line. Defaults come from the environment
// (OUT_PREFIX, OUT_FILE, QUORIX_CONFBASE, NODE_NAME) when set to a non-empty text.
struct Flags {
  std::string outprefix;
  std::string outfile;
  std::string confbase_host;
  int32_t confbase_port = 6800;
  std::string node_name;
  std::string container_id;
  // The master agent's registration port: fixed (not a flag); tests point it elsewhere.
  int master_agent_port = 6600;
  // The first argument after the flags; empty when there is none.
  std::string command;
};

// What the command line asks for: the flags, or an exit status after the usage text (0 for
// "-h"/"-help", 2 for an undefined flag or a value that does not parse).
struct ParsedArgs {
  std::optional<Flags> flags;
  int exit_status = 0;
};

// The output directory and file that the environment names: OUT_PREFIX and OUT_FILE when set to
// a non-empty text, else "/quorix" and "quorix_debug.out". They are opened before the flags are
// parsed, so -outprefix and -outfile change only the first output line.
struct OutputPaths {
  std::string dir;
  std::string file;
};
OutputPaths OutputFromEnvironment();

// Parses `args` (without the program name): flags as "-name=value", "-name value" or with two
// dashes, up to the first argument that is not a flag; words after the command are ignored.
ParsedArgs ParseArgs(const std::vector<std::string>& args);

// The usage text that ParseArgs prints.
std::string UsageText();

}  // namespace diagtool::app
