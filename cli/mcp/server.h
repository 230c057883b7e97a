// `kavio-agent mcp`: the commands as a model-context-protocol server on standard input and
// output, one JSON-RPC message a line, for the hosts of AI assistants.
#pragma once

#include "cli/mcp/worker.h"

namespace mcp {

// Serves until the end of `in`, then finishes the calls already asked for and returns the exit
// status. Commands run in a worker process made by `make`; the server itself opens no connection
// to the desktop.
int serve(PlatformMaker make, int in, int out);

}  // namespace mcp
