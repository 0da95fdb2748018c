/*
 * Serves a folder over HTTP on the loopback address and can spoil chosen responses, to test how a
 * client copes. Each GET passes through Match, which records the path and picks a fault rule, and
 * the handler then delays, refuses, shortens or serves the file. Handler threads and the
 * controlling thread share the rules and the recorded paths under mu_. Start must succeed before
 * BaseUrl or Url give a usable address.
 */
#include "engine/content/testing/content_host.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "engine/core/files.h"

namespace zv::content::testing {

ContentHost::ContentHost(std::string root) : root_(std::move(root)), server_(std::make_unique<httplib::Server>()) {}

ContentHost::~ContentHost() { Stop(); }

std::string ContentHost::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string ContentHost::Url(const std::string& path) const {
  return BaseUrl() + "/" + (path.rfind('/', 0) == 0 ? path.substr(1) : path);
}

// New rules go to the front, so the latest one wins where several match a path.
void ContentHost::SetFault(const std::string& pathPart, Fault fault, double delaySeconds, int times) {
  std::lock_guard lk(mu_);
  rules_.insert(rules_.begin(), Rule{pathPart, fault, delaySeconds, times});
}

void ContentHost::ClearFaults() {
  std::lock_guard lk(mu_);
  rules_.clear();
}

int ContentHost::RequestCount(const std::string& pathPart) const {
  std::lock_guard lk(mu_);
  int n = 0;
  for (auto& p : seen_) n += p.find(pathPart) != std::string::npos ? 1 : 0;
  return n;
}

// Records every path, matched or not, for RequestCount. A positive count drops with each use: with
// times 2, two requests get the fault and later ones fall through to older rules. A negative count
// never runs out. The rule is returned as a copy, as the list may change once the lock is gone.
ContentHost::Rule ContentHost::Match(const std::string& path) {
  std::lock_guard lk(mu_);
  seen_.push_back(path);
  for (auto& r : rules_) {
    if (r.times == 0 || path.find(r.part) == std::string::npos) continue;
    if (r.times > 0) --r.times;
    return r;
  }
  return Rule{"", Fault::None, 0, 0};
}

bool ContentHost::Start() {
  server_->Get(R"(/(.*))", [this](const httplib::Request& rq, httplib::Response& rs) {
    Rule rule = Match(rq.path);
    if (rule.fault == Fault::Delay) {
      auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(rule.delay);
      // Sleeps in short steps so that Stop can cut a long delay short; afterwards the file is
      // served as usual.
      while (!stopping_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (rule.fault == Fault::NotFound) {
      rs.status = 404;
      rs.set_content("not found", "text/plain");
      return;
    }
    if (rule.fault == Fault::ServerError) {
      rs.status = 500;
      rs.set_content("server error", "text/plain");
      return;
    }
    auto path = files::SafeJoin(root_, rq.matches[1].str());
    if (!path || !files::Exists(*path) || files::IsDirectory(*path)) {
      rs.status = 404;
      rs.set_content("not found", "text/plain");
      return;
    }
    int64_t size = files::Size(*path);
    // The halved body is sent as a complete response, so the client sees the damage only by
    // checking size or hash.
    if (rule.fault == Fault::Truncate) {
      auto bytes = files::ReadText(*path).value_or("");
      bytes.resize(bytes.size() / 2);
      bytesServed_ += static_cast<int64_t>(bytes.size());
      rs.set_content(std::move(bytes), "application/octet-stream");
      return;
    }
    // The content provider runs after this handler returns; its shared copy keeps the file open
    // until then.
    auto file = std::shared_ptr<FILE>(std::fopen(path->c_str(), "rb"), [](FILE* f) {
      if (f) std::fclose(f);
    });
    if (!file) {
      rs.status = 500;
      return;
    }
    // Drop announces the full size but stops halfway: a 1000-byte file ends after 500.
    size_t limit = rule.fault == Fault::Drop ? static_cast<size_t>(size / 2) : static_cast<size_t>(size);
    rs.set_content_provider(static_cast<size_t>(size), "application/octet-stream",
                            [this, file, limit](size_t offset, size_t length, httplib::DataSink& sink) {
                              if (offset >= limit) return false;  // closes the connection mid-body
                              static thread_local std::vector<char> buf(1 << 20);
                              size_t want = std::min({length, buf.size(), limit - offset});
                              if (std::fseek(file.get(), static_cast<long>(offset), SEEK_SET) != 0) return false;
                              size_t got = std::fread(buf.data(), 1, want, file.get());
                              if (got == 0) return false;
                              bytesServed_ += static_cast<int64_t>(got);
                              return sink.write(buf.data(), got);
                            });
  });
  // Binding before the thread starts means the port is already known when Start returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void ContentHost::Stop() {
  // Set before the join, which would otherwise wait for delayed requests to finish their full
  // time.
  stopping_ = true;
  // Makes a second Stop, or one without Start, harmless, as the destructor calls it too.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

}  // namespace zv::content::testing
