#include "services/testing/loopback_backend.h"

#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <optional>

#include "engine/serial/json.h"
#include "engine/serial/json_writer.h"

namespace Zorvet::Core::Api::testing {

namespace {

// Both markers travel from ReadHead to Handle inside the request head itself. Handle filters them
// out of the recorded headers, so a name changed here stays consistent on both sides.
constexpr const char* kGetBodyMarker = "X-Loopback-Get-Body";
constexpr const char* kMultipartMarker = "X-Loopback-Multipart";
// Compared before each receive of up to 4096 bytes, so the buffer can reach 65536 + 4096 bytes
// before the next pass gives up. Body bytes that arrive along with the head count too.
constexpr size_t kMaxHead = 64 * 1024;

// Compares without regard to case, as HTTP header names require. The casts matter: std::tolower is
// undefined for a negative char, which a byte above 127 can be. The size check comes first because
// std::equal reads b for the whole length of a.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// What one connection's handler tells the stream under it.
struct Connection {
  // Set by Handle and read by RawStream::write, both on the thread that serves the connection, so
  // it needs no lock.
  bool drop = false;
};
// Points at a local of process_and_close_socket and is valid only while that call runs
// process_request. Handle gets no stream argument from httplib, so this is its way to reach the
// connection.
thread_local Connection* tlConnection = nullptr;

// The socket stream of one connection. The server library reads no body on a GET, so a GET that
// announces one is handed over as a POST with a marker header, and a handler can have the
// connection dropped without an answer.
class RawStream : public httplib::Stream {
 public:
  RawStream(int sock, Connection& c) : sock_(sock), c_(c) {}

  // Bytes left in out_ count as readable before the socket is asked. Without that test a short
  // request already read in full by ReadHead would wait for data the client has no reason to send.
  bool is_readable() const override { return pos_ < out_.size() || Poll(POLLIN, 5000); }
  bool is_writable() const override { return Poll(POLLOUT, 5000); }

  // Serves the rewritten head and any body bytes received with it from out_, then reads straight
  // from the socket. The first call blocks in ReadHead until the head is complete; a failure there
  // is reported as -1.
  ssize_t read(char* ptr, size_t size) override {
    if (!headDone_) {
      if (!ReadHead()) return -1;
    }
    if (pos_ < out_.size()) {
      size_t n = std::min(size, out_.size() - pos_);
      std::memcpy(ptr, out_.data() + pos_, n);
      pos_ += n;
      return static_cast<ssize_t>(n);
    }
    if (!Poll(POLLIN, 5000)) return -1;
    return ::recv(sock_, ptr, size, 0);
  }

  // Fails at once when the handler asked for a drop, so httplib's attempt to send its response
  // puts no bytes on the wire and the client sees the connection close.
  ssize_t write(const char* ptr, size_t size) override {
    if (c_.drop) return -1;
    size_t done = 0;
    // send may accept only part of the buffer, so the loop goes on from the first unsent byte.
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the process.
    while (done < size) {
      ssize_t n = ::send(sock_, ptr + done, size - done, MSG_NOSIGNAL);
      if (n <= 0) return -1;
      done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  socket_t socket() const override { return sock_; }

 private:
  // True when poll reports an event within ms milliseconds; a timeout (0) and an error (-1) both
  // give false.
  bool Poll(short events, int ms) const {
    pollfd p{sock_, events, 0};
    return ::poll(&p, 1, ms) > 0;
  }

  // Collects bytes until the blank line that ends the head, edits the head as text and leaves head
  // plus surplus in out_ for read(). False on timeout, closed connection, receive error or an
  // oversized head; headDone_ then stays false.
  bool ReadHead() {
    std::string head;
    char buf[4096];
    size_t end = std::string::npos;
    // Searches the whole buffer each time, because the four-byte terminator can be split between
    // two receives.
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
      if (head.size() > kMaxHead || !Poll(POLLIN, 5000)) return false;
      ssize_t n = ::recv(sock_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      head.append(buf, static_cast<size_t>(n));
    }
    // A receive may run past the head into the body. Those bytes are gone from the socket, so they
    // are kept and appended behind the rewritten head.
    std::string rest = head.substr(end + 4);
    head.resize(end + 2);  // keeps the last header's CRLF
    if (head.compare(0, 4, "GET ") == 0 && AnnouncesBody(head)) {
      // The substr skips the four characters of "GET ". For example "GET /items HTTP/1.1" with
      // "Content-Length: 2" becomes "POST /items HTTP/1.1" with the same headers and
      // "X-Loopback-Get-Body: 1" at the end. The CRLF kept on the last header is what lets the
      // marker be appended as a line of its own.
      head = "POST " + head.substr(4) + kGetBodyMarker + ": 1\r\n";
    }
    // The library's own form parser wants a line break after the closing delimiter, which the
    // standard leaves optional; forms are parsed by the back end itself instead.
    if (size_t at = FindHeader(head, "Content-Type"); at != std::string::npos) {
      size_t eol = head.find("\r\n", at);
      std::string value = head.substr(at, eol - at);
      value = value.substr(value.find(':') + 1);
      value.erase(0, value.find_first_not_of(' '));
      // 19 is the length of "multipart/form-data", so parameters such as the boundary are ignored
      // in the comparison. The full value moves into the marker header, where Handle finds the
      // boundary again.
      if (SameName(value.substr(0, 19), "multipart/form-data"))
        head.replace(at, eol - at, std::string("Content-Type: application/octet-stream\r\n") + kMultipartMarker + ": " + value);
    }
    // Adds back the empty line that the resize above cut off.
    out_ = head + "\r\n" + rest;
    headDone_ = true;
    return true;
  }

  // Offset of the header line of that name, or npos.
  static size_t FindHeader(const std::string& head, std::string_view name) {
    // The search starts at the first CRLF, so the request line is never taken for a header even
    // though its target may hold a colon.
    size_t pos = 0;
    while ((pos = head.find("\r\n", pos)) != std::string::npos) {
      pos += 2;
      size_t colon = head.find(':', pos);
      size_t eol = head.find("\r\n", pos);
      // Skips a line without a colon, and the position after the final CRLF where no line follows.
      // A colon beyond eol belongs to a later line.
      if (colon == std::string::npos || eol == std::string::npos || colon > eol) continue;
      if (SameName(std::string_view(head).substr(pos, colon - pos), name)) return pos;
    }
    return std::string::npos;
  }

  // Walks the header lines as FindHeader does but decides on the first of two names: any
  // Transfer-Encoding means a body, a Content-Length means one unless its value is empty or "0".
  static bool AnnouncesBody(const std::string& head) {
    size_t pos = 0;
    while ((pos = head.find("\r\n", pos)) != std::string::npos) {
      pos += 2;
      size_t colon = head.find(':', pos);
      size_t eol = head.find("\r\n", pos);
      if (colon == std::string::npos || eol == std::string::npos || colon > eol) continue;
      std::string name = head.substr(pos, colon - pos);
      std::string value = head.substr(colon + 1, eol - colon - 1);
      if (SameName(name, "Transfer-Encoding")) return true;
      if (SameName(name, "Content-Length")) {
        value.erase(0, value.find_first_not_of(' '));
        return !value.empty() && value != "0";
      }
    }
    return false;
  }

  int sock_;
  Connection& c_;
  bool headDone_ = false;
  std::string out_;
  size_t pos_ = 0;
};

// Replaces httplib's handling of an accepted socket so that requests are read through RawStream.
class BackendServer : public httplib::Server {
 private:
  // One request per connection: the stream above only has to find one request head.
  bool process_and_close_socket(socket_t sock) override {
    Connection c;
    // Must be set before process_request, which calls the handler on this same thread, and cleared
    // afterwards because the thread may go on to serve another connection while c is gone.
    tlConnection = &c;
    {
      RawStream strm(sock, c);
      bool closed = false;
      // The true argument tells httplib to close the connection after this response, which matches
      // a stream that rewrites just one head.
      process_request(strm, true, closed, nullptr);
    }
    tlConnection = nullptr;
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return true;
  }
};

// Value of key=value in a header, quoted or bare, or "" when absent. From 'form-data; name="file"'
// the key "name" gives file: the closing quote is at index 5 of the remainder, so 4 characters are
// taken after the opening one. A bare value ends at the next semicolon or at the end of the
// header.
std::string Param(const std::string& header, const std::string& key) {
  size_t at = header.find(key + "=");
  if (at == std::string::npos) return "";
  std::string v = header.substr(at + key.size() + 1);
  if (!v.empty() && v[0] == '"') {
    size_t end = v.find('"', 1);
    return v.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }
  size_t end = v.find(';');
  return v.substr(0, end);
}

// multipart/form-data sections; false when the body does not follow the form layout.
bool ParseMultipart(const std::string& body, const std::string& contentType, std::vector<RecordedFile>& out) {
  std::string boundary = Param(contentType, "boundary");
  if (boundary.empty()) return false;
  const std::string delim = "--" + boundary;
  if (body.compare(0, delim.size(), delim) != 0) return false;
  size_t pos = delim.size();
  for (;;) {
    if (body.compare(pos, 2, "--") == 0) return true;  // the closing delimiter; the rest is epilogue
    // A delimiter has to be followed by "--" or a line break; anything else means the text merely
    // starts like the boundary. pos never exceeds body.size(), so compare does not throw on a
    // truncated body.
    if (body.compare(pos, 2, "\r\n") != 0) return false;
    pos += 2;
    size_t headEnd = body.find("\r\n\r\n", pos);
    if (headEnd == std::string::npos) return false;
    RecordedFile f;
    size_t line = pos;
    while (line < headEnd) {
      size_t eol = body.find("\r\n", line);
      // The last header line ends at headEnd itself, and line then becomes headEnd + 2, which ends
      // the loop.
      if (eol == std::string::npos || eol > headEnd) eol = headEnd;
      std::string h = body.substr(line, eol - line);
      size_t colon = h.find(':');
      if (colon != std::string::npos) {
        std::string name = h.substr(0, colon), value = h.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        if (SameName(name, "Content-Disposition")) {
          f.name = Param(value, "name");
          f.fileName = Param(value, "filename");
        } else if (SameName(name, "Content-Type")) {
          f.contentType = value;
        }
      }
      line = eol + 2;
    }
    size_t start = headEnd + 4;
    // The line break before a delimiter belongs to the delimiter, so it is searched for together
    // with it and left out of the content. An empty section works as well: next equals start.
    size_t next = body.find("\r\n" + delim, start);
    if (next == std::string::npos) return false;
    f.content = body.substr(start, next - start);
    out.push_back(std::move(f));
    pos = next + 2 + delim.size();
  }
}

std::string ItemJson(const BackendItem& i) {
  zv::json::Writer w;
  w.BeginObject();
  w.Key("id"), w.String(i.id);
  w.Key("key"), w.String(i.key);
  w.Key("name"), w.String(i.name);
  w.Key("cost"), w.Int(i.cost);
  w.Key("category"), w.String(i.category);
  w.Key("status"), w.Int(i.status);
  w.Key("purchased"), w.Bool(i.purchased);
  w.Key("supported"), w.Bool(i.supported);
  w.Key("badge"), w.String(i.badge);
  w.EndObject();
  return w.Take();
}

std::string AvatarJson(const BackendAvatar& a) {
  zv::json::Writer w;
  w.BeginObject();
  w.Key("id"), w.String(a.id);
  w.Key("metadata"), w.String(a.metadata);
  w.Key("childId"), w.String(a.childId);
  w.EndObject();
  return w.Take();
}

std::string Message(const std::string& text) {
  zv::json::Writer w;
  w.BeginObject();
  w.Key("message"), w.String(text);
  w.EndObject();
  return w.Take();
}

bool StartsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

}  // namespace

std::string RecordedRequest::Header(const std::string& name) const {
  for (auto& [k, v] : headers)
    if (SameName(k, name)) return v;
  return "";
}

// The header only forward-declares httplib::Server, so construction and destruction are defined
// here, where the type is complete.
LoopbackBackend::LoopbackBackend() : server_(std::make_unique<BackendServer>()) {}

LoopbackBackend::~LoopbackBackend() { Stop(); }

// Binds before starting the thread, so port_ and BaseUrl() are settled by the time this returns.
// It then polls up to 2000 times with 1 ms sleeps until httplib reports that it is running.
bool LoopbackBackend::Start() {
  auto h = [this](const httplib::Request& rq, httplib::Response& rs) { Handle(rq, rs); };
  const std::string all = R"(/.*)";
  server_->Get(all, h).Post(all, h).Put(all, h).Delete(all, h).Patch(all, h);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  for (int i = 0; i < 2000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return server_->is_running();
}

// stopping_ is set under mu_ so that a Wait about to sleep cannot miss the notification. Waking
// the delayed handlers comes before the join, which would otherwise last until their delays ran
// out. The joinable test lets the destructor call this again after an explicit Stop.
void LoopbackBackend::Stop() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  stopCv_.notify_all();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string LoopbackBackend::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LoopbackBackend::Script(const std::string& method, const std::string& path, ScriptedReply reply) {
  std::lock_guard lk(mu_);
  scripts_.push_back({method, path, std::move(reply)});
}

void LoopbackBackend::ClearScripts() {
  std::lock_guard lk(mu_);
  scripts_.clear();
}

// Returns a copy made under the lock, so the caller can iterate while handlers add further
// requests.
std::vector<RecordedRequest> LoopbackBackend::Requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

std::vector<RecordedRequest> LoopbackBackend::Requests(const std::string& method, const std::string& path) const {
  std::lock_guard lk(mu_);
  std::vector<RecordedRequest> out;
  for (auto& r : requests_)
    if (r.method == method && (r.path == path || r.target == path)) out.push_back(r);
  return out;
}

int LoopbackBackend::Count(const std::string& method, const std::string& path) const {
  return static_cast<int>(Requests(method, path).size());
}

void LoopbackBackend::ClearRequests() {
  std::lock_guard lk(mu_);
  requests_.clear();
}

void LoopbackBackend::SetUser(const std::string& u, const std::string& p) {
  std::lock_guard lk(mu_);
  username_ = u, password_ = p;
}

// Replaces tokens, child and balance in one step, so no request sees a mixture. tokenCounter_ is
// left alone: the first refresh of a new back end issues "access-2" whatever tokens were set here.
void LoopbackBackend::SetSession(const std::string& a, const std::string& r, const std::string& child, int balance) {
  std::lock_guard lk(mu_);
  accessToken_ = a, refreshToken_ = r, childId_ = child, tokenBalance_ = balance;
}

void LoopbackBackend::SetRotateRefreshTokens(bool on) {
  std::lock_guard lk(mu_);
  rotate_ = on;
}

void LoopbackBackend::SetItems(std::vector<BackendItem> items) {
  std::lock_guard lk(mu_);
  items_ = std::move(items);
}

void LoopbackBackend::SetAvatars(std::vector<BackendAvatar> avatars) {
  std::lock_guard lk(mu_);
  avatars_ = std::move(avatars);
}

void LoopbackBackend::SetRemoteSettings(const std::string& json) {
  std::lock_guard lk(mu_);
  remoteSettings_ = json;
}

std::string LoopbackBackend::accessToken() const {
  std::lock_guard lk(mu_);
  return accessToken_;
}
std::string LoopbackBackend::refreshToken() const {
  std::lock_guard lk(mu_);
  return refreshToken_;
}
int LoopbackBackend::tokenBalance() const {
  std::lock_guard lk(mu_);
  return tokenBalance_;
}
std::vector<BackendAvatar> LoopbackBackend::avatars() const {
  std::lock_guard lk(mu_);
  return avatars_;
}
std::map<std::string, std::string> LoopbackBackend::thumbnails() const {
  std::lock_guard lk(mu_);
  return thumbnails_;
}

std::string LoopbackBackend::SessionJson() const {
  std::lock_guard lk(mu_);
  return SessionJsonLocked();
}

// The caller must hold mu_. Answer calls this with the lock already taken, and locking a
// std::mutex twice on one thread is undefined; SessionJson is the locking entry.
std::string LoopbackBackend::SessionJsonLocked() const {
  zv::json::Writer w;
  w.BeginObject();
  w.Key("auth");
  w.BeginObject();
  w.Key("username"), w.String(username_);
  w.Key("access_token"), w.String(accessToken_);
  w.Key("refresh_token"), w.String(refreshToken_);
  w.Key("token_type"), w.String("bearer");
  w.Key("expires_in"), w.Int(3600);
  w.EndObject();
  w.Key("user");
  w.BeginObject();
  w.Key("id"), w.String("user-1");
  w.Key("name"), w.String("Parent");
  w.EndObject();
  w.Key("account");
  w.BeginObject();
  w.Key("id"), w.String("account-1");
  w.Key("children");
  w.BeginArray();
  w.BeginObject();
  w.Key("id"), w.String(childId_);
  w.Key("name"), w.String("Kid");
  w.EndObject();
  w.EndArray();
  w.Key("tokenBalance"), w.Int(tokenBalance_);
  w.EndObject();
  w.EndObject();
  return w.Take();
}

// True when the full time passed, false when Stop interrupted it. wait_for releases mu_ while
// sleeping, so other requests and the test's own calls go on during a delay.
bool LoopbackBackend::Wait(double seconds) {
  std::unique_lock lk(mu_);
  return !stopCv_.wait_for(lk, std::chrono::duration<double>(seconds), [this] { return stopping_; });
}

// Runs on an httplib thread for each routed request. It first restores what the client sent, then
// records it, then answers.
void LoopbackBackend::Handle(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest r;
  r.method = req.has_header(kGetBodyMarker) ? "GET" : req.method;
  r.path = req.path;
  r.target = req.target;
  std::string form = req.get_header_value(kMultipartMarker);
  for (auto& [k, v] : req.headers) {
    if (SameName(k, kGetBodyMarker) || SameName(k, kMultipartMarker)) continue;
    // Puts the original multipart type back in place of the application/octet-stream that ReadHead
    // substituted.
    if (!form.empty() && SameName(k, "Content-Type")) r.headers.emplace_back(k, form);
    else r.headers.emplace_back(k, v);
  }
  r.body = req.body;
  if (!form.empty() && !ParseMultipart(r.body, form, r.files)) r.files.clear();

  std::optional<ScriptedReply> scripted;
  {
    std::lock_guard lk(mu_);
    // Recorded before any delay or drop, so a test can see that a request has arrived while its
    // answer is still pending.
    requests_.push_back(r);
    for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
      bool match = it->method == r.method &&
                   (it->path.find('?') != std::string::npos ? it->path == r.target : it->path == r.path);
      if (!match) continue;
      // Copied before the entry may be erased. With times = 2 the count goes to 1, then to 0 on
      // the second match, which removes the entry; a negative count is never decremented. The
      // break must follow, as erase invalidates the iterator.
      scripted = it->reply;
      if (it->reply.times > 0 && --it->reply.times == 0) scripts_.erase(it);
      break;
    }
  }
  if (scripted) {
    // mu_ is free again here, which Wait needs because it locks mu_ itself. A delay cut short by
    // Stop ends as a dropped connection.
    if (scripted->delaySeconds > 0 && !Wait(scripted->delaySeconds)) {
      if (tlConnection) tlConnection->drop = true;
      return;
    }
    if (scripted->drop) {
      if (tlConnection) tlConnection->drop = true;
      return;
    }
    res.status = scripted->status;
    res.set_content(scripted->body, scripted->contentType.c_str());
    return;
  }
  Answer(r, res);
}

// Reads accessToken_, so the caller must hold mu_. An empty access token authorises nobody, not
// even a request that sends "Bearer " with nothing after it.
bool LoopbackBackend::Authorised(const RecordedRequest& r) const {
  return !accessToken_.empty() && r.Header("Authorization") == "Bearer " + accessToken_;
}

// Holds mu_ for the whole answer, so each endpoint reads and changes the state as one step. The
// order of the tests matters: login, token refresh and remote settings come before the
// authorisation check, and every endpoint below it needs the current access token.
void LoopbackBackend::Answer(const RecordedRequest& r, httplib::Response& res) {
  auto json = [&res](int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json");
  };
  std::lock_guard lk(mu_);
  auto parsed = zv::json::Parse(r.body);
  const zv::json::Value& body = parsed.value;

  if (r.method == "POST" && r.path == "/login") {
    if (body["username"].AsString() != username_ || body["password"].AsString() != password_)
      return json(401, Message("wrong user name or password"));
    return json(200, SessionJsonLocked());
  }
  if (r.method == "POST" && r.path == "/oauth/access_token") {
    // The empty check keeps a session without a refresh token from being refreshed by a request
    // that sends an empty one.
    if (body["grant_type"].AsString() != "refresh_token" || refreshToken_.empty() ||
        body["refresh_token"].AsString() != refreshToken_)
      return json(401, Message("invalid refresh token"));
    // The new token replaces the old one at once, so later requests with the old one get 401. With
    // the counter at 1 the first refresh gives "access-2" and, when rotating, "refresh-2".
    accessToken_ = "access-" + std::to_string(++tokenCounter_);
    if (rotate_) refreshToken_ = "refresh-" + std::to_string(tokenCounter_);
    return json(200, SessionJsonLocked());
  }
  if (r.method == "GET" && r.path == "/remote-settings") return json(200, remoteSettings_);

  if (!Authorised(r)) return json(401, Message("unauthorised"));

  if (r.path == "/avatars" && r.method == "GET") {
    std::string out = "[";
    for (size_t i = 0; i < avatars_.size(); ++i) out += (i ? "," : "") + AvatarJson(avatars_[i]);
    return json(200, out + "]");
  }
  if (r.path == "/avatars" && r.method == "PUT") {
    // The child comes from the X-Child-Id header, not from the body.
    BackendAvatar a{std::string(body["id"].AsString()), std::string(body["metadata"].AsString()), r.Header("X-Child-Id")};
    if (a.id.empty()) return json(400, Message("missing id"));
    auto it = std::find_if(avatars_.begin(), avatars_.end(), [&](auto& x) { return x.id == a.id; });
    // An existing id is overwritten in place and keeps its position in the list; a new id goes to
    // the end.
    if (it != avatars_.end()) *it = a;
    else avatars_.push_back(a);
    return json(200, AvatarJson(a));
  }
  if (StartsWith(r.path, "/avatars/") && r.method == "DELETE") {
    std::string id = r.path.substr(9);
    auto it = std::find_if(avatars_.begin(), avatars_.end(), [&](auto& x) { return x.id == id; });
    if (it == avatars_.end()) return json(404, Message("no such avatar"));
    avatars_.erase(it);
    return json(200, "{}");
  }
  // The prefix has 19 characters and "/avatar" 7, so a size above 26 guarantees a non-empty child
  // id. "/accounts/children/child-1/avatar" has 33, and 33 - 19 - 7 = 7 characters give "child-1".
  if (StartsWith(r.path, "/accounts/children/") && r.method == "PUT" && r.path.size() > 26 &&
      r.path.compare(r.path.size() - 7, 7, "/avatar") == 0) {
    std::string child = r.path.substr(19, r.path.size() - 19 - 7);
    auto f = std::find_if(r.files.begin(), r.files.end(), [](auto& x) { return x.name == "file"; });
    if (f == r.files.end()) return json(400, Message("no file section"));
    thumbnails_[child] = f->content;
    return json(200, "{}");
  }
  if ((r.path == "/items" || r.path == "/items/") && r.method == "GET") {
    std::string category;
    if (size_t q = r.target.find("category="); q != std::string::npos) {
      // The query is only in target, since path comes without it. "/items?category=hat&x=1" leaves
      // "hat&x=1" after the 9 characters of "category=", cut to "hat". An empty category lists
      // every item.
      category = httplib::detail::decode_url(r.target.substr(q + 9), true);
      if (size_t amp = category.find('&'); amp != std::string::npos) category.resize(amp);
    }
    std::string out = "[";
    bool first = true;
    for (auto& i : items_) {
      if (!category.empty() && i.category != category) continue;
      out += (first ? "" : ",") + ItemJson(i);
      first = false;
    }
    return json(200, out + "]");
  }
  // Same scheme with 7 and 9 characters: "/items/02/purchase" has 18, which leaves 2 for the id
  // "02".
  if (StartsWith(r.path, "/items/") && r.method == "PUT" && r.path.size() > 16 &&
      r.path.compare(r.path.size() - 9, 9, "/purchase") == 0) {
    std::string id = r.path.substr(7, r.path.size() - 7 - 9);
    auto it = std::find_if(items_.begin(), items_.end(), [&](auto& x) { return x.id == id; });
    if (it == items_.end()) return json(404, Message("no such item"));
    // Buying an owned item again succeeds without a charge. With 60 tokens and a cost of 25 the
    // first purchase leaves 35, and so does a repeat. A cost equal to the balance is accepted.
    if (!it->purchased) {
      if (it->cost > tokenBalance_) return json(402, Message("not enough tokens"));
      tokenBalance_ -= it->cost;
      it->purchased = true;
    }
    return json(200, "{\"tokenBalance\":" + std::to_string(tokenBalance_) + ",\"item\":" + ItemJson(*it) + "}");
  }
  // Must stand before the prefix test below, which also matches this path and would answer with
  // "items" instead of "sections".
  if (r.path == "/discover/play" && r.method == "GET") return json(200, R"({"sections":[]})");
  if (StartsWith(r.path, "/discover/") && r.method == "GET") return json(200, R"({"items":[]})");
  return json(404, Message("no such endpoint"));
}

}  // namespace Zorvet::Core::Api::testing
