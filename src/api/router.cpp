/*
 * Matches a request path segment by segment against the route table and answers what the table
 * leaves over with a dashboard file or an error. Route() asks FindHandler first; a hit goes to
 * Run, a miss to AnswerUnrouted, and both turn the finished answer into its HEAD form at the end.
 * Patterns and request paths go through the same trimming and splitting, which is what makes them
 * comparable. The table and the file tree are the shared state, and answering a request changes
 * neither.
 */
#include "api/router.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

namespace tessera::api {
namespace {

// The methods the service knows, in the order an Allow header lists them.
constexpr std::array<std::string_view, 9> kMethods = {
    "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"};

constexpr std::string_view kIndexFile = "index.html";
constexpr std::string_view kOctetStream = "application/octet-stream";

bool IsKnownMethod(std::string_view method) {
  return std::ranges::find(kMethods, method) != kMethods.end();
}

// Removes every trailing "/" except a lone root "/".
std::string_view TrimTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Keeps empty segments: "/api/status" gives "", "api", "status", and "/" gives "", "". The
// segments are views into `path`, which must outlive them.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    // At the last segment `slash` is npos; the count is then larger than what remains, and substr
    // cuts it off at the end of the path.
    segments.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) return segments;
    start = slash + 1;
  }
}

// A lone ":" has no name after it and is compared as literal text.
bool IsParam(std::string_view segment) {
  return segment.size() > 1 && segment.front() == ':';
}

bool SegmentsMatch(const std::vector<std::string>& pattern,
                   const std::vector<std::string_view>& segments, NameValues* params) {
  if (pattern.size() != segments.size()) return false;
  // Collected apart from `params` because a route may match a parameter and then fail on a later
  // segment; the caller's list is replaced after a full match and keeps nothing from routes that
  // were tried in vain.
  NameValues found;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (IsParam(pattern[i])) {
      if (segments[i].empty()) return false;
      if (params != nullptr) found.emplace_back(pattern[i].substr(1), std::string(segments[i]));
    } else if (!EqualsIgnoreCase(pattern[i], segments[i])) {
      return false;
    }
  }
  if (params != nullptr) *params = std::move(found);
  return true;
}

// A GET route serves HEAD as well.
bool RouteServes(std::string_view route_method, std::string_view method) {
  return route_method == method || (method == "HEAD" && route_method == "GET");
}

void AppendEscaped(std::string& out, char c) {
  switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&#34;";
      break;
    case '\'':
      out += "&#39;";
      break;
    default:
      out += c;
  }
}

Response FileResponse(std::string_view name, std::string_view content) {
  Response response;
  response.SetHeader("Content-Type", std::string(ContentTypeForFile(name)));
  response.body = std::string(content);
  return response;
}

// Handlers report failures as values; an exception that escapes one anyway
// (a library's, or out of memory) must cost one request, not the process.
Response RunHandler(const Handler& handler, const Request& request) {
  Response response;
  base::Status status;
  try {
    status = handler(request, response);
  } catch (const std::exception& error) {
    status = base::Fail(error.what());
  } catch (...) {
    status = base::Fail("unknown exception");
  }
  // Whatever the handler had already put into `response` is dropped, so a failure after half the
  // work does not leak its headers or status into the 500.
  if (!status) return PlainText(500, status.error().message);
  return response;
}

}  // namespace

std::string_view ContentTypeForFile(std::string_view name) {
  // The first four are the dashboard's own files; the rest cover what a
  // Vite build may add (images, fonts, source maps).
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".xml", "text/xml; charset=utf-8"},
      {".pdf", "application/pdf"},
  };
  size_t slash = name.rfind('/');
  // The folder part is cut off first, so a dot in a folder name is not taken for an extension:
  // "v1.2/readme" has none and gets the octet-stream type. With several dots the last one counts:
  // "app.js.map" is looked up as ".map".
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return kOctetStream;
  std::string_view extension = base.substr(dot);
  for (const auto& [known, type] : kTypes) {
    if (EqualsIgnoreCase(known, extension)) return type;
  }
  return kOctetStream;
}

std::string NotFoundText(std::string_view method, std::string_view path) {
  std::string text = "Cannot ";
  text += method;
  text += ' ';
  for (char c : path) AppendEscaped(text, c);
  return text;
}

void StripBodyForHead(Response& response) {
  // The size must be taken before the body is cleared, or every HEAD answer would announce length
  // 0.
  if (!response.chunked) response.SetHeader("Content-Length", std::to_string(response.body.size()));
  response.body.clear();
}

void Router::Add(std::string_view method, std::string_view pattern, Handler handler) {
  std::vector<std::string> segments;
  // Trimmed like a request path; a pattern registered with a trailing slash would otherwise carry
  // an extra empty segment and match no request.
  for (std::string_view segment : SplitPath(TrimTrailingSlashes(pattern))) {
    std::string lowered(segment);
    // Parameter names keep their case; literal segments compare without it.
    if (!IsParam(segment)) std::ranges::transform(lowered, lowered.begin(), ::tolower);
    segments.push_back(std::move(lowered));
  }
  routes_.push_back(RouteEntry{std::string(method), std::move(segments), std::move(handler)});
}

void Router::ServeFiles(FileTree files) {
  files_ = std::move(files);
  serve_files_ = true;
}

Response Router::Route(Request request) const {
  if (const Handler* handler = FindHandler(request)) return Run(*handler, request);
  return AnswerUnrouted(request);
}

const Handler* Router::FindHandler(Request& request) const {
  // An unknown method gets no handler even if a route was added under that name; Unrouted makes
  // the same test and answers it with 400.
  if (!IsKnownMethod(request.method)) return nullptr;
  NameValues params;
  const RouteEntry* route =
      FindRoute(request.method, SplitPath(TrimTrailingSlashes(request.path)), &params);
  if (route == nullptr) return nullptr;
  request.params = std::move(params);
  // Points into the route table, so it holds until the next Add(), which may move the entries.
  return &route->handler;
}

Response Router::Run(const Handler& handler, const Request& request) const {
  Response response = RunHandler(handler, request);
  if (request.method == "HEAD") StripBodyForHead(response);
  return response;
}

Response Router::AnswerUnrouted(const Request& request) const {
  Response response = Unrouted(request);
  if (request.method == "HEAD") StripBodyForHead(response);
  return response;
}

const Router::RouteEntry* Router::FindRoute(std::string_view method,
                                            const std::vector<std::string_view>& segments,
                                            NameValues* params) const {
  // The first match in the order of adding wins, also for HEAD: an earlier GET route is taken
  // before a later HEAD route of the same path. With null `params` this merely tells whether a
  // route exists.
  for (const RouteEntry& route : routes_) {
    if (RouteServes(route.method, method) && SegmentsMatch(route.segments, segments, params)) {
      return &route;
    }
  }
  return nullptr;
}

Response Router::Unrouted(const Request& request) const {
  if (!IsKnownMethod(request.method)) return PlainText(400, "Invalid http method");
  if (serve_files_ && (request.method == "GET" || request.method == "HEAD")) {
    // A name that is neither file nor folder yields no answer here, and the request goes on to the
    // 405 or 404 below.
    if (auto file = ServeFile(request)) return *std::move(file);
  }
  return FallThrough(request, SplitPath(TrimTrailingSlashes(request.path)));
}

std::optional<Response> Router::ServeFile(const Request& request) const {
  // File names are looked up without the leading "/": "/assets/" becomes "assets" and "/" becomes
  // "", the root folder. `name` is a view into `path`, so `path` has to stay a local variable of
  // this function.
  std::string path = request.path.starts_with('/') ? request.path : "/" + request.path;
  std::string_view name = TrimTrailingSlashes(path).substr(1);
  if (auto content = files_.File(name)) return FileResponse(name, *content);
  if (!files_.IsFolder(name)) return std::nullopt;
  std::string index =
      name.empty() ? std::string(kIndexFile) : std::string(name) + "/" + std::string(kIndexFile);
  if (auto content = files_.File(index)) return FileResponse(index, *content);
  // Folders are never listed.
  return PlainText(403, "Forbidden");
}

Response Router::FallThrough(const Request& request,
                             const std::vector<std::string_view>& segments) const {
  std::string allow;
  for (std::string_view method : kMethods) {
    // Asks the table once per other method. RouteServes lets a GET route count for HEAD too, so a
    // POST to a path with just a GET route is answered with "Allow: GET, HEAD".
    if (method == request.method || !FindRoute(method, segments, nullptr)) continue;
    if (!allow.empty()) allow += ", ";
    allow += method;
  }
  if (allow.empty()) return PlainText(404, NotFoundText(request.method, request.path));
  Response response = PlainText(405, "Method Not Allowed");
  response.SetHeader("Allow", std::move(allow));
  return response;
}

}  // namespace tessera::api
