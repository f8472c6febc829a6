// Placeholder entry: serves the empty route table until the server glue and
// the store exist.
#include "api/http_server.h"
#include "api/router.h"
#include "common/log.h"

int main() {
  tessera::api::Router router;
  tessera::api::HttpServer server(router);
  tessera::LogLine("Starting Tessera local API on http://127.0.0.1:3000");
  tessera::Status served = server.Start("127.0.0.1:3000");
  if (!served) {
    tessera::LogLine("Error starting server: " + served.error().message);
    return 1;
  }
  return 0;
}
