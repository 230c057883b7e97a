// `kavio-agent mcp`: the commands as a model-context-protocol server on standard input and
// output, one JSON-RPC message a line, for the hosts of AI assistants.
#pragma once

#include <string>

#include "cli/mcp/worker.h"

namespace mcp {

// Serves until the end of `in`, then finishes the calls already asked for and returns the exit
// status. Commands run in a worker process made by `make`; the server itself opens no connection
// to the desktop. A non-empty `environmentNote` (what the server's environment lacks to reach the
// desktop) is logged once and added to every failed call's text.
int serve(PlatformMaker make, int in, int out, const std::string& environmentNote = {});

}  // namespace mcp
