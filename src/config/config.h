#pragma once
// The configuration record, read once from config.json in the working
// directory at start-up and only read afterwards (no lock). The record holds
// the settings only; their keys in config.json and their declared defaults
// are listed by the loader (config/config_fields.cc).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace config {

class FieldList;

struct Global {
  std::vector<std::string> ErrorMailTo;
  std::string ErrorMailLevel;

  void DescribeFields(FieldList& f);
};

struct DB {
  std::string Host;
  std::string User;
  std::string Password;
  std::string Name;

  void DescribeFields(FieldList& f);
};

struct TrackingImport {
  DB db;
  std::int64_t KUser = 0;
  std::string WatchPath;
  std::string Delimiter;
  // Import files larger than this many megabytes are set aside unread: no
  // day's export comes near it, and reading one would take the memory of
  // every other import. Not in the first-start file; absent means 1024.
  std::int64_t MaxFileMB = 1024;
  // A row whose ERP write tool has not answered for this long is reported
  // as an error (and mailed); it keeps waiting.
  std::int64_t SlowRowSeconds = 120;
  // After this long without an answer the tool is ended: the row is in
  // doubt, and the ERP counts as not reachable. Files written before these
  // settings existed get the same values.
  std::int64_t StuckRowSeconds = 600;

  void DescribeFields(FieldList& f);
};

struct Config {
  Global global;
  TrackingImport trackingimport;
  // Keys of the file that no setting matches, as dotted paths; not part of
  // the file that Encode writes.
  std::vector<std::string> unknown_keys;

  void DescribeFields(FieldList& f);

  // Replaces this record by the one in `json_text`; the error describes what
  // is wrong with the text.
  Status Decode(std::string_view json_text);
  // The indented JSON text of this record.
  std::string Encode() const;
};

// The process's record: the first call loads it (first start: writes the
// default file and ends with exit code 1; broken file: Fatal).
Config& New();

// The record in the file `file`, for commands that change nothing: no
// default file written when it is missing, nothing logged, no Fatal; the
// error says what is wrong, as start-up would.
Result<Config> ReadQuietly(const std::filesystem::path& file);

// The working directory joined with "config.json".
std::filesystem::path getConfigFilePath();

// The dotted key paths of every setting of the record, records included
// ("global", "global.errormailto", ...), in the order of the file.
std::vector<std::string> KeyPaths(const Config& c);

// The declared defaults of every field.
Config Defaults();

}  // namespace config
