#pragma once
// The one route table of the service and the answers to every request that
// no route serves. Routes are tried in the order they were added; the
// dashboard's files come last, so an API route always wins over them.
//
// Matching: route paths match without regard to case, one or more trailing
// slashes of the request are ignored, and a ":name" segment matches one
// non-empty path segment, taken verbatim (not percent-decoded). A GET route
// also answers HEAD with the same status and headers and no body.
//
// Requests no route answers:
//   - a method outside GET, HEAD, POST, PUT, DELETE, CONNECT, OPTIONS, TRACE,
//     PATCH: 400 "Invalid http method";
//   - GET/HEAD of a dashboard file: the file; of a folder: its index.html,
//     or 403 "Forbidden" when it has none;
//   - a path that routes of other methods serve: 405 "Method Not Allowed"
//     with an Allow header listing those methods in the order above;
//   - anything else: 404 "Cannot METHOD path", the path as sent with
//     & < > " ' written as HTML entities.
//
// The table is filled once before serving; Route() is const and may then be
// called from any number of threads at once.

#include <string>
#include <string_view>
#include <vector>

#include "api/file_tree.h"
#include "api/http.h"

namespace tessera::api {

class Router {
 public:
  // Adds a route. `method` is one of the nine methods above; `pattern` is a
  // path such as "/api/providers/:id/sync".
  void Add(std::string_view method, std::string_view pattern, Handler handler);

  // Serves `files` for GET and HEAD after every route. Call after the last
  // Add(); without it no file is served.
  void ServeFiles(FileTree files);

  // Answers one request. A handler's error, or an exception escaping it,
  // becomes 500 with its text as plain text; a HEAD answer has an empty body and a Content-Length
  // equal to the size of the body it would have had.
  Response Route(Request request) const;

  // Route() in two steps, so that a server can run handlers elsewhere:
  // FindHandler gives the handler of the route that serves the request (and
  // fills its path parameters), or null when none does; Run answers with
  // that handler, AnswerUnrouted with everything else (a dashboard file,
  // 400, 403, 404, 405), computed from the table alone, quickly and without
  // touching the store.
  const Handler* FindHandler(Request& request) const;
  Response Run(const Handler& handler, const Request& request) const;
  Response AnswerUnrouted(const Request& request) const;

 private:
  struct RouteEntry {
    std::string method;
    std::vector<std::string> segments;  // lower-cased; ":name" for a parameter
    Handler handler;
  };

  const RouteEntry* FindRoute(std::string_view method,
                              const std::vector<std::string_view>& segments,
                              NameValues* params) const;
  Response Unrouted(const Request& request) const;
  std::optional<Response> ServeFile(const Request& request) const;
  Response FallThrough(const Request& request, const std::vector<std::string_view>& segments) const;

  std::vector<RouteEntry> routes_;
  FileTree files_;
  bool serve_files_ = false;
};

// Content-Type of a dashboard file, chosen by the extension of its name.
std::string_view ContentTypeForFile(std::string_view name);

// Turns an answer into the answer to HEAD: no body, and a Content-Length of
// the body it had (unless it is chunked).
void StripBodyForHead(Response& response);

// "Cannot METHOD path" with the path's HTML-special characters as entities.
std::string NotFoundText(std::string_view method, std::string_view path);

}  // namespace tessera::api
