#include "service/service.h"

#include "errormail/errormail.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/system.h"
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
  log.Info("starting service");
  auto folder_watcher = watcher::New(cfg->trackingimport.WatchPath);
  // A failure is logged by the watcher; the service waits for the stop all the same.
  (void)folder_watcher->Start();
  // The main thread itself waits here, so no keep-alive task is needed.
  (void)platform::WaitForStopSignal();
  (void)folder_watcher->Stop();
  log.Info("stopping service");
  // A pass cut off by the stop must not leave its ERP write tool behind, hung
  // or still writing; the file stays in the folder for the next start.
  platform::EndWaitedChildren();
  // The errors of the last minute may still wait for their mail.
  errormail::Flush();
  platform::ExitProcess(0);
}

}  // namespace service
