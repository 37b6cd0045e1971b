#include "doc/server.h"

#include <fmt/format.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "assets/assets.h"
#include "config/run_mode.h"
#include "logger/logger.h"
#include "platform/browser.h"
#include "platform/network.h"
#include "platform/system.h"
#include "platform/system_error.h"
#include "util/exit_codes.h"

namespace doc {
namespace {

constexpr char kContentType[] = "text/html; charset=utf-8";
// The one address the page is served on.
constexpr char kLoopback[] = "127.0.0.1";
constexpr auto kQuitDelay = std::chrono::seconds(5);

// The server is reachable by others: what one client may hold of it is
// bounded. A browser sends no body with its requests, and opens a handful of
// connections at most.
constexpr std::size_t kMaxBody = 4096;
constexpr auto kTimeout = std::chrono::seconds(5);
// A connection without a request for this long is closed; a browser opens a
// new one when it needs it.
constexpr time_t kIdleSeconds = 2;
constexpr std::size_t kMaxConnections = 32;

// Filled once by Init on the main thread, read-only afterwards; never freed,
// as request threads may still read it while the process ends.
struct Viewer {
  logger::Logger log;
};
const Viewer* viewer = nullptr;

// One thread per connection, at most kMaxConnections at a time: a further
// connection waits in the system's queue until one ends, which the idle
// time-out makes a matter of seconds.
class BoundedThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::unique_lock lock(mu_);
      slot_free_.wait(lock, [this] { return running_ < kMaxConnections; });
      ++running_;
    }
    std::thread([this, fn = std::move(fn)] {
      fn();
      {
        std::lock_guard lock(mu_);
        --running_;
      }
      slot_free_.notify_one();
    }).detach();
  }
  // Nothing to wind down: the process ends with its threads.
  void shutdown() override {}

 private:
  std::mutex mu_;
  std::condition_variable slot_free_;
  std::size_t running_ = 0;
};

// A request with a body longer than kMaxBody, or of a length not known in
// advance, is refused before its body is read: the library keeps a body in
// memory as a whole.
httplib::Server::HandlerResponse RefuseLongBodies(const httplib::Request& request,
                                                  httplib::Response& response) {
  if (request.has_header("Transfer-Encoding")) {
    response.status = 411;  // Length Required
  } else if (request.has_header("Content-Length")) {
    const std::string length = request.get_header_value("Content-Length");
    if (!length.empty() && length.size() <= 6 &&
        length.find_first_not_of("0123456789") == std::string::npos &&
        std::stoul(length) <= kMaxBody) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    response.status = 413;  // Payload Too Large
  } else {
    return httplib::Server::HandlerResponse::Unhandled;  // no body at all
  }
  // The body stays unread, so the connection cannot carry another request:
  // the library would take the body for one and keep reading it. A provider
  // that reports failure after its answer is the library's way to close.
  static const std::string kRefusal = "request body refused: more than 4096 bytes or no length\n";
  response.set_header("Connection", "close");
  response.set_content_provider(kRefusal.size(), "text/plain; charset=utf-8",
                                [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                  sink.write(kRefusal.data() + offset, kRefusal.size() - offset);
                                  return false;
                                });
  return httplib::Server::HandlerResponse::Handled;
}

// Set before serving when no browser could be opened: then nobody may be
// looking at the page but the operator who opens it by hand, reloads
// included, and the viewer serves until it is stopped.
std::atomic<bool> serve_until_stopped{false};

// Ends the process a little later, so that the page that was just answered
// reaches the browser first.
void quit() {
  std::thread([] {
    std::this_thread::sleep_for(kQuitDelay);
    viewer->log.Info("quitting app");
    platform::ExitProcess(exit_codes::kDone);
  }).detach();
}

// The whole page, made when the program was built. It cannot change while
// the program runs: the first request unpacks it and every later one is
// answered from this copy. A failure is returned to every caller.
const Result<std::string>& Page() {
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
  const bool production = config::IsProduction();

  const Result<std::string>& whole = Page();
  if (!whole.ok()) viewer->log.Fatal(whole.error());
  response.status = 200;
  response.set_content(*whole, kContentType);

  // The library writes the page as soon as this returns; the delay of quit
  // leaves it ample time.
  if (production && !serve_until_stopped) quit();
}

// A server without a browser is no reason to fail: the address is on the
// console, to be opened on another computer or after a browser is installed.
void openbrowser(const std::string& address) {
  Status opened = platform::OpenBrowser(address);
  if (opened.ok()) {
    std::cout << "look for opened browser window" << std::endl;
    return;
  }
  viewer->log.Warn("cannot open a browser: " + opened.error());
  serve_until_stopped = true;
  std::cout << "no browser could be opened (" << opened.error() << "); open " << address
            << " in a browser; the page is served until you press Ctrl+C" << std::endl;
}

// The reason of the last failed socket call, when the system gave one.
std::string WithReason(std::string text) {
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
  server->new_task_queue = [] { return new BoundedThreadPerConnection; };
  server->set_read_timeout(kTimeout);
  server->set_write_timeout(kTimeout);
  server->set_keep_alive_timeout(kIdleSeconds);
  server->set_payload_max_length(kMaxBody);
  server->set_pre_routing_handler(RefuseLongBodies);
  // The library writes head and body of an answer separately; without this
  // the body waits for the browser's delayed acknowledgement of the head
  // (some 40 ms) on every request of a kept-alive connection.
  server->set_tcp_nodelay(true);
  // The library's own choice shares the port with others.
  server->set_socket_options([](auto socket) {
    platform::SetExclusiveListenOptions(static_cast<std::uintptr_t>(socket));
  });

  // The pattern matches every path; HEAD is answered by the GET handler.
  const std::string kEveryPath = ".*";
  server->Get(kEveryPath, render);
  server->Post(kEveryPath, render);
  server->Put(kEveryPath, render);
  server->Patch(kEveryPath, render);
  server->Delete(kEveryPath, render);
  server->Options(kEveryPath, render);

  // The browser is opened on this machine; nobody else needs the page, and a
  // loopback port asks for no firewall exception.
  const int port = server->bind_to_any_port(kLoopback);
  if (port < 0) {
    viewer->log.Error(WithReason("cannot listen on a free port of the loopback address"));
    return;
  }
  // By number: "localhost" may name [::1] first, where another user could
  // listen on the same port and answer the browser.
  const std::string address = fmt::format("http://{}:{}", kLoopback, port);
  std::cout << "the manual is served at " << address << std::endl;
  openbrowser(address);

  server->listen_after_bind();
  viewer->log.Error(WithReason(fmt::format("serving on port {} ended", port)));
}

}  // namespace doc
