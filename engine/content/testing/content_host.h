#pragma once
// A loopback content host for tests and benchmarks: serves a folder over HTTP on 127.0.0.1 at an
// ephemeral port, and misbehaves on command.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace zv::content::testing {

enum class Fault {
  None,
  Delay,        // waits, then answers normally
  Drop,         // announces the whole body, sends half, closes the connection
  NotFound,     // 404
  ServerError,  // 500
  Truncate,     // a well-formed answer whose body is the first half of the file
};

class ContentHost {
 public:
  explicit ContentHost(std::string root);
  ~ContentHost();
  ContentHost(const ContentHost&) = delete;
  ContentHost& operator=(const ContentHost&) = delete;

  bool Start();  // binds 127.0.0.1 on a free port
  void Stop();
  int port() const { return port_; }
  std::string BaseUrl() const;              // http://127.0.0.1:<port>
  std::string Url(const std::string& path) const;  // path relative to the root

  // Requests whose path contains `pathPart` ("" for all) get the fault; `times` < 0 is forever.
  void SetFault(const std::string& pathPart, Fault fault, double delaySeconds = 0, int times = -1);
  void ClearFaults();
  // Requests seen whose path contains `pathPart`.
  int RequestCount(const std::string& pathPart = "") const;
  int64_t BytesServed() const { return bytesServed_.load(); }

 private:
  struct Rule {
    std::string part;
    Fault fault;
    double delay;
    int times;
  };
  Rule Match(const std::string& path);

  std::string root_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<Rule> rules_;
  std::vector<std::string> seen_;
  std::atomic<int64_t> bytesServed_{0};
  std::atomic<bool> stopping_{false};
};

}  // namespace zv::content::testing
