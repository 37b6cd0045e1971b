#include "service/service.h"

#include "errormail/errormail.h"
#include "importer/stop.h"
#include "importer/tool_session.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "status/service_state_keeping.h"
#include "util/exit_codes.h"
#include "watcher/watcher.h"

namespace service {

Service New() {
  Service s;
  s.log = logger::New("Service");
  s.cfg = &config::New();
  return s;
}

void Service::Run() {
  // Before the watcher starts its threads, so that they inherit the blocked
  // signals and only the wait below takes them.
  platform::CatchStopSignals();
  log.Notice(logger::Event::kServiceStarted, "starting service");
  // Its file and its heartbeat tell `status` what the service does.
  status::KeepServiceState keeping(log);
  auto folder_watcher = watcher::New(cfg->trackingimport.WatchPath);
  // A failure is logged by the watcher; the service waits for the stop all the same.
  (void)folder_watcher->Start();
  // The main thread itself waits here, so no keep-alive task is needed.
  (void)platform::WaitForStopSignal();
  // The row in flight may finish; no new one starts.
  importer::RequestStop();
  (void)folder_watcher->Stop();
  if (auto wait = importer::AwaitPassesAfterStop(); wait != importer::StopWait::kPassesEnded) {
    log.Warn(importer::StopWaitText(wait));
  }
  // A tool that waits for the next file ends with the service.
  importer::EndIdleToolSessions();
  log.Notice(logger::Event::kServiceStopped, "stopping service");
  keeping.End();
  // A tool still running after the grace time (or a second signal) must not
  // be left behind, hung or still writing; the journal names its row as in
  // doubt for the next pass.
  platform::EndWaitedChildren();
  // The errors of the last minute may still wait for their mail.
  errormail::ExitAfterMails(exit_codes::kDone);
}

}  // namespace service
