/*
 * Pins down how a Router chooses its answer: a handler, a dashboard file or a plain-text error.
 * MakeRequest builds requests by hand, so no server or socket takes part. RouterTest supplies a
 * router with the shared service routes and the dashboard files, and its handlers echo the pattern
 * they matched, which lets a test see which route was taken. The remaining router tests build
 * their own Router, because there the order of routes, a special handler or the lack of files is
 * the point.
 */
#include "api/router.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "api_test_support.h"

namespace tessera::api {
namespace {

using testing::AddServiceRoutes;
using testing::DashboardBlob;
using testing::kIndexHtml;

// Splits the target at the first '?'. Without one, find returns npos, and substr(0, npos) keeps
// the whole string as the path while the query stays empty. The path is neither decoded nor
// cleaned up, so "/api/status///" reaches the router as written.
Request MakeRequest(std::string method, std::string target) {
  Request request;
  request.method = std::move(method);
  size_t question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string::npos) request.query = ParseQuery(target.substr(question + 1));
  return request;
}

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    AddServiceRoutes(router_);
    // Sub makes dashboard/dist the root of the served tree, so the request path "/index.html"
    // names dashboard/dist/index.html.
    router_.ServeFiles(FileTree::Parse(DashboardBlob()).value().Sub("dashboard/dist"));
  }

  Response Route(std::string method, std::string target) {
    return router_.Route(MakeRequest(std::move(method), std::move(target)));
  }

  Router router_;
};

// One request with its expected answer. The body is compared exactly, and its beginning also tells
// the test whether a handler should have produced it.
struct Case {
  std::string method;
  std::string target;
  int status;
  std::string body;
  std::string allow;  // expected Allow header; empty when none
};

TEST_F(RouterTest, AnswersEveryKindOfRequest) {
  // A 405 means the path matches a route under another method; Allow then lists the methods that
  // would work, with HEAD beside GET. A 404 means that neither a route nor a file fits, and its
  // text is HTML-escaped, so `<` becomes `&lt;`. A method that is unknown or in lower case gives
  // 400 even on a known path. An empty segment does not fill `:id`, hence the 404 for
  // "//messages".
  const Case cases[] = {
      // Unserved paths and methods.
      {"GET", "/api/providers/abc", 405, "Method Not Allowed", "DELETE"},
      {"HEAD", "/api/providers/abc", 405, "", "DELETE"},
      {"GET", "/api/handoffs/generate", 405, "Method Not Allowed", "POST"},
      {"PUT", "/api/providers", 405, "Method Not Allowed", "GET, HEAD, POST"},
      {"POST", "/api/status", 405, "Method Not Allowed", "GET, HEAD"},
      {"DELETE", "/api/conversations/x", 405, "Method Not Allowed", "GET, HEAD"},
      {"GET", "/api/providers/abc/sync", 405, "Method Not Allowed", "POST"},
      {"GET", "/api/nothing", 404, "Cannot GET /api/nothing", ""},
      {"POST", "/somewhere", 404, "Cannot POST /somewhere", ""},
      {"GET", "/conversations", 404, "Cannot GET /conversations", ""},
      {"POST", "/", 404, "Cannot POST /", ""},
      {"PATCH", "/api/status/extra", 404, "Cannot PATCH /api/status/extra", ""},
      {"GET", "/a<b>&\"c'", 404, "Cannot GET /a&lt;b&gt;&amp;&#34;c&#39;", ""},
      {"GET", "/api/conversations//messages", 404, "Cannot GET /api/conversations//messages", ""},
      {"BREW", "/api/status", 400, "Invalid http method", ""},
      {"get", "/api/status", 400, "Invalid http method", ""},
      // Case and trailing slashes of routes.
      {"GET", "/api/status", 200, "GET /api/status", ""},
      {"GET", "/API/STATUS", 200, "GET /api/status", ""},
      {"GET", "/api/status/", 200, "GET /api/status", ""},
      {"GET", "/api/status///", 200, "GET /api/status", ""},
      {"GET", "/API/Providers/", 200, "GET /api/providers", ""},
      {"POST", "/api/providers", 200, "POST /api/providers", ""},
      {"DELETE", "/api/providers/abc", 200, "DELETE /api/providers/:id id=abc", ""},
      {"POST", "/api/handoffs/generate", 200, "POST /api/handoffs/generate", ""},
      {"GET", "/api/handoffs/7/download", 200, "GET /api/handoffs/:id/download id=7", ""},
      // Path parameters are verbatim: no percent-decoding, case kept.
      {"GET", "/API/Conversations/AbC%20d/messages/", 200,
       "GET /api/conversations/:id/messages id=AbC%20d", ""},
      // Dashboard files (exact names) and folders.
      {"GET", "/", 200, kIndexHtml, ""},
      {"GET", "/index.html", 200, kIndexHtml, ""},
      {"GET", "/index.html/", 200, kIndexHtml, ""},
      {"GET", "/docs", 200, "docs", ""},
      {"GET", "/docs/", 200, "docs", ""},
      {"GET", "/assets", 403, "Forbidden", ""},
      {"GET", "/assets/", 403, "Forbidden", ""},
      {"GET", "/INDEX.HTML", 404, "Cannot GET /INDEX.HTML", ""},
      {"GET", "/assets/../index.html", 404, "Cannot GET /assets/../index.html", ""},
      {"GET", "/other/file.txt", 404, "Cannot GET /other/file.txt", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    // The test handlers answer "METHOD pattern"; every other answer comes
    // from the table alone, which the server relies on to answer it inline.
    bool from_handler = c.body.starts_with(c.method + " /api/");
    Request request = MakeRequest(c.method, c.target);
    // For GET /API/STATUS the expected body starts with "GET /api/", so a handler must be found.
    // "Cannot GET /api/nothing" and the contents of files do not start that way, so there
    // FindHandler must return null.
    EXPECT_EQ(router_.FindHandler(request) != nullptr, from_handler);
    Response response = Route(c.method, c.target);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    // A missing header reads as "", so rows with an empty `allow` also check that no methods are
    // advertised.
    EXPECT_EQ(response.Header("Allow").value_or(""), c.allow);
  }
}

TEST_F(RouterTest, PlainTextAnswersCarryTheTextType) {
  // Covers one answer each of 404, 405, 400 and 403. Only the first entry has to name std::pair,
  // since the element type is deduced from it.
  for (auto [method, target] : {std::pair{"GET", "/nothing"},
                                {"PUT", "/api/providers"},
                                {"BREW", "/"},
                                {"GET", "/assets"}}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Route(method, target).Header("Content-Type"), "text/plain; charset=utf-8");
  }
}

TEST_F(RouterTest, ServesFilesWithTheirTypesAndNoCachingHeaders) {
  const std::pair<std::string, std::string> cases[] = {
      {"/", "text/html"},
      {"/assets/index-PUDFMsvb.js", "text/javascript"},
      {"/assets/index-l2grdxWN.css", "text/css"},
      {"/favicon.svg", "image/svg+xml"},
      {"/assets/logo.png", "image/png"},
      {"/assets/data.bin", "application/octet-stream"},
  };
  for (const auto& [target, type] : cases) {
    SCOPED_TRACE(target);
    Response response = Route("GET", target);
    EXPECT_EQ(response.status, 200);
    // The whole header value is compared, so a file's type must come without a charset parameter,
    // unlike the plain-text answers.
    EXPECT_EQ(response.Header("Content-Type"), type);
    EXPECT_FALSE(response.Header("Last-Modified"));
    EXPECT_FALSE(response.Header("Cache-Control"));
  }
}

TEST_F(RouterTest, HeadAnswersLikeGetWithoutBody) {
  for (std::string target : {"/", "/api/status", "/assets", "/assets/index-l2grdxWN.css"}) {
    SCOPED_TRACE(target);
    Response get = Route("GET", target);
    Response head = Route("HEAD", target);
    EXPECT_EQ(head.status, get.status);
    EXPECT_EQ(head.Header("Content-Type"), get.Header("Content-Type"));
    // The length is that of the body GET would send, although HEAD sends none: for "/assets" it is
    // 9, the size of "Forbidden".
    EXPECT_EQ(head.Header("Content-Length"), std::to_string(get.body.size()));
    EXPECT_EQ(head.body, "");
  }
  EXPECT_EQ(Route("HEAD", "/").Header("Content-Length"), std::to_string(kIndexHtml.size()));
  // GET cannot serve as the yardstick here, because the text names the method: the one for HEAD is
  // a character longer. The expected length is therefore taken from NotFoundText with "HEAD".
  Response missing = Route("HEAD", "/api/nothing");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.Header("Content-Length"),
            std::to_string(NotFoundText("HEAD", "/api/nothing").size()));
}

TEST(RouterOrderTest, FirstMatchingRouteWinsAndFilesComeLast) {
  Router router;
  // The parameter route is added first and also matches "special", so it answers with id=special.
  // The router does not prefer literal segments; a literal route has to be added before a
  // parameter route that would match the same path.
  router.Add("GET", "/api/items/:id", testing::Echo("param"));
  router.Add("GET", "/api/items/special", testing::Echo("literal"));
  // The same name exists among the served files, which shows that a route hides a file.
  router.Add("GET", "/index.html", testing::Echo("route"));
  router.ServeFiles(FileTree::Parse(DashboardBlob()).value().Sub("dashboard/dist"));
  EXPECT_EQ(router.Route(MakeRequest("GET", "/api/items/special")).body, "param id=special");
  EXPECT_EQ(router.Route(MakeRequest("GET", "/index.html")).body, "route");
}

TEST(RouterHandlerTest, HandlerErrorBecomesPlainText500) {
  Router router;
  router.Add("POST", "/api/fail", [](const Request&, Response& response) -> base::Status {
    response.body = "half-written";
    return base::Fail("json: unsupported value: NaN");
  });
  Response response = router.Route(MakeRequest("POST", "/api/fail"));
  EXPECT_EQ(response.status, 500);
  // What the handler had already put in the body is dropped, and the error message replaces it.
  EXPECT_EQ(response.body, "json: unsupported value: NaN");
  EXPECT_EQ(response.Header("Content-Type"), "text/plain; charset=utf-8");
}

TEST(RouterHandlerTest, EscapedExceptionBecomesPlainText500) {
  Router router;
  router.Add("GET", "/api/throws", [](const Request&, Response&) -> base::Status {
    // Route catches the exception instead of letting it reach the caller, and what() becomes the
    // body, just as the message of a returned error does.
    throw std::runtime_error("vocabulary missing");
  });
  Response response = router.Route(MakeRequest("GET", "/api/throws"));
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "vocabulary missing");
}

TEST(RouterHandlerTest, HandlersSeeDecodedQueryAndHeaders) {
  Router router;
  router.Add("GET", "/api/conversations", [](const Request& request, Response& response) {
    SetPlainText(response, 200,
                 std::string(request.Query("provider_id")) + "|" +
                     std::string(request.Header("x-trace").value_or("none")));
    // The lambda has no declared return type, so the type is named here for it to be deduced as
    // base::Status.
    return base::Status{};
  });
  Request request = MakeRequest("GET", "/api/conversations?provider_id=a%2Fb+c%ZZ&x=1");
  request.headers = {{"X-Trace", "t1"}};
  // In the query, %2F becomes "/" and "+" becomes a space, while %ZZ is not valid hex and stays as
  // it is. The header is found although the handler asks for it in lower case.
  EXPECT_EQ(router.Route(request).body, "a/b c%ZZ|t1");
}

TEST(RouterHandlerTest, WithoutFilesEveryGetFallsThrough) {
  // The service routes have no entry for "/", so without ServeFiles nothing is left to answer it.
  Router router;
  testing::AddServiceRoutes(router);
  Response response = router.Route(MakeRequest("GET", "/"));
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "Cannot GET /");
}

TEST(ContentTypeTest, ChosenByExtension) {
  EXPECT_EQ(ContentTypeForFile("a/b.HTML"), "text/html");
  EXPECT_EQ(ContentTypeForFile("assets/x.woff2"), "font/woff2");
  // The dot belongs to the folder, so "noext" has no extension. In the next case the extension is
  // empty, and both get the default type.
  EXPECT_EQ(ContentTypeForFile("dir.js/noext"), "application/octet-stream");
  EXPECT_EQ(ContentTypeForFile("file."), "application/octet-stream");
}

TEST(QueryTest, ParsesPairs) {
  // The empty pairs from "&&" and the final "&" are dropped, and "b" without "=" gets an empty
  // value. Repeated names are all kept in their order, so "a" appears twice.
  NameValues expected = {{"a", "1"}, {"b", ""}, {"c d", "x=y"}, {"a", "2"}};
  EXPECT_EQ(ParseQuery("a=1&&b&c+d=x%3Dy&a=2&"), expected);
}

}  // namespace
}  // namespace tessera::api
