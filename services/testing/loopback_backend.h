#pragma once
// A loopback stand-in for the REST back end, for tests and the demo: every endpoint the services
// call, answered from a small in-memory state, with replies scripted per method and path (status,
// body, delay, dropped connection) and a record of every request. Binds 127.0.0.1 only, on a free
// port. GET requests may carry a body, as the item catalogue's do.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace Zorvet::Core::Api::testing {

struct RecordedFile {
  std::string name, fileName, contentType, content;
};

struct RecordedRequest {
  std::string method;
  std::string path;    // decoded, without the query
  std::string target;  // as sent, with the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // the bytes as received (multipart included)
  std::vector<RecordedFile> files;
  std::string Header(const std::string& name) const;  // any case; "" when absent
};

struct ScriptedReply {
  int status = 200;
  std::string body = "{}";
  std::string contentType = "application/json";
  double delaySeconds = 0;  // real time before answering; Stop() cuts it short
  bool drop = false;        // close the connection without an answer
  int times = 1;            // how many requests it answers; < 0 for all
};

// The in-memory back end state.
struct BackendItem {
  std::string id, key, name;
  int cost = 0;
  std::string category;
  int status = 2;
  bool purchased = false, supported = true;
  std::string badge;
};

struct BackendAvatar {
  std::string id, metadata, childId;
};

class LoopbackBackend {
 public:
  LoopbackBackend();
  ~LoopbackBackend();
  LoopbackBackend(const LoopbackBackend&) = delete;
  LoopbackBackend& operator=(const LoopbackBackend&) = delete;

  bool Start();
  void Stop();
  int port() const { return port_; }
  std::string BaseUrl() const;  // http://127.0.0.1:<port>

  // Replies for requests of this method whose path equals `path` (or whose target equals it,
  // when it holds a '?'); queued in order, each used `times` times.
  void Script(const std::string& method, const std::string& path, ScriptedReply reply);
  void ClearScripts();

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> Requests(const std::string& method, const std::string& path) const;
  int Count(const std::string& method, const std::string& path) const;
  void ClearRequests();

  // State. Authorised endpoints answer 401 unless "Authorization" is "Bearer " + the access token.
  void SetUser(const std::string& username, const std::string& password);
  void SetSession(const std::string& accessToken, const std::string& refreshToken, const std::string& childId,
                  int tokenBalance);
  // Each refresh also replaces the refresh token (and the old one stops working).
  void SetRotateRefreshTokens(bool on);
  void SetItems(std::vector<BackendItem> items);
  void SetAvatars(std::vector<BackendAvatar> avatars);
  void SetRemoteSettings(const std::string& json);  // served at /remote-settings
  std::string accessToken() const;
  std::string refreshToken() const;
  int tokenBalance() const;
  std::vector<BackendAvatar> avatars() const;
  std::map<std::string, std::string> thumbnails() const;  // child id -> JPEG bytes

  // The session record the back end hands out, as JSON.
  std::string SessionJson() const;

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);
  void Answer(const RecordedRequest& r, httplib::Response& res);
  bool Authorised(const RecordedRequest& r) const;
  std::string SessionJsonLocked() const;
  bool Wait(double seconds);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
  struct Script_ {
    std::string method, path;
    ScriptedReply reply;
  };
  std::vector<Script_> scripts_;
  std::vector<RecordedRequest> requests_;

  std::string username_ = "parent@example.invalid", password_ = "secret-password";
  std::string accessToken_ = "access-1", refreshToken_ = "refresh-1", childId_ = "child-1";
  int tokenBalance_ = 100;
  int tokenCounter_ = 1;
  bool rotate_ = false;
  std::vector<BackendItem> items_;
  std::vector<BackendAvatar> avatars_;
  std::map<std::string, std::string> thumbnails_;
  std::string remoteSettings_ = "{}";
};

}  // namespace Zorvet::Core::Api::testing
