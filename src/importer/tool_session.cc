/*
 * Keeps one write tool and the folder's lock together from pass to pass. Resume hands the lock to
 * a pass, Pause takes it back and sets a deadline, and IdleLoop, on the session's own thread, ends
 * both when that deadline passes. The process-wide set lets EndIdleToolSessions reach waiting
 * sessions.
 */
#include "importer/tool_session.h"

#include <set>

namespace importer {
namespace {

std::mutex sessions_mu;
std::set<ToolSession*>& Sessions() {
  static std::set<ToolSession*> sessions;
  return sessions;
}

}  // namespace

ToolSession::ToolSession(std::chrono::milliseconds idle_time)
    : idle_time_(idle_time), tool_(runner::New()) {
  {
    std::lock_guard lock(sessions_mu);
    Sessions().insert(this);
  }
  if (idle_time_ > std::chrono::milliseconds::zero()) {
    idle_thread_ = std::thread([this] { IdleLoop(); });
  }
}

ToolSession::~ToolSession() {
  {
    // Off the list first: EndIdleToolSessions holds this mutex for its whole walk, so after this
    // it cannot reach a session being destroyed.
    std::lock_guard lock(sessions_mu);
    Sessions().erase(this);
  }
  {
    std::lock_guard lock(mu_);
    quit_ = true;
  }
  wake_.notify_all();
  if (idle_thread_.joinable()) idle_thread_.join();
  std::lock_guard lock(mu_);
  EndLocked();
}

void ToolSession::EndLocked() {
  // The tool first: it holds the lock too, and the lock guards its rows.
  tool_.EndTool();
  lock_.reset();
  idle_until_.reset();
}

std::unique_ptr<platform::FolderLock> ToolSession::Resume(const std::filesystem::path& work_area) {
  std::lock_guard lock(mu_);
  in_pass_ = true;
  idle_until_.reset();
  // Another folder (not in one process today) is not this tool's.
  if (lock_ && work_area != work_area_) EndLocked();
  // With no kept lock the pass takes it itself, and a leftover tool would still hold it.
  if (!lock_) tool_.EndTool();
  return std::move(lock_);
}

void ToolSession::Pause(const std::filesystem::path& work_area,
                        std::unique_ptr<platform::FolderLock> lock) {
  {
    std::lock_guard guard(mu_);
    in_pass_ = false;
    if (!lock || !tool_.ToolRunning() || idle_time_ <= std::chrono::milliseconds::zero() || quit_) {
      // Stored first, so that EndLocked drops it only after the tool has ended.
      lock_ = std::move(lock);
      EndLocked();
      return;
    }
    lock_ = std::move(lock);
    work_area_ = work_area;
    idle_until_ = std::chrono::steady_clock::now() + idle_time_;
  }
  wake_.notify_all();
}

void ToolSession::IdleLoop() {
  std::unique_lock lock(mu_);
  while (!quit_) {
    if (!idle_until_) {
      wake_.wait(lock);
      continue;
    }
    // Looked at again after each wake: with 60 s of idle time, a Pause at 0 s and another at 55 s,
    // the wake at 60 s finds the deadline at 115 s.
    if (std::chrono::steady_clock::now() < *idle_until_) {
      wake_.wait_until(lock, *idle_until_);
      continue;
    }
    if (!in_pass_) EndLocked();
    idle_until_.reset();
  }
}

void EndIdleToolSessions() {
  std::lock_guard lock(sessions_mu);
  for (ToolSession* session : Sessions()) {
    std::unique_lock guard(session->mu_, std::try_to_lock);
    if (guard.owns_lock() && !session->in_pass_) session->EndLocked();
  }
}

}  // namespace importer
