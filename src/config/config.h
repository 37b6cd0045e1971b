#pragma once
// The configuration record, read once from config.json in the working
// directory at start-up and only read afterwards (no lock).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "logger/logger.h"
#include "util/result.h"

namespace config {

struct Global {
  std::vector<std::string> ErrorMailTo;
  std::string ErrorMailLevel;
};

struct DB {
  std::string Host;
  std::string User;
  std::string Password;
  std::string Name;
};

struct TrackingImport {
  DB db;
  std::int64_t KUser = 0;
  std::string WatchPath;
  std::string Delimiter;
};

struct Config {
  Global global;
  TrackingImport trackingimport;

  // Replaces this record by the one in `json_text`; the error describes what
  // is wrong with the text.
  Status decode(std::string_view json_text);
  // The indented JSON text of this record.
  std::string encode() const;
  // Writes the record to config.json (mode 0644); Fatal when that fails.
  void Save();

  logger::Logger log;
};

// The process's record: the first call loads it (first start: writes the
// default file and ends with exit code 1; broken file: Fatal).
Config& New();

// The working directory joined with "config.json".
std::filesystem::path getConfigFilePath();

// The declared defaults of every field.
Config Defaults();

}  // namespace config
