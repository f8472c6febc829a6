/*
 * Calls endpoints with fitting and unfitting methods and compares status and Allow header, which
 * pins down the routing table apart from most of what the handlers do.
 */
#include "endpoint_fixture.h"

namespace tessera::api {
namespace {

using RouteTableTest = EndpointTest;

TEST_F(RouteTableTest, EveryEndpointAnswersAtItsPathAndOthersListIt) {
  // Letter case and trailing slashes do not matter in paths. A known path with the wrong method
  // gives 405 and lists the right ones, with HEAD wherever GET is served.
  struct Case {
    std::string method, path;
    int status;
    std::string allow;
  } cases[] = {
      {"GET", "/api/providers/abc", 405, "DELETE, PATCH"},
      {"POST", "/api/events", 405, "GET, HEAD"},
      {"GET", "/api/handoffs/generate", 405, "POST"},
      {"PUT", "/api/providers", 405, "GET, HEAD, POST"},
      {"GET", "/api/providers/abc/sync", 405, "POST"},
      {"DELETE", "/api/conversations/c1", 405, "GET, HEAD"},
      {"GET", "/api/import", 405, "POST"},
      {"GET", "/API/Providers/", 200, ""},
      {"GET", "/api/conversations//", 200, ""},
      {"HEAD", "/api/handoffs", 200, ""},
      {"GET", "/api/conversations/c1/messages/", 200, ""},
      {"POST", "/api/providers/abc/sync/", 404, ""},  // provider not found
  };
  for (const auto& c : cases) {
    Response response = Call(c.method, c.path, "", std::nullopt);
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.path;
    // An absent Allow header reads as empty text, which is what the cases without 405 expect.
    EXPECT_EQ(response.Header("Allow").value_or(""), c.allow) << c.method << " " << c.path;
  }
  // The body shows that this 404 comes from the sync handler, not from a path without a route.
  EXPECT_EQ(Call("POST", "/api/providers/abc/sync").body, R"({"error":"provider not found"})");
}

}  // namespace
}  // namespace tessera::api
