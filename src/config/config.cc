#include "config/config.h"

#include <iostream>

#include <nlohmann/json.hpp>

#include "config/json_decoder.h"
#include "platform/files.h"
#include "platform/system.h"
#include "util/pwd.h"

namespace config {
namespace {

constexpr unsigned kConfigFileMode = 0644;

JsonField Describe(Config& c) {
  using K = JsonField::Kind;
  return JsonField{"", K::kRecord, &c, {
      {"global", K::kRecord, &c.global, {
          {"errormailto", K::kTextList, &c.global.ErrorMailTo, {}},
          {"errormaillevel", K::kText, &c.global.ErrorMailLevel, {}},
      }},
      {"trackingimport", K::kRecord, &c.trackingimport, {
          {"db", K::kRecord, &c.trackingimport.db, {
              {"host", K::kText, &c.trackingimport.db.Host, {}},
              {"user", K::kText, &c.trackingimport.db.User, {}},
              {"password", K::kText, &c.trackingimport.db.Password, {}},
              {"name", K::kText, &c.trackingimport.db.Name, {}},
          }},
          {"kuser", K::kInt64, &c.trackingimport.KUser, {}},
          {"watchpath", K::kText, &c.trackingimport.WatchPath, {}},
          {"delimiter", K::kText, &c.trackingimport.Delimiter, {}},
      }},
  }};
}

// The first-start path: the defaults written as the new file, then exit 1.
[[noreturn]] void writeDefaults(Config& c) {
  logger::Logger log = c.log;
  c = Defaults();
  c.log = log;
  c.Save();
  std::string path = getConfigFilePath().string();
  c.log.Info("default config file written to: " + path);
  std::cout << "default config file written to: " << path << "\nplease edit accordingly!\n";
  platform::ExitProcess(1);
}

void load(Config& c) {
  c.log = logger::New("Config");
  auto dir = util::WorkingDirectory();
  if (!dir.ok()) c.log.Fatal("error deriving working directory: " + dir.error());
  auto path = dir.value() / "config.json";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) && !ec) writeDefaults(c);
  // A file that exists but cannot be read is never replaced by the defaults.
  auto text = platform::ReadWholeFile(path);
  if (!text.ok()) c.log.Fatal("cannot read config file: " + text.error());
  Status decoded = c.decode(text.value());
  if (!decoded.ok()) c.log.Fatal("error parsing config.json: " + decoded.error());
}

}  // namespace

std::filesystem::path getConfigFilePath() { return util::PWD() / "config.json"; }

Status Config::decode(std::string_view json_text) {
  Config fresh;
  Status s = DecodeJson(json_text, Describe(fresh));
  if (!s.ok()) return s;
  global = std::move(fresh.global);
  trackingimport = std::move(fresh.trackingimport);
  return Status::Ok();
}

std::string Config::encode() const {
  nlohmann::ordered_json doc;
  doc["global"]["errormailto"] = global.ErrorMailTo;
  doc["global"]["errormaillevel"] = global.ErrorMailLevel;
  auto& ti = doc["trackingimport"];
  ti["db"]["host"] = trackingimport.db.Host;
  ti["db"]["user"] = trackingimport.db.User;
  ti["db"]["password"] = trackingimport.db.Password;
  ti["db"]["name"] = trackingimport.db.Name;
  ti["kuser"] = trackingimport.KUser;
  ti["watchpath"] = trackingimport.WatchPath;
  ti["delimiter"] = trackingimport.Delimiter;
  return doc.dump(2);
}

void Config::Save() {
  Status s = platform::WriteWholeFile(getConfigFilePath(), encode(), kConfigFileMode);
  if (!s.ok()) log.Fatal("error writing config file: " + s.error());
}

Config& New() {
  static Config* instance = [] {
    auto* c = new Config;
    c->log = logger::New("config");
    load(*c);
    return c;
  }();
  return *instance;
}

}  // namespace config
