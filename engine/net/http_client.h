#pragma once
// HTTP client on libcurl's multi interface. Transfers run on one network thread; completions
// and progress come back through the main-thread queue, so the frame never waits on the network
// and a completion never runs inside the call that started the request.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/net/promise.h"

namespace zv {
class MainQueue;
}

namespace zv::net {

enum class HttpMethod { Get, Head, Post, Put, Patch, Delete };
std::string_view HttpMethodName(HttpMethod m);

// How a request ended. Http: the server answered with a status of 400 or more.
enum class HttpError { None, Network, Http, Timeout, Cancelled, Refused, TooLarge, File };
std::string_view HttpErrorName(HttpError e);

// One part of a multipart/form-data body; a file part when fileName is set.
struct FormSection {
  std::string name;
  std::string data;
  std::string fileName;
  std::string contentType;
};

struct HttpProgress {
  int64_t downloaded = 0;
  int64_t downloadTotal = 0;  // 0 when the server did not say
  int64_t uploaded = 0;
  int64_t uploadTotal = 0;
};

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;               // bytes, sent as is
  std::vector<FormSection> form;  // when non-empty the body is multipart and `body` is ignored
  double timeoutSeconds = 60;     // whole transfer; 0 = no limit
  double connectTimeoutSeconds = 15;
  // Streams the body into this file instead of memory. The file is removed when the transfer
  // fails; callers pick a temporary name and rename after checking the content.
  std::string downloadToFile;
  int64_t maxBodyBytes = int64_t(1) << 30;
  // Runs on the main thread, at most about every 16 ms per request.
  std::function<void(const HttpProgress&)> onProgress;
};

struct HttpResponse {
  long status = 0;  // 0 when no answer came; 200 for a readable file:// URL
  HttpError error = HttpError::None;
  std::string errorText;  // empty on success
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;       // bytes; empty when streamed to a file
  int64_t bodyBytes = 0;  // bytes received, memory or file
  double seconds = 0;     // wall time of the transfer
  std::string effectiveUrl;

  bool ok() const { return error == HttpError::None; }
  bool isNetworkError() const { return error != HttpError::None && error != HttpError::Http; }
  bool isHttpError() const { return error == HttpError::Http; }
  // First header of that name (any case), or empty.
  std::string Header(std::string_view name) const;
};

struct HttpClientOptions {
  // Hosts besides loopback that may be reached over plain http (test rigs).
  std::vector<std::string> testHosts;
  // file:// reads only below these folders; empty allows any local file.
  std::vector<std::string> fileRoots;
  bool allowFileUrls = true;
  // Extra CA bundle for https (tests with a private CA); empty uses the system store.
  std::string caFile;
  int maxConnectionsPerHost = 6;
};

using RequestId = uint64_t;

class HttpClient {
 public:
  explicit HttpClient(MainQueue& queue, HttpClientOptions options = {});
  ~HttpClient();  // cancels what is running; their completions are not delivered
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Starts a request; `done` runs on the main thread exactly once, with the answer or the error.
  RequestId Send(HttpRequest request, std::function<void(HttpResponse)> done);
  // Resolves with the response whatever happened (check ok()); it never rejects, so callers can
  // read the error text of a failed request.
  Promise<HttpResponse> Fetch(HttpRequest request);
  // The request completes with HttpError::Cancelled unless it had already finished.
  void Cancel(RequestId id);
  void CancelAll();
  size_t ActiveCount() const;

  // Empty when the URL may be requested with that method, else the reason it is refused.
  std::string CheckUrl(const std::string& url, HttpMethod method = HttpMethod::Get) const;
  const HttpClientOptions& options() const { return options_; }
  // New policy for requests sent from now on (main thread).
  void SetOptions(HttpClientOptions options);

  struct Transfer;  // one running request, owned by the network thread

 private:
  void Run();
  void Start(std::unique_ptr<Transfer> t);
  void Finish(Transfer* t, int curlCode);
  void PostProgress(Transfer* t, bool force);

  MainQueue& queue_;
  HttpClientOptions options_;
  void* multi_ = nullptr;  // CURLM*
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Transfer>> incoming_;
  std::vector<RequestId> cancels_;
  bool cancelAll_ = false;
  bool stop_ = false;
  std::atomic<RequestId> nextId_{0};
  std::atomic<size_t> active_{0};
  // Owned by the network thread.
  std::vector<std::unique_ptr<Transfer>> running_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::string caFile_;  // copy read by the network thread, under mu_
};

// Resolves `relative` against `base` as a browser would ("b.zip" next to ".../catalog.json").
std::string ResolveUrl(const std::string& base, const std::string& relative);
// 127.0.0.0/8, localhost, ::1.
bool IsLoopbackHost(std::string_view host);
// Percent-decoded local path of a file:// URL, or empty when it is not one.
std::string FileUrlPath(const std::string& url);
// file:// URL of an absolute local path.
std::string FileUrlFromPath(const std::string& path);

}  // namespace zv::net
