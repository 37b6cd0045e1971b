#pragma once
// The configuration record, read once from config.json in the working
// directory at start-up and only read afterwards (no lock).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/fields.h"
#include "logger/logger.h"

namespace config {

// Each record lists its fields once: the key in config.json ("json") and the
// declared default written on the first start ("default").

struct Global {
  std::vector<std::string> ErrorMailTo;
  std::string ErrorMailLevel;

  void DescribeFields(FieldList &f) {
    f.Add("ErrorMailTo", ErrorMailTo,
          {{"json", "errormailto"}, {"default", "[support@keldmark.example]"}});
    f.Add("ErrorMailLevel", ErrorMailLevel,
          {{"json", "errormaillevel"}, {"default", "error"}});
  }
};

struct DB {
  std::string Host;
  std::string User;
  std::string Password;
  std::string Name;

  void DescribeFields(FieldList &f) {
    f.Add("Host", Host, {{"json", "host"}, {"default", R"(hostname\instanz)"}});
    f.Add("User", User, {{"json", "user"}, {"default", "sa"}});
    f.Add("Password", Password, {{"json", "password"}});
    f.Add("Name", Name, {{"json", "name"}, {"default", "eazybusiness"}});
  }
};

struct TrackingImport {
  DB db;
  std::int64_t KUser = 0;
  std::string WatchPath;
  std::string Delimiter;

  void DescribeFields(FieldList &f) {
    f.Add("DB", db, {{"json", "db"}});
    f.Add("KUser", KUser, {{"json", "kuser"}, {"default", "1"}});
    f.Add("WatchPath", WatchPath,
          {{"json", "watchpath"}, {"default", "./import"}});
    f.Add("Delimiter", Delimiter, {{"json", "delimiter"}, {"default", ","}});
  }
};

struct Config {
  Global global;
  TrackingImport trackingimport;

  // The component logger is private state: not listed, never filled or saved.
  void DescribeFields(FieldList &f) {
    f.Add("Global", global, {{"json", "global"}});
    f.Add("TrackingImport", trackingimport, {{"json", "trackingimport"}});
  }

  // Replaces this record by the one in `json_text`; the error describes what
  // is wrong with the text.
  Status decode(std::string_view json_text);
  // The indented JSON text of this record.
  std::string encode() const;
  // Writes the record to config.json (mode 0600: it holds the database
  // password); Fatal when that fails.
  void Save();

  logger::Logger log;
};

// The process's record: the first call loads it (first start: writes the
// default file and ends with exit code 1; broken file: Fatal).
Config &New();

// The working directory joined with "config.json".
std::filesystem::path getConfigFilePath();

// The declared defaults of every field.
Config Defaults();

} // namespace config
