/*
 * Carries out http, https and file requests on one network thread through libcurl's multi
 * interface. Send checks the URL and queues a Transfer; Run picks it up, starts it, applies
 * cancels, drives the sockets and passes each finished transfer to Finish, which sorts the outcome
 * into an HttpError and posts the callback to the main queue. The lists of new requests and
 * cancels are shared under mu_, while running_ belongs to the network thread until the destructor
 * has joined it. Posted callbacks hold a copy of alive_ and do nothing once the client is gone.
 */
#include "engine/net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "engine/core/log.h"
#include "engine/core/main_queue.h"

namespace zv::net {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Libcurl's global setup has to come before its other use. Both ResolveUrl and the constructor
// call this, and call_once makes the first caller do it while others wait.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Lower(std::string_view s) {
  std::string o(s);
  // The unsigned char cast matters: tolower is undefined for negative values, which bytes above
  // 127 can be in a plain char.
  for (auto& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return o;
}

// %g drops needless zeros, so 30.0 prints as "30" and 2.5 as "2.5".
std::string Seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

struct UrlParts {
  std::string scheme, host, path;
  bool ok = false;
};

UrlParts ParseUrl(const std::string& url) {
  UrlParts out;
  CURLU* h = curl_url();
  if (!h) return out;
  // The flag lets schemes libcurl does not support parse too, so CheckUrl can refuse them by name
  // rather than as malformed.
  if (curl_url_set(h, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* v = nullptr;
    if (curl_url_get(h, CURLUPART_SCHEME, &v, 0) == CURLUE_OK) {
      out.scheme = Lower(v);
      curl_free(v);
    }
    v = nullptr;
    if (curl_url_get(h, CURLUPART_HOST, &v, 0) == CURLUE_OK) {
      out.host = Lower(v);
      curl_free(v);
    }
    v = nullptr;
    // The path is percent-decoded because it is used as a file name; scheme and host are
    // lower-cased for comparison.
    if (curl_url_get(h, CURLUPART_PATH, &v, CURLU_URLDECODE) == CURLUE_OK) {
      out.path = v;
      curl_free(v);
    }
    out.ok = !out.scheme.empty();
  }
  curl_url_cleanup(h);
  return out;
}

// Both sides are made canonical first, which resolves symlinks and ".." in the part that exists,
// so the test compares real locations. A path that cannot be resolved counts as outside.
bool UnderFolder(const std::string& path, const std::string& folder) {
  std::error_code ec;
  auto p = fs::weakly_canonical(path, ec).lexically_normal().string();
  if (ec) return false;
  auto f = fs::weakly_canonical(folder, ec).lexically_normal().string();
  if (ec) return false;
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  // The added slash keeps the match on whole names: /data/pub does not contain /data/public/x.
  return p == f || p.rfind(f + "/", 0) == 0;
}

}  // namespace

std::string_view HttpMethodName(HttpMethod m) {
  switch (m) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Head: return "HEAD";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Put: return "PUT";
    case HttpMethod::Patch: return "PATCH";
    case HttpMethod::Delete: return "DELETE";
  }
  return "GET";
}

std::string_view HttpErrorName(HttpError e) {
  switch (e) {
    case HttpError::None: return "none";
    case HttpError::Network: return "network";
    case HttpError::Http: return "http";
    case HttpError::Timeout: return "timeout";
    case HttpError::Cancelled: return "cancelled";
    case HttpError::Refused: return "refused";
    case HttpError::TooLarge: return "too large";
    case HttpError::File: return "file";
  }
  return "none";
}

// OnHeader stores names in lower case, so only the asked name needs converting. The first of
// several equal headers wins, and a missing one looks the same as an empty one.
std::string HttpResponse::Header(std::string_view name) const {
  auto n = Lower(name);
  for (auto& [k, v] : headers)
    if (k == n) return v;
  return {};
}

bool IsLoopbackHost(std::string_view host) {
  std::string h = Lower(host);
  if (h == "localhost" || h == "[::1]" || h == "::1") return true;
  // 127.0.0.0/8 in dotted quad form only.
  if (h.rfind("127.", 0) != 0) return false;
  int parts = 0;
  size_t i = 0;
  // Running up to and including size() makes a trailing dot show up as an empty part, which is
  // refused.
  while (i <= h.size()) {
    size_t e = h.find('.', i);
    if (e == std::string::npos) e = h.size();
    // At most three digits keeps v below 1000, so it cannot overflow before the range check.
    if (e == i || e - i > 3) return false;
    int v = 0;
    for (size_t k = i; k < e; ++k) {
      if (h[k] < '0' || h[k] > '9') return false;
      v = v * 10 + (h[k] - '0');
    }
    if (v > 255) return false;
    ++parts;
    i = e + 1;
  }
  return parts == 4;
}

// Setting a URL on a handle that already holds one resolves it against the first: "c.png" on a
// base path of /a/b.json gives /a/c.png. If either part does not parse, `relative` comes back
// unchanged.
std::string ResolveUrl(const std::string& base, const std::string& relative) {
  GlobalInit();
  CURLU* h = curl_url();
  if (!h) return relative;
  std::string out = relative;
  if (curl_url_set(h, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_set(h, CURLUPART_URL, relative.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* v = nullptr;
    if (curl_url_get(h, CURLUPART_URL, &v, 0) == CURLUE_OK) {
      out = v;
      curl_free(v);
    }
  }
  curl_url_cleanup(h);
  return out;
}

// Returns the decoded path, or an empty string when the URL is malformed or has another scheme.
std::string FileUrlPath(const std::string& url) {
  auto p = ParseUrl(url);
  if (!p.ok || p.scheme != "file") return {};
  return p.path;
}

// Expects an absolute path, since the first segment of a relative one would land in the host
// position. Slashes are kept as separators, a space becomes %20, and other bytes are escaped one
// by one, so a two-byte UTF-8 letter gives two escapes.
std::string FileUrlFromPath(const std::string& path) {
  static const char* keep = "-._~/";
  std::string out = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::strchr(keep, c)) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Holds what one request needs for as long as curl works on it. Curl keeps raw pointers to this
// object, its error buffer, header list and body, so it lives behind a unique_ptr and its address
// stays the same when running_ grows or shifts.
struct HttpClient::Transfer {
  RequestId id = 0;
  HttpRequest req;
  std::function<void(HttpResponse)> done;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  FILE* file = nullptr;
  bool isFileUrl = false;
  bool tooLarge = false;
  bool writeFailed = false;
  HttpResponse resp;
  std::string statusLine;
  char errbuf[CURL_ERROR_SIZE] = {0};
  // Set when Send creates the transfer, so the reported seconds include the wait in the queue.
  Clock::time_point start = Clock::now();
  // Progress, owned by the network thread.
  HttpProgress progress, posted;
  Clock::time_point lastPost{};

  // The easy handle must be out of the multi handle by now. The file is still open only for
  // transfers that did not pass through Finish, which closes it and clears the pointer.
  ~Transfer() {
    if (mime) curl_mime_free(mime);
    if (headers) curl_slist_free_all(headers);
    if (easy) curl_easy_cleanup(easy);
    if (file) fclose(file);
  }
};

namespace {

// Returning less than `len` makes libcurl abort with a write error; the two flags tell Finish
// which cause it was. The limit is inclusive and also covers downloads to a file: with 90 of 100
// bytes received, 10 more are accepted and 11 are refused.
size_t OnWrite(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<HttpClient::Transfer*>(user);
  size_t len = size * n;
  if (t->resp.bodyBytes + static_cast<int64_t>(len) > t->req.maxBodyBytes) {
    t->tooLarge = true;
    return 0;
  }
  if (t->file) {
    if (fwrite(data, 1, len, t->file) != len) {
      t->writeFailed = true;
      return 0;
    }
  } else {
    t->resp.body.append(data, len);
  }
  t->resp.bodyBytes += static_cast<int64_t>(len);
  return len;
}

// Libcurl passes one whole header line per call and expects its full length back, even for lines
// ignored here such as the blank one that ends the block. Repeated headers are kept in order of
// arrival.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<HttpClient::Transfer*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after a redirect or 100 Continue): forget the headers of the last one.
    t->resp.headers.clear();
    t->statusLine = std::string(line);
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  t->resp.headers.emplace_back(Lower(line.substr(0, colon)), std::string(value));
  return len;
}

// Only records the counters; PostProgress decides when to send them on. A nonzero return would
// abort the transfer.
int OnProgress(void* user, curl_off_t dlTotal, curl_off_t dl, curl_off_t ulTotal, curl_off_t ul) {
  auto* t = static_cast<HttpClient::Transfer*>(user);
  t->progress = {static_cast<int64_t>(dl), static_cast<int64_t>(dlTotal), static_cast<int64_t>(ul),
                 static_cast<int64_t>(ulTotal)};
  return 0;
}

}  // namespace

HttpClient::HttpClient(MainQueue& queue, HttpClientOptions options)
    : queue_(queue), options_(std::move(options)), alive_(std::make_shared<std::atomic<bool>>(true)) {
  GlobalInit();
  CURLM* m = curl_multi_init();
  curl_multi_setopt(m, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(options_.maxConnectionsPerHost));
  multi_ = m;
  caFile_ = options_.caFile;
  // Started last, because Run uses multi_ and the other members at once.
  thread_ = std::thread([this] { Run(); });
}

HttpClient::~HttpClient() {
  // Cleared before anything else, so callbacks already queued do nothing. Requests still pending
  // are dropped without a callback.
  alive_->store(false);
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
  thread_.join();
  for (auto& t : running_) {
    // An easy handle has to leave the multi handle before it is cleaned up. The unfinished
    // download is then deleted, so no partial file is left behind.
    curl_multi_remove_handle(static_cast<CURLM*>(multi_), t->easy);
    if (t->file) {
      fclose(t->file);
      t->file = nullptr;
      std::remove(t->req.downloadToFile.c_str());
    }
  }
  running_.clear();
  incoming_.clear();
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

// Returns an empty string when the URL may be fetched, otherwise the reason for refusal. With file
// URLs enabled, an empty fileRoots list sets no limit on the folder.
std::string HttpClient::CheckUrl(const std::string& url, HttpMethod method) const {
  auto p = ParseUrl(url);
  if (!p.ok) return "malformed URL: " + url;
  if (p.scheme == "https") {
    if (p.host.empty()) return "no host in URL: " + url;
    return {};
  }
  if (p.scheme == "http") {
    if (IsLoopbackHost(p.host)) return {};
    for (auto& h : options_.testHosts)
      if (Lower(h) == p.host) return {};
    return "plain http is allowed only for loopback and test hosts: " + url;
  }
  if (p.scheme == "file") {
    if (!options_.allowFileUrls) return "file URLs are disabled: " + url;
    if (method != HttpMethod::Get && method != HttpMethod::Head)
      return "file URLs are read-only: " + url;
    if (!p.host.empty() && p.host != "localhost") return "file URL names a remote host: " + url;
    if (p.path.empty() || p.path.front() != '/') return "file URL without an absolute path: " + url;
    if (!options_.fileRoots.empty()) {
      bool inside = false;
      for (auto& r : options_.fileRoots) inside = inside || UnderFolder(p.path, r);
      if (!inside) return "file URL outside the content folders: " + url;
    }
    return {};
  }
  return "scheme not allowed: " + p.scheme;
}

// `done` is not called from inside Send: a refusal goes through the main queue like other results,
// so callers see one order of events. Refused requests do not count as active.
RequestId HttpClient::Send(HttpRequest request, std::function<void(HttpResponse)> done) {
  RequestId id = ++nextId_;
  std::string why = CheckUrl(request.url, request.method);
  if (!why.empty()) {
    HttpResponse r;
    r.error = HttpError::Refused;
    r.errorText = why;
    r.effectiveUrl = request.url;
    auto alive = alive_;
    queue_.Post([alive, done = std::move(done), r = std::move(r)]() mutable {
      if (alive->load() && done) done(std::move(r));
    });
    return id;
  }
  auto t = std::make_unique<Transfer>();
  t->id = id;
  t->req = std::move(request);
  t->done = std::move(done);
  t->isFileUrl = Lower(t->req.url.substr(0, 5)) == "file:";
  // Counted before the network thread can see the transfer, so the decrement in Finish cannot come
  // first.
  ++active_;
  {
    std::lock_guard lk(mu_);
    incoming_.push_back(std::move(t));
  }
  // Without the wakeup the thread could sleep out its poll before noticing the request.
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
  return id;
}

// A failed request resolves the promise too, with the error inside the response. If the client is
// destroyed first, the promise stays unresolved.
Promise<HttpResponse> HttpClient::Fetch(HttpRequest request) {
  Promise<HttpResponse> p;
  Send(std::move(request), [p](HttpResponse r) mutable { p.Resolve(std::move(r)); });
  return p;
}

// Only leaves a note for the network thread. Its result arrives through `done` as Cancelled,
// unless the transfer has already finished, in which case the id matches nothing and is ignored.
void HttpClient::Cancel(RequestId id) {
  {
    std::lock_guard lk(mu_);
    cancels_.push_back(id);
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void HttpClient::CancelAll() {
  {
    std::lock_guard lk(mu_);
    cancelAll_ = true;
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

// Transfers already started keep the certificate file they were given; the lock guards against
// Start reading the name meanwhile.
void HttpClient::SetOptions(HttpClientOptions options) {
  std::lock_guard lk(mu_);
  options_ = std::move(options);
  caFile_ = options_.caFile;
}

size_t HttpClient::ActiveCount() const { return active_.load(); }

void HttpClient::Start(std::unique_ptr<Transfer> tp) {
  Transfer* t = tp.get();
  CURL* e = curl_easy_init();
  t->easy = e;
  const auto& r = t->req;
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  // Lets Run get from a finished easy handle back to its Transfer.
  curl_easy_setopt(e, CURLOPT_PRIVATE, t);
  // Keeps libcurl from using signals for timeouts, which does not mix with threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https,file");
  // A redirect may never downgrade to plain http or reach a local file.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, t->isFileUrl ? 0L : 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 requires the certificate to name the host being contacted.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  {
    std::lock_guard lk(mu_);
    if (!caFile_.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, caFile_.c_str());
  }
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, t);
  // Zero or less leaves libcurl's default in place; 2.5 seconds become 2500 ms.
  if (r.timeoutSeconds > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeoutSeconds * 1000));
  if (r.connectTimeoutSeconds > 0)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connectTimeoutSeconds * 1000));

  bool hasType = false;
  for (auto& [k, v] : r.headers) {
    t->headers = curl_slist_append(t->headers, (k + ": " + v).c_str());
    hasType = hasType || Lower(k) == "content-type";
  }
  // Raw bytes unless told otherwise (libcurl would label them as a url-encoded form).
  if (!hasType && r.form.empty() && !r.body.empty())
    t->headers = curl_slist_append(t->headers, "Content-Type: application/octet-stream");
  // Large bodies go at once rather than waiting for a 100 Continue.
  t->headers = curl_slist_append(t->headers, "Expect:");
  // Libcurl does not copy the list, so the Transfer owns it until the handle is cleaned up.
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);

  bool hasBodyMethod = r.method == HttpMethod::Post || r.method == HttpMethod::Put || r.method == HttpMethod::Patch;
  if (!r.form.empty()) {
    t->mime = curl_mime_init(e);
    for (auto& s : r.form) {
      curl_mimepart* part = curl_mime_addpart(t->mime);
      curl_mime_name(part, s.name.c_str());
      curl_mime_data(part, s.data.data(), s.data.size());
      if (!s.fileName.empty()) curl_mime_filename(part, s.fileName.c_str());
      if (!s.contentType.empty()) curl_mime_type(part, s.contentType.c_str());
    }
    curl_easy_setopt(e, CURLOPT_MIMEPOST, t->mime);
  } else if (hasBodyMethod || !r.body.empty()) {
    // The explicit size lets the body contain zero bytes. The data is not copied, so r.body must
    // stay untouched until the transfer ends.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
  }
  // Setting a body or form makes libcurl send POST, so Post needs nothing more and the other
  // methods replace the name. A GET that carries a body gets its name back the same way.
  switch (r.method) {
    case HttpMethod::Get:
      if (!r.body.empty() || !r.form.empty()) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "GET");
      break;
    case HttpMethod::Head: curl_easy_setopt(e, CURLOPT_NOBODY, 1L); break;
    case HttpMethod::Post: break;
    case HttpMethod::Put: curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PUT"); break;
    case HttpMethod::Patch: curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PATCH"); break;
    case HttpMethod::Delete: curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
  }

  if (!r.downloadToFile.empty()) {
    std::error_code ec;
    fs::path p(r.downloadToFile);
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
    t->file = fopen(r.downloadToFile.c_str(), "wb");
    if (!t->file) {
      // Finish looks the transfer up in running_ to take ownership, so it must be there even
      // though curl never sees the handle.
      running_.push_back(std::move(tp));
      t->writeFailed = true;
      Finish(t, CURLE_WRITE_ERROR);
      return;
    }
  }
  running_.push_back(std::move(tp));
  curl_multi_add_handle(static_cast<CURLM*>(multi_), e);
}

// Skips unchanged counters and, unless forced, posts at most once every 16 ms per transfer, so a
// fast download does not flood the main queue.
void HttpClient::PostProgress(Transfer* t, bool force) {
  if (!t->req.onProgress) return;
  auto& a = t->progress;
  auto& b = t->posted;
  if (a.downloaded == b.downloaded && a.downloadTotal == b.downloadTotal && a.uploaded == b.uploaded &&
      a.uploadTotal == b.uploadTotal)
    return;
  auto now = Clock::now();
  if (!force && now - t->lastPost < std::chrono::milliseconds(16)) return;
  t->lastPost = now;
  b = a;
  auto alive = alive_;
  auto fn = t->req.onProgress;
  // A copy is posted because the Transfer may be gone when the callback runs.
  HttpProgress snap = a;
  queue_.Post([alive, fn, snap] {
    if (alive->load()) fn(snap);
  });
}

// Needs the easy handle out of the multi handle already, as the Transfer is destroyed on return.
void HttpClient::Finish(Transfer* t, int code) {
  HttpResponse& resp = t->resp;
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  char* eff = nullptr;
  curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &eff);
  resp.effectiveUrl = eff ? eff : t->req.url;
  resp.status = status;
  resp.seconds = std::chrono::duration<double>(Clock::now() - t->start).count();
  if (t->file) {
    // Closing flushes buffered data and can fail on a full disk, so it happens before the result
    // is judged. An earlier error code is kept.
    if (fclose(t->file) != 0 && code == CURLE_OK) code = CURLE_WRITE_ERROR, t->writeFailed = true;
    t->file = nullptr;
  }
  auto res = static_cast<CURLcode>(code);
  if (res == CURLE_OK) {
    if (t->isFileUrl) {
      // File transfers have no HTTP status; success is reported as 200, and a file that cannot be
      // read as 404 below.
      if (resp.status == 0) resp.status = 200;
    } else if (status >= 400) {
      resp.error = HttpError::Http;
      resp.errorText = t->statusLine.empty() ? "HTTP " + std::to_string(status) : t->statusLine;
    }
  } else if (res == CURLE_ABORTED_BY_CALLBACK) {
    // Comes only from cancels in Run, since OnProgress does not abort.
    resp.error = HttpError::Cancelled;
    resp.errorText = "request cancelled";
  } else if (res == CURLE_OPERATION_TIMEDOUT) {
    resp.error = HttpError::Timeout;
    resp.errorText = "request timed out after " + Seconds(t->req.timeoutSeconds) + " s: " + t->req.url;
  } else if (t->tooLarge) {
    // Both this case and the next reach here as the same libcurl write error, so the flags decide.
    resp.error = HttpError::TooLarge;
    resp.errorText = "response body larger than " + std::to_string(t->req.maxBodyBytes) + " bytes";
  } else if (t->writeFailed) {
    resp.error = HttpError::File;
    resp.errorText = "cannot write " + t->req.downloadToFile;
  } else if (t->isFileUrl && (res == CURLE_FILE_COULDNT_READ_FILE || res == CURLE_READ_ERROR)) {
    resp.error = HttpError::File;
    resp.status = 404;
    resp.errorText = "cannot read " + FileUrlPath(t->req.url);
  } else {
    resp.error = HttpError::Network;
    resp.errorText = std::string(curl_easy_strerror(res));
    if (t->errbuf[0]) resp.errorText += std::string(": ") + t->errbuf;
  }
  if (!resp.ok()) {
    resp.body.clear();
    if (!t->req.downloadToFile.empty()) std::remove(t->req.downloadToFile.c_str());
  }
  // Forced past the time limit so the final counters are posted, ahead of `done`.
  PostProgress(t, true);

  auto it = std::find_if(running_.begin(), running_.end(), [t](auto& p) { return p.get() == t; });
  std::unique_ptr<Transfer> own;
  if (it != running_.end()) {
    // Keeps the Transfer alive after it leaves running_, because `t` is still used below.
    own = std::move(*it);
    running_.erase(it);
  }
  auto alive = alive_;
  auto done = std::move(t->done);
  // Lowered before posting, so ActiveCount no longer includes this request when `done` runs.
  --active_;
  queue_.Post([alive, done = std::move(done), r = std::move(resp)]() mutable {
    if (alive->load() && done) done(std::move(r));
  });
}

void HttpClient::Run() {
  auto* m = static_cast<CURLM*>(multi_);
  for (;;) {
    std::vector<std::unique_ptr<Transfer>> fresh;
    std::vector<RequestId> cancels;
    bool all = false;
    {
      std::lock_guard lk(mu_);
      if (stop_) break;
      // The lists are swapped out under the lock and handled after it, because Start takes the
      // same mutex.
      fresh.swap(incoming_);
      cancels.swap(cancels_);
      all = cancelAll_;
      cancelAll_ = false;
    }
    // Started before cancels are applied, so a request sent and cancelled within one pass is found
    // in running_ and reported as Cancelled.
    for (auto& t : fresh) Start(std::move(t));
    if (all) {
      cancels.clear();
      // The ids are copied first because Finish erases from running_.
      for (auto& t : running_) cancels.push_back(t->id);
    }
    for (RequestId id : cancels) {
      auto it = std::find_if(running_.begin(), running_.end(), [id](auto& p) { return p->id == id; });
      if (it == running_.end()) continue;
      Transfer* t = it->get();
      curl_multi_remove_handle(m, t->easy);
      Finish(t, CURLE_ABORTED_BY_CALLBACK);
    }
    int still = 0;
    curl_multi_perform(m, &still);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
      // Read before the handle is removed, since removal invalidates the message.
      CURLcode code = msg->data.result;
      curl_multi_remove_handle(m, msg->easy_handle);
      if (t) Finish(t, code);
    }
    for (auto& t : running_) PostProgress(t.get(), false);
    // Sleeps until socket activity, a wakeup or 100 ms, whichever comes first.
    curl_multi_poll(m, nullptr, 0, 100, nullptr);
  }
}

}  // namespace zv::net
