#pragma once
// The `tessera` command line: `serve` (the service, also with no command) and
// the commands that work on the store directly, whether or not the service
// runs: handoff, search, sync, providers, conversations. Each returns the
// process's exit status: 0, 1 for a failure (one sentence on standard
// error), 2 for a command line that cannot be used.

namespace tessera::cli {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Starts the service in the working directory (./tessera.db, port 3000)
// until it is stopped.
int Serve();

// Runs the command named by argv[1]; `mcp` is not among them (see mcp/).
int Run(int argc, char** argv);

}  // namespace tessera::cli
