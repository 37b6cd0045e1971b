#include "watcher/watcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "errormail/closing_mail.h"
#include "importer/erp_outage.h"
#include "importer/import_file_name.h"
#include "importer/tool_session.h"
#include "importer/work_area.h"
#include "platform/path_text.h"
#include "status/keeper.h"
#include "util/quote.h"

namespace watcher {
namespace {

namespace fs = std::filesystem;

}  // namespace

std::string EventText(const platform::FolderEvent& event) {
  static constexpr std::pair<unsigned, std::string_view> kNames[] = {
      {platform::FolderEvent::kCreate, "CREATE"}, {platform::FolderEvent::kRemove, "REMOVE"},
      {platform::FolderEvent::kWrite, "WRITE"},   {platform::FolderEvent::kRename, "RENAME"},
      {platform::FolderEvent::kChmod, "CHMOD"},
  };
  std::string ops;
  for (const auto& [flag, name] : kNames) {
    if ((event.ops & flag) == 0) continue;
    if (!ops.empty()) ops += '|';
    ops += name;
  }
  if (ops.empty()) ops = "[no events]";
  return fmt::format("{:<13} {}", ops, util::Quote(event.path));
}

std::unique_ptr<Watcher> New(std::string folder) {
  Options options;
  options.log = logger::New("watcher");
  return New(std::move(folder), std::move(options));
}

std::unique_ptr<Watcher> New(std::string folder, Options options) {
  if (!options.closing_mail) {
    options.closing_mail = [log = options.log](std::string_view text) {
      errormail::SendClosing(text, log);
    };
  }
  if (!options.run_pass) {
    // One outage for all passes of the service: it begins in one pass and
    // ends in a later one.
    auto outage = std::make_shared<importer::ErpOutage>(
        logger::New("importer"), importer::ErpOutage::Retry::kAfterBackOff, options.closing_mail);
    outage->ReportTo([](const std::optional<util::TimePoint>& since, std::string_view why) {
      if (since) {
        status::Process().OutageBegan(status::OutageKind::kErp, *since, why);
      } else {
        status::Process().OutageEnded(status::OutageKind::kErp);
      }
    });
    // One tool for all passes, until it idles.
    auto session = std::make_shared<importer::ToolSession>(importer::kToolIdleTime);
    options.run_pass = [outage, session](const importer::Importer::SkipFiles& skip) {
      auto imp = importer::New();
      imp->ReportOutagesTo(outage.get());
      imp->KeepToolIn(session.get());
      imp->ReportProgress([](const importer::FileProgress& p) { status::Process().Progress(p); });
      importer::PassResult pass = imp->Import(skip, importer::WhenBusy::kWait);
      status::Process().PassEnded(pass);
      return pass;
    };
  }
  if (!options.open_watch) options.open_watch = platform::FolderWatch::New;
  return std::unique_ptr<Watcher>(new Watcher(std::move(folder), std::move(options)));
}

Watcher::Watcher(std::string folder, Options options)
    : log(options.log),
      folder(std::move(folder)),
      options_(std::move(options)),
      timers(options_.quiet_time, options_.settle_grain) {}

Watcher::~Watcher() {
  EndWatch();
  if (loop_thread_.joinable()) loop_thread_.join();
  {
    std::lock_guard lock(mu);
    quit_ = true;
  }
  wake_.notify_all();
  if (pass_thread_.joinable()) pass_thread_.join();
}

Status Watcher::Start() {
  log.Info(fmt::format("start watching {} for file creation", folder));
  auto created = options_.open_watch();
  if (!created.ok()) {
    log.Error("cannot create watcher: " + created.error());
    return Error{created.error()};
  }
  watcher = std::move(created).value();
  Status added = watcher->Add(folder);
  watching_ = added.ok();
  if (!added.ok()) lost_since_ = std::chrono::system_clock::now();
  loop_thread_ = std::thread([this] { dedupLoop(); });
  pass_thread_ = std::thread([this] { ImportLoop(); });

  if (!added.ok()) {
    log.Error(fmt::format("cannot add directory „{}“ to watcher: {}", folder, added.error()));
    status::Process().OutageBegan(status::OutageKind::kWatchedFolder, util::SystemNow(),
                                  added.error());
    return added;
  }
  // Files dropped while the service was not running get no event; without
  // this they would wait for the next file to arrive.
  if (HoldsImportFiles()) {
    ScheduleSweep(fmt::format("import pass for files present at start of watching {}", folder));
  }
  return Status::Ok();
}

Status Watcher::Stop() {
  log.Info(fmt::format("stop watching {} for file creation", folder));
  Status closed = Status::Ok();
  {
    std::lock_guard lock(watch_mu_);
    stopping_ = true;
    if (!watcher) return Status::Ok();
    closed = watcher->Close();
  }
  retry_wake_.notify_all();
  if (!closed.ok()) {
    log.Error("cannot stop watcher: " + closed.error());
    return closed;
  }
  // The loop only waits for the next notice; once it has left, no countdown
  // starts any more.
  if (loop_thread_.joinable()) loop_thread_.join();
  return Status::Ok();
}

void Watcher::EndWatch() {
  {
    std::lock_guard lock(watch_mu_);
    stopping_ = true;
    if (watcher) (void)watcher->Close();
  }
  retry_wake_.notify_all();
}

void Watcher::LostWatch(const std::string& error, bool told) {
  auto say = [&](std::string_view text) { told ? log.Warn(text) : log.Error(text); };
  say(fmt::format("cannot watch {} any more, it is tried again every {} s: {}", folder,
                  std::chrono::duration_cast<std::chrono::seconds>(options_.retry_interval).count(),
                  error));
  status::Process().OutageBegan(status::OutageKind::kWatchedFolder, util::SystemNow(), error);
  watching_ = false;
  if (!lost_since_) lost_since_ = std::chrono::system_clock::now();
}

bool Watcher::RetryWatch() {
  {
    std::unique_lock lock(watch_mu_);
    retry_wake_.wait_for(lock, options_.retry_interval, [this] { return stopping_; });
    if (stopping_) return false;
  }
  // A handle of its own for every try: a handle watches at most one folder
  // once, and the old one may have ended with its folder. Made without the
  // lock, since reaching a share can take long and Stop must not wait for it.
  auto created = options_.open_watch();
  if (!created.ok() || !created.value()->Add(folder).ok()) return true;
  {
    std::lock_guard lock(watch_mu_);
    if (stopping_) return false;
    watcher = std::move(created).value();
  }
  watching_ = true;
  status::Process().OutageEnded(status::OutageKind::kWatchedFolder);
  log.Info(fmt::format("watching {} for file creation again, it can be reached now", folder));
  // Its loss was an Error, and so a mail.
  if (lost_since_) {
    const auto lasted = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now() - *lost_since_);
    lost_since_.reset();
    const std::size_t waiting = importer::FilesWaiting(platform::PathFromText(folder));
    if (options_.closing_mail) {
      options_.closing_mail(fmt::format(
          "the watched folder {} can be watched again after {}; {} file{} waited and {} imported "
          "now",
          folder, importer::LengthText(lasted), waiting, waiting == 1 ? "" : "s",
          waiting == 1 ? "is" : "are"));
    }
  }
  // Files may have come with the folder, before its events were watched.
  if (HoldsImportFiles()) {
    ScheduleSweep(fmt::format("import pass for files present at start of watching {}", folder));
  }
  return true;
}

void Watcher::dedupLoop() {
  const std::string watched = platform::CleanFolderPath(folder);
  for (;;) {
    if (!watching_) {
      if (!RetryWatch()) return;
      continue;
    }
    platform::FolderNotice notice = watcher->Next();
    switch (notice.kind) {
      case platform::FolderNotice::Kind::kClosed: {
        bool stopping;
        {
          std::lock_guard lock(watch_mu_);
          stopping = stopping_;
        }
        if (stopping) return;
        // The watch ended by a failure, which came as an error just before.
        LostWatch("the watch ended", /*told=*/true);
        continue;
      }
      case platform::FolderNotice::Kind::kError:
        log.Error(notice.error);
        // Lost events may have been the only news of a file: look at all.
        if (notice.overflow) {
          ScheduleSweep(fmt::format("import pass for events lost in {}", folder));
        }
        continue;
      case platform::FolderNotice::Kind::kEvent:
        break;
    }
    const platform::FolderEvent& event = notice.event;
    constexpr unsigned kGoneOps = platform::FolderEvent::kRemove | platform::FolderEvent::kRename;
    if (event.path == watched && (event.ops & kGoneOps) != 0) {
      LostWatch("the folder was removed or moved away", /*told=*/false);
      continue;
    }
    constexpr unsigned kImportOps = platform::FolderEvent::kCreate | platform::FolderEvent::kWrite;
    if ((event.ops & kImportOps) == 0) continue;
    std::error_code ec;
    fs::file_status status = fs::status(platform::PathFromText(event.path), ec);
    if (ec || status.type() == fs::file_type::not_found) {
      if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
      log.Warn(fmt::format("cannot get stats for {}: {}", event.path, ec.message()));
      continue;
    }
    if (fs::is_directory(status)) continue;
    Accept(event);
  }
}

void Watcher::Accept(const platform::FolderEvent& event) {
  bool began;
  {
    std::lock_guard lock(mu);
    // A restart only moves a counting deadline later; the pass task, which
    // waits for the earliest one, needs to know only of a new countdown.
    began = timers.Accept(event, SteadyClock::now());
  }
  if (began) wake_.notify_all();
}

void Watcher::ScheduleSweep(std::string reason) {
  {
    std::lock_guard lock(mu);
    sweep_deadline_ = SteadyClock::now() + options_.quiet_time;
    sweep_reason_ = std::move(reason);
  }
  wake_.notify_all();
}

// The one task that runs passes, so that two passes never work on the same
// file: countdowns that run out while a pass runs are served together by the
// next one, which starts after all of them have run out.
void Watcher::ImportLoop() {
  std::unique_lock lock(mu);
  next_check_ = SteadyClock::now() + options_.waiting_check;
  while (!quit_) {
    auto now = SteadyClock::now();
    std::vector<std::string> texts;
    // The ERP's back-off: events wait with their files for the next attempt.
    if (not_before_) {
      if (now < *not_before_) {
        wake_.wait_until(lock, *not_before_);
        continue;
      }
      not_before_.reset();
      texts.push_back("import pass to try the ERP again");
    }
    if (now >= next_check_) {
      lock.unlock();
      const bool waiting = HoldsImportFiles();
      lock.lock();
      now = SteadyClock::now();
      next_check_ = now + options_.waiting_check;
      if (waiting) texts.push_back(fmt::format("import pass for files waiting in {}", folder));
    }
    std::optional<SteadyClock::time_point> next = next_check_;
    auto consider = [&next](SteadyClock::time_point t) { next = next ? std::min(*next, t) : t; };
    for (const platform::FolderEvent& event : timers.RunOut(now)) {
      texts.push_back(EventText(event));
    }
    if (auto deadline = timers.NextDeadline()) consider(*deadline);
    if (sweep_deadline_) {
      if (*sweep_deadline_ <= now) {
        texts.push_back(std::move(sweep_reason_));
        sweep_deadline_.reset();
      } else {
        consider(*sweep_deadline_);
      }
    }
    if (texts.empty()) {
      if (next) {
        wake_.wait_until(lock, *next);
      } else {
        wake_.wait(lock);
      }
      continue;
    }

    lock.unlock();
    const importer::PassResult pass = runImport(texts);
    lock.lock();
    next_check_ = SteadyClock::now() + options_.waiting_check;
    if (pass.erp_unreachable) not_before_ = SteadyClock::now() + pass.retry_after;
    // A path with an event during the pass counts down again and stays.
    timers.PassEnded();
  }
}

importer::PassResult Watcher::runImport(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) log.Info(text);
  // The last resort: nothing a pass meets may end the service; the files it
  // did not finish stay for the next pass.
  try {
    return options_.run_pass(
        [this](const std::vector<fs::path>& files) { return StillQuieting(files); });
  } catch (const std::exception& e) {
    log.Error(fmt::format("import pass ended by an unexpected failure: {}", e.what()));
  } catch (...) {
    log.Error("import pass ended by an unexpected failure");
  }
  return {};
}

// Which of `files` have a countdown of their own that still runs: they may be
// half written, and their countdown brings them in later.
std::vector<bool> Watcher::StillQuieting(const std::vector<fs::path>& files) {
  std::vector<std::string> names;
  names.reserve(files.size());
  for (const fs::path& file : files) names.push_back(platform::PathText(file.filename()));
  std::vector<bool> leave(files.size(), false);
  {
    std::lock_guard lock(mu);
    for (std::size_t i = 0; i < files.size(); ++i) leave[i] = timers.Counting(names[i]);
  }
  // The event loop runs beside the pass: a file created a moment ago may be
  // here before its event has started a countdown. Its last write tells; a
  // pass after the quiet time makes sure it is not left waiting for another
  // event (a write time ahead of the clock only delays it).
  // One pass serves them all; its line names the last of them.
  const fs::path* just_written = nullptr;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (leave[i] || !WrittenWithinQuietTime(files[i])) continue;
    leave[i] = true;
    just_written = &files[i];
  }
  if (just_written) {
    ScheduleSweep(fmt::format("import pass for {}, written during a pass",
                              util::Quote(platform::PathText(*just_written))));
  }
  return leave;
}

bool Watcher::WrittenWithinQuietTime(const fs::path& file) const {
  std::error_code ec;
  const auto written = fs::last_write_time(file, ec);
  if (ec) return false;
  const auto now = fs::file_time_type::clock::now();
  const auto quiet = std::chrono::duration_cast<fs::file_time_type::duration>(options_.quiet_time);
  return written > now - quiet && written <= now + quiet;
}

bool Watcher::HoldsImportFiles() {
  return importer::FilesWaiting(platform::PathFromText(folder)) > 0;
}

}  // namespace watcher
