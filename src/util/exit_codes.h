#pragma once
// The process's exit codes. Every place that ends the process names one of
// these; scheduled tasks and scripts tell the outcomes apart by them.

namespace exit_codes {

// A normal end: the command is done, the option help was shown, the service
// was stopped, the manual's viewer closed.
inline constexpr int kDone = 0;
// The usage output.
inline constexpr int kUsage = 1;
// The first start, which wrote the default config.json to be edited.
inline constexpr int kFirstStart = 1;
// The ERP write tool cannot be written to .tmp: nothing could be imported.
inline constexpr int kToolNotWritable = 1;
// An option error inside "service" or "single".
inline constexpr int kOptionError = 2;
// "single -run" found another import of the watched folder running.
inline constexpr int kFolderBusy = 3;
// A setting in config.json that a command needs is missing or wrong; the
// console and the log name it. Nothing was imported, installed or started.
inline constexpr int kConfigError = 4;
// "service -install", "-start", "-stop" or "-uninstall" failed: the service
// exists already, or NSSM could not do what was asked, or the installation
// was refused (not in the program's own folder, in a root or system folder,
// or the folder could not be protected); the console shows why.
inline constexpr int kServiceCommandFailed = 5;
// `status` found no state in the working folder, or none it could read.
inline constexpr int kNoState = 6;
// `check` could not reach the ERP with the settings, or the mail server:
// the settings may be right, but the server refused them or is down.
inline constexpr int kServerUnreachable = 7;
// "service -run" found another service running in its working folder; it
// ended at once and wrote nothing.
inline constexpr int kServiceRunsAlready = 8;
// A fatal error.
inline constexpr int kFatal = 125;
// "single -run" set a file aside, could not write a row or was interrupted.
inline constexpr int kImportIncomplete = 125;

}  // namespace exit_codes
