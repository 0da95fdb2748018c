// zvhost: runs the engine headless on a virtual clock and plays a session script of JSON lines.
// Every message the system sends to the host is printed on stdout as one JSON line, exactly as
// sent; the engine log goes to stderr. Exit status: 0 at the script's end, 2 on a usage error,
// 1 on an internal failure.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/files.h"
#include "engine/core/log.h"
#include "engine/serial/json.h"
#include "engine/serial/json_writer.h"
#include "host/host_app.h"

namespace {

// Goes to stdout for --help and to stderr after a usage error. The defaults of 60 frames and 60
// fps repeat the initialisers in Options, so change both together.
const char* kUsage =
    "usage: zvhost [options]\n"
    "  --script FILE        session script of JSON lines ('-' for standard input)\n"
    "  --scene NAME|FILE    first scene (a build scene name or a scene document); default ActivityLoader\n"
    "  --frames N           frames to run when there is no script (default 60)\n"
    "  --fps N              virtual frames per second (default 60)\n"
    "  --data DIR           data folder (default: the checkout's data folder)\n"
    "  --persistent DIR     persistent folder (default: a temporary folder)\n"
    "  --temp DIR           temporary folder\n"
    "  --out DIR            folder for screenshots and recordings named in the script\n"
    "  --screen WxH         screen size (default 1080x1920)\n"
    "  --content-url URL    content host (production and staging)\n"
    "  --content-staging-url URL\n"
    "  --api-url URL        API host (production and staging)\n"
    "  --api-staging-url URL\n"
    "  --audio-out FILE     write everything heard into a WAV file\n"
    "  --record FILE.mp4    record the screen and the sound of the whole session\n"
    "  --mic SPEC           microphone device (wav:FILE, tone:HZ, silence)\n"
    "  --permission P=V     android.permission.X=granted|refused|delay:SECONDS\n"
    "  --log FILE           also write the engine log to a file\n"
    "  --quiet              no engine log on stderr\n";

// An empty string means the option was not given. The host member is filled partly by ParseArgs
// and partly by main before it goes to HostApp.
struct Options {
  std::string script, scene, out;
  int frames = 60;
  double fps = 60;
  bool quiet = false;
  std::string logFile;
  std::string record;
  zvhost::HostConfig host;
};

// Returns the usage exit status, so main can report and leave in one statement.
int Usage(const std::string& why) {
  std::fprintf(stderr, "zvhost: %s\n%s", why.c_str(), kUsage);
  return 2;
}

// On false, *err holds the reason for main to print. A repeated option overrides the earlier one,
// except --mic and --permission, which add to a list. --help ends the process from here.
bool ParseArgs(int argc, char** argv, Options& o, std::string* err) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the following argument as the value and moves i past it, so the loop does not read it
    // as an option.
    auto next = [&](std::string& out) {
      if (i + 1 >= argc) {
        *err = "missing value for " + a;
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a == "--script") {
      if (!next(o.script)) return false;
    } else if (a == "--scene") {
      if (!next(o.scene)) return false;
    } else if (a == "--out") {
      if (!next(o.out)) return false;
    } else if (a == "--frames" || a == "--fps") {
      if (!next(v)) return false;
      char* end = nullptr;
      double d = std::strtod(v.c_str(), &end);
      // *end refuses trailing text such as "60x". Written as !(d > 0), the test refuses NaN as
      // well as zero and negatives, and the upper limit keeps the cast to int below in range.
      if (!end || *end || !(d > 0) || d > 1e7) {
        *err = "bad number for " + a + ": " + v;
        return false;
      }
      if (a == "--frames") o.frames = static_cast<int>(d);
      else o.fps = d;
    } else if (a == "--data") {
      if (!next(o.host.dataDir)) return false;
    } else if (a == "--persistent") {
      if (!next(o.host.persistentDir)) return false;
    } else if (a == "--temp") {
      if (!next(o.host.tempDir)) return false;
    } else if (a == "--screen") {
      if (!next(v)) return false;
      int w = 0, h = 0;
      if (std::sscanf(v.c_str(), "%dx%d", &w, &h) != 2 || w < 16 || h < 16 || w > 8192 || h > 8192) {
        *err = "bad screen size: " + v;
        return false;
      }
      o.host.screenWidth = w;
      o.host.screenHeight = h;
    } else if (a == "--content-url") {
      if (!next(v)) return false;
      o.host.contentProductionUrl = v;
      // Staging follows production only while it is empty, so an explicit --content-staging-url
      // wins whether it comes before or after this option. The API addresses work the same way.
      if (o.host.contentStagingUrl.empty()) o.host.contentStagingUrl = v;
    } else if (a == "--content-staging-url") {
      if (!next(o.host.contentStagingUrl)) return false;
    } else if (a == "--api-url") {
      if (!next(v)) return false;
      o.host.apiProductionUrl = v;
      if (o.host.apiStagingUrl.empty()) o.host.apiStagingUrl = v;
    } else if (a == "--api-staging-url") {
      if (!next(o.host.apiStagingUrl)) return false;
    } else if (a == "--record") {
      if (!next(o.record)) return false;
    } else if (a == "--audio-out") {
      if (!next(o.host.audioOut)) return false;
    } else if (a == "--mic") {
      if (!next(v)) return false;
      o.host.microphones.push_back(v);
    } else if (a == "--permission") {
      if (!next(v)) return false;
      o.host.permissions.push_back(v);
    } else if (a == "--log") {
      if (!next(o.logFile)) return false;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else {
      *err = "unknown option " + a;
      return false;
    }
  }
  return true;
}

// With --out shots, "a.png" becomes shots/a.png. An absolute name is kept, and without --out a
// relative name stays relative to the working directory.
std::string OutPath(const Options& o, const std::string& name) {
  if (name.empty() || name[0] == '/' || o.out.empty()) return name;
  return zv::files::Join(o.out, name);
}

// The action of an outbound message line.
std::string ActionOf(const std::string& line) {
  auto r = zv::json::Parse(line);
  if (!r.ok) return "";
  return std::string(r.value["action"].AsString());
}

// Plays a script against a started HostApp. Run reads lines, Step carries each one out by running
// frames, and messages sent by the app come back through the receiver into sent_, where Until
// looks for them. Options and app are held by reference and must outlive the session.
class Session {
 public:
  Session(Options& o, zvhost::HostApp& app) : o_(o), app_(app), dt_(1.0 / o.fps) {
    // The callback captures this, so the session must stay at its address while it is in use. Each
    // line is flushed at once, so a program reading the pipe sees a message when it is sent and
    // not when a buffer fills.
    app_.SetReceiver([this](const std::string& text) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
      sent_.push_back(ActionOf(text));
    });
  }

  void Frames(long n) {
    // Stops early once the engine wants to quit, so fewer than n frames may run.
    for (long i = 0; i < n && !app_.engine().quitRequested(); ++i) app_.Frame(dt_);
  }

  void Wait(double seconds) {
    // Time is counted in whole frames, rounded to the nearest: at 60 fps 0.5 s is 30 frames, 0.01
    // s is one and 0.005 s is none.
    long n = std::lround(seconds / dt_);
    Frames(n);
  }

  // Runs frames until the system sends `action`; false on time-out.
  bool Until(const std::string& action, double timeout) {
    // Only messages sent from now on count; an action that went out during an earlier step does
    // not satisfy this wait.
    size_t from = sent_.size();
    long maxFrames = std::lround(timeout / dt_);
    // There is one more check than there are frames, so a message sent in the last frame still
    // counts. A timeout of 0.2 s at 60 fps runs at most 12 frames and checks 13 times.
    for (long i = 0; i <= maxFrames; ++i) {
      for (size_t k = from; k < sent_.size(); ++k)
        if (sent_[k] == action) return true;
      // Moves past what has been compared, so each message is looked at once.
      from = sent_.size();
      if (i == maxFrames) break;
      app_.Frame(dt_);
    }
    return false;
  }

  // Returns the exit status when the session must end, -1 to go on.
  int Step(const zv::json::Value& step, size_t lineNo) {
    // Logs the reason with the script's line number and hands back the code for Step to return. 2
    // is for a step that is malformed or a touch that is refused, 1 for a well-formed step that
    // did not succeed.
    auto fail = [&](int code, const std::string& why) {
      zv::Log::Error("zvhost: script line " + std::to_string(lineNo) + ": " + why);
      return code;
    };
    if (!step.IsObject() || step.Size() == 0) return fail(2, "a step is a JSON object with one member");
    // The first member decides the kind of step, so it has to lead; an extra such as "timeout" is
    // looked up by name.
    const auto& m = step.Members().front();
    const std::string& k = m.key;
    const zv::json::Value& v = m.value;
    if (k == "send") {
      if (!v.IsObject()) return fail(2, "\"send\" takes a notification object");
      // The app takes notifications as text, so the parsed object is written out again. The frame
      // that follows lets the engine run once before the next step.
      app_.ReceiveNotification(zv::json::Serialize(v));
      Frames(1);
    } else if (k == "send_text") {
      if (!v.IsString()) return fail(2, "\"send_text\" takes a string");
      // Passes the string on unparsed, so a script can also send text that is not a JSON object.
      app_.ReceiveNotification(std::string(v.AsString()));
      Frames(1);
    } else if (k == "wait") {
      // The range check comes before the conversion to frames: the longest wait, at 60 fps, is
      // 2,160,000 frames.
      if (!v.IsNumber() || v.AsDouble() < 0 || v.AsDouble() > 36000) return fail(2, "\"wait\" takes seconds");
      Wait(v.AsDouble());
    } else if (k == "frames") {
      if (!v.IsNumber() || v.AsDouble() < 0 || v.AsDouble() > 1e7) return fail(2, "\"frames\" takes a count");
      Frames(static_cast<long>(v.AsDouble()));
    } else if (k == "until") {
      if (!v.IsString()) return fail(2, "\"until\" takes an action name");
      // Virtual seconds, not wall-clock time: the default of 30 is 1800 frames at 60 fps, however
      // fast they run.
      double timeout = step["timeout"].IsNumber() ? step["timeout"].AsDouble() : 30.0;
      if (!Until(std::string(v.AsString()), timeout))
        return fail(1, "timed out after " + std::to_string(timeout) + " s waiting for \"" +
                           std::string(v.AsString()) + "\"");
    } else if (k == "tap") {
      if (!v.IsString()) return fail(2, "\"tap\" takes an object path");
      std::string err;
      if (!app_.Tap(std::string(v.AsString()), &err)) return fail(1, "tap failed: " + err);
      Frames(2);
    } else if (k == "touch") {
      std::string err;
      if (!app_.Touch(v, &err)) return fail(2, "touch failed: " + err);
      Frames(1);
    } else if (k == "screenshot") {
      if (!v.IsString()) return fail(2, "\"screenshot\" takes a file name");
      std::string err;
      std::string path = OutPath(o_, std::string(v.AsString()));
      // Unlike the input steps, this one runs no frame of its own, so the engine stands where the
      // step before left it.
      if (!app_.SaveScreenshot(path, &err)) return fail(1, "screenshot failed: " + err);
      zv::Log::Info("zvhost: screenshot " + path);
    } else if (k == "quit") {
      // Ends the session as a success; the lines after it are not read.
      return 0;
    } else {
      return fail(2, "unknown step \"" + k + "\"");
    }
    return app_.engine().quitRequested() ? 0 : -1;
  }

  // Each line is carried out before the next is read, so a program writing to standard input can
  // react to the messages it gets. It also means a malformed line is reported only after the steps
  // above it have run.
  int Run(std::istream& in) {
    std::string line;
    size_t lineNo = 0;
    while (std::getline(in, line)) {
      ++lineNo;
      size_t b = line.find_first_not_of(" \t\r");
      // Skips blank lines and comments, which still count towards lineNo. With \r among the
      // blanks, an empty line in a file with Windows line ends is skipped too.
      if (b == std::string::npos || line[b] == '#' || line.compare(b, 2, "//") == 0) continue;
      auto r = zv::json::Parse(line);
      if (!r.ok) {
        zv::Log::Error("zvhost: script line " + std::to_string(lineNo) + ": " + r.error);
        return 2;
      }
      int code = Step(r.value, lineNo);
      if (code >= 0) return code;
    }
    return 0;
  }

 private:
  Options& o_;
  zvhost::HostApp& app_;
  double dt_;
  // The action of each message in the order sent, one entry per message even if its text does not
  // parse. Until keeps indexes into it, so entries must not be removed while it runs.
  std::vector<std::string> sent_;
};

// readlink writes no terminating zero, so one byte is held back for it. If the link cannot be
// read, the name the program was called by is used.
std::string SelfPath(const char* argv0) {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    buf[n] = 0;
    return buf;
  }
  return argv0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string err;
  if (!ParseArgs(argc, argv, o, &err)) return Usage(err);
  // Set before anything below can log, so that --quiet covers the start-up as well.
  if (o.quiet) zv::Log::SetStderr(false);
  if (!o.logFile.empty() && !zv::Log::SetFile(o.logFile)) return Usage("cannot open log file " + o.logFile);
  // Must come before the folder check, because --data may have been left out and dataDir is then
  // filled in here.
  o.host.FillDefaults(SelfPath(argv[0]));
  if (!zv::files::IsDirectory(o.host.dataDir)) return Usage("data folder not found: " + o.host.dataDir);
  if (!o.out.empty() && !zv::files::CreateFolders(o.out)) return Usage("cannot create output folder " + o.out);
  // Set after the defaults, so a scene given on the command line wins.
  if (!o.scene.empty()) o.host.firstScene = o.scene;

  // Declared outside the branches because in points to it until the script has been played.
  std::ifstream file;
  std::istream* in = nullptr;
  if (o.script == "-") {
    in = &std::cin;
  } else if (!o.script.empty()) {
    file.open(o.script);
    if (!file) return Usage("cannot read script " + o.script);
    in = &file;
  }

  try {
    // Declared before the session, which refers to it, so it is destroyed after the session.
    zvhost::HostApp app(o.host);
    if (!app.Start(&err)) {
      zv::Log::Error("zvhost: " + err);
      return 1;
    }
    Session session(o, app);
    // Starts before the first frame the session runs, so the recording covers the script from its
    // first step.
    if (!o.record.empty() && !app.StartRecording(OutPath(o, o.record), &err)) {
      zv::Log::Error("zvhost: recording: " + err);
      return 1;
    }
    int code = 0;
    // A script replaces --frames altogether; even an empty one counts as a script and runs no
    // frames.
    if (in) code = session.Run(*in);
    else session.Frames(o.frames);
    if (!o.record.empty()) {
      // Recording is stopped even when the script failed. A failure here turns only a 0 into 1, so
      // a script's own status of 2 is kept.
      if (!app.StopRecording(&err)) {
        zv::Log::Error("zvhost: recording: " + err);
        if (code == 0) code = 1;
      } else {
        zv::Log::Info("zvhost: recorded " + OutPath(o, o.record));
      }
    }
    return code;
  } catch (const std::exception& e) {
    // Exceptions thrown while the app is built or the session runs end as status 1 with a log
    // line, not as an abort.
    zv::Log::Error(std::string("zvhost: internal failure: ") + e.what());
    return 1;
  }
}
