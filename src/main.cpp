// The process entry: `tessera` alone or `tessera serve` runs the service,
// `tessera mcp` the MCP server, any other word a command of the command line.

#include <string_view>

#include "cli/command_line.h"
#include "mcp/server.h"

int main(int argc, char** argv) {
  if (argc < 2 || (std::string_view(argv[1]) == "serve" && argc == 2)) return tessera::cli::Serve();
  if (std::string_view(argv[1]) == "mcp") return tessera::mcp::Main(argc, argv);
  return tessera::cli::Run(argc, argv);
}
