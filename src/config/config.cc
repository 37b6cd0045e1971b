/*
 * Turns config.json into the process's settings record and back. New() runs load() once, which
 * finds the file, reads it and passes the text to Config::Decode; when there is no file,
 * writeDefaults() creates one and ends the process. Decoding is driven by a JsonField tree that
 * Describe() builds from the fields a record lists, whereas Encode() names its keys by hand, so a
 * new setting has to be added in both places to be written out too.
 */
#include "config/config.h"

#include <fmt/format.h>

#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>

#include "config/defaults.h"
#include "config/fields.h"
#include "config/json_decoder.h"
#include "config/settings_check.h"
#include "logger/logger.h"
#include "platform/durable_file.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "util/exit_codes.h"

namespace config {
namespace {

// The file holds the database password: for the owner only.
constexpr unsigned kConfigFileMode = 0600;

// The loader's own logger, made on the first load.
logger::Logger& Log() {
  static logger::Logger log = logger::New("Config");
  return log;
}

// Writes the record to config.json; Fatal when that fails.
void Save(const Config& c) {
  Status s = platform::WriteFileDurably(getConfigFilePath(), c.Encode(), kConfigFileMode);
  if (!s.ok()) Log().Fatal("error writing config file: " + s.error());
}

// The JSON description of a listed record, keys from its "json" tags.
JsonField Describe(const Value& record, std::string key) {
  // The node carries the address of the record's own storage, through which the decoder fills it,
  // so the tree must not outlive the record it was built from.
  JsonField node{std::move(key), JsonField::Kind::kRecord, record.address(), {}};
  FieldList fields;
  record.Describe(fields);
  for (const auto& entry : fields.entries()) {
    std::string child_key(entry.field.tags.Get("json"));
    switch (entry.value.kind()) {
      case Kind::kRecord:
        node.children.push_back(Describe(entry.value, child_key));
        break;
      case Kind::kString:
        node.children.push_back({child_key, JsonField::Kind::kText, entry.value.address(), {}});
        break;
      case Kind::kInt64:
        node.children.push_back({child_key, JsonField::Kind::kInt64, entry.value.address(), {}});
        break;
      // The element type is not checked: a list of anything is passed on as a list of texts. Kinds
      // without a case here get no node at all.
      case Kind::kList:
        node.children.push_back({child_key, JsonField::Kind::kTextList, entry.value.address(), {}});
        break;
      default:
        break;
    }
  }
  return node;
}

// The first-start path: the defaults written as the new file, then exit 1.
[[noreturn]] void writeDefaults(Config& c) {
  // Saving comes before the messages, so that they are printed only once the file is there to
  // edit.
  c = Defaults();
  Save(c);
  std::string path = platform::PathText(getConfigFilePath());
  Log().Info("default config file written to: " + path);
  std::cout << "default config file written to: " << path << "\nplease edit accordingly!\n";
  platform::ExitProcess(exit_codes::kFirstStart);
}

void load(Config& c) {
  auto dir = platform::WorkingDirectory();
  if (!dir.ok()) Log().Fatal("error deriving working directory: " + dir.error());
  auto path = dir.value() / "config.json";
  std::error_code ec;
  // Only a clear "not there" leads to the defaults. If the check itself fails, ec is set and
  // control goes on to the read, which reports the problem instead of writing over the path.
  if (!std::filesystem::exists(path, ec) && !ec) writeDefaults(c);
  // A file that exists but cannot be read is never replaced by the defaults.
  auto text = platform::ReadWholeFile(path);
  if (!text.ok())
    Log().Fatal("cannot read config file: " + text.error(), logger::Event::kConfigUnreadable);
  Status decoded = c.Decode(text.value());
  if (!decoded.ok())
    Log().Fatal("error parsing config.json: " + decoded.error(), logger::Event::kConfigUnreadable);
  for (const std::string& warning : UnknownSettingWarnings(c)) Log().Warn(warning);
}

}  // namespace

// SetDefaults fills only empty fields. SlowRowSeconds already starts at 120 and so keeps its
// initialiser; for such fields the initialiser in the struct and the "default" tag have to be
// changed together.
Config Defaults() {
  Config c;
  SetDefaults(c);
  return c;
}

std::vector<std::string> KeyPaths(const Config& c) {
  std::vector<std::string> paths;
  std::function<void(const JsonField&, const std::string&)> walk = [&](const JsonField& node,
                                                                       const std::string& at) {
    // The root has an empty key and is not listed itself. Below it "trackingimport" is added
    // first, then "trackingimport.db", then "trackingimport.db.host".
    for (const JsonField& child : node.children) {
      std::string path = at.empty() ? child.key : at + "." + child.key;
      paths.push_back(path);
      walk(child, path);
    }
  };
  // Describe needs writable storage, which a const record cannot give; only the keys of the copy
  // are used.
  Config copy = c;
  walk(Describe(Value::Of(copy), ""), "");
  return paths;
}

Result<Config> ReadQuietly(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec) && !ec) {
    return Error{
        fmt::format("{} is missing; start lumeport once to have the default file written, "
                    "then edit it",
                    platform::PathText(file))};
  }
  auto text = platform::ReadWholeFile(file);
  if (!text.ok()) return Error{"cannot read config file: " + text.error()};
  Config c;
  Status decoded = c.Decode(text.value());
  if (!decoded.ok()) return Error{"error parsing config.json: " + decoded.error()};
  return c;
}

std::filesystem::path getConfigFilePath() {
  return platform::WorkingDirectory().value_or(".") / "config.json";
}

Status Config::Decode(std::string_view json_text) {
  // Decoding into a fresh record leaves this one untouched on an error and keeps none of its old
  // values on success. Keys absent from the text get the struct's initialisers, not the declared
  // defaults. A new member of Config must also be moved over below.
  Config fresh;
  Status s = DecodeJson(json_text, Describe(Value::Of(fresh), ""), &fresh.unknown_keys);
  if (!s.ok()) return s;
  global = std::move(fresh.global);
  trackingimport = std::move(fresh.trackingimport);
  unknown_keys = std::move(fresh.unknown_keys);
  return Status::Ok();
}

std::string Config::Encode() const {
  // ordered_json writes keys in the order they are assigned here; the plain json type would sort
  // them.
  nlohmann::ordered_json doc;
  doc["global"]["errormailto"] = global.ErrorMailTo;
  doc["global"]["errormaillevel"] = global.ErrorMailLevel;
  // The reference points into doc, whose members lie in a vector: adding another top-level key
  // while ti is in use could leave it dangling.
  auto& ti = doc["trackingimport"];
  ti["db"]["host"] = trackingimport.db.Host;
  ti["db"]["user"] = trackingimport.db.User;
  ti["db"]["password"] = trackingimport.db.Password;
  ti["db"]["name"] = trackingimport.db.Name;
  ti["kuser"] = trackingimport.KUser;
  ti["watchpath"] = trackingimport.WatchPath;
  ti["delimiter"] = trackingimport.Delimiter;
  ti["slowrowseconds"] = trackingimport.SlowRowSeconds;
  ti["stuckrowseconds"] = trackingimport.StuckRowSeconds;
  return doc.dump(2);
}

// The static's initialiser runs once even when several threads call at the same time. Nothing that
// load() reaches may call New(), as re-entering the initialiser is undefined. The record is not
// deleted, so references stay valid until the process ends.
Config& New() {
  static Config* instance = [] {
    auto* c = new Config;
    load(*c);
    return c;
  }();
  return *instance;
}

}  // namespace config
