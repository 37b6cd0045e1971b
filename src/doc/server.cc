#include "doc/server.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <httplib.h>

#include "assets/assets.h"
#include "logger/logger.h"
#include "platform/browser.h"
#include "platform/system.h"
#include "platform/system_error.h"
#include "util/environment.h"

namespace doc {
namespace {

constexpr char kContentType[] = "text/html; charset=utf-8";
constexpr auto kQuitDelay = std::chrono::seconds(5);

// The page is served without time-outs, but the library has no "never": it
// waits with poll(), whose time-out is an int of milliseconds. The longest
// wait that fits, about 24 days, stands in for it.
constexpr time_t kNoTimeout = 2'147'483;

// Filled once by Init on the main thread, read-only afterwards; never freed,
// as request threads may still read it while the process ends.
struct Viewer {
  logger::Logger log;
};
const Viewer* viewer = nullptr;

// One thread per connection. Connections may stay open for as long as the
// browser likes, so a fixed pool of threads would sooner or later be used up
// by idle ones and leave new requests unanswered.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { std::thread(std::move(fn)).detach(); }
  // Nothing to wind down: the process ends with its threads.
  void shutdown() override {}
};

// Ends the process a little later, so that the page that was just answered
// reaches the browser first.
void quit() {
  std::thread([] {
    std::this_thread::sleep_for(kQuitDelay);
    viewer->log.Info("quitting app");
    platform::ExitProcess(0);
  }).detach();
}

// The whole page, made when the program was built. It cannot change while
// the program runs: the first request unpacks it and every later one is
// answered from this copy. A failure is returned to every caller.
const Result<std::string>& page() {
  static const Result<std::string> unpacked = []() -> Result<std::string> {
    Result<std::string> whole = assets::Asset("doc/page.html");
    if (!whole.ok()) return Error{"cannot access asset: " + whole.error()};
    return whole;
  }();
  return unpacked;
}

// Every request gets the same page; nothing of the request is looked at.
void render(const httplib::Request& /*request*/, httplib::Response& response) {
  viewer->log.Info("rednering documentation");
  const bool production = util::IsProduction();

  const Result<std::string>& whole = page();
  if (!whole.ok()) viewer->log.Fatal(whole.error());
  response.status = 200;
  response.set_content(*whole, kContentType);

  // The library writes the page as soon as this returns; the delay of quit
  // leaves it ample time.
  if (production) quit();
}

void openbrowser(const std::string& address) {
  Status opened = platform::OpenBrowser(address);
  if (!opened.ok()) viewer->log.Fatal(opened.error());
}

// The reason of the last failed socket call, when the system gave one.
std::string withReason(std::string text) {
  const int code = platform::LastSystemError();
  if (code != 0) text += ": " + platform::SystemErrorText(code);
  return text;
}

}  // namespace

void Init() {
  auto* loaded = new Viewer;
  loaded->log = logger::New("Documentation");
  viewer = loaded;
}

void Run() {
  // Request threads keep using the server until the process ends.
  auto* server = new httplib::Server;
  server->new_task_queue = [] { return new ThreadPerConnection; };
  server->set_read_timeout(kNoTimeout);
  server->set_write_timeout(kNoTimeout);
  server->set_keep_alive_timeout(kNoTimeout);
  // The library writes head and body of an answer separately; without this
  // the body waits for the browser's delayed acknowledgement of the head
  // (some 40 ms) on every request of a kept-alive connection.
  server->set_tcp_nodelay(true);

  // The pattern matches every path; HEAD is answered by the GET handler.
  const std::string kEveryPath = ".*";
  server->Get(kEveryPath, render);
  server->Post(kEveryPath, render);
  server->Put(kEveryPath, render);
  server->Patch(kEveryPath, render);
  server->Delete(kEveryPath, render);
  server->Options(kEveryPath, render);

  const int port = server->bind_to_any_port("0.0.0.0");
  if (port < 0) {
    viewer->log.Error(withReason("cannot listen on a free port of every local address"));
    return;
  }
  openbrowser(fmt::format("http://localhost:{}", port));

  server->listen_after_bind();
  viewer->log.Error(withReason(fmt::format("serving on port {} ended", port)));
}

}  // namespace doc
