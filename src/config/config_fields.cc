// The settings as the loader sees them: each record lists its fields once,
// with the key in config.json ("json") and the declared default written on
// the first start ("default").

#include "config/config.h"
#include "config/fields.h"

namespace config {

void Global::DescribeFields(FieldList& f) {
  f.Add("ErrorMailTo", ErrorMailTo,
        {{"json", "errormailto"}, {"default", "[support@keldmark.example]"}});
  f.Add("ErrorMailLevel", ErrorMailLevel, {{"json", "errormaillevel"}, {"default", "error"}});
}

void DB::DescribeFields(FieldList& f) {
  f.Add("Host", Host, {{"json", "host"}, {"default", R"(hostname\instanz)"}});
  f.Add("User", User, {{"json", "user"}, {"default", "sa"}});
  f.Add("Password", Password, {{"json", "password"}});
  f.Add("Name", Name, {{"json", "name"}, {"default", "eazybusiness"}});
}

void TrackingImport::DescribeFields(FieldList& f) {
  f.Add("DB", db, {{"json", "db"}});
  f.Add("KUser", KUser, {{"json", "kuser"}, {"default", "1"}});
  f.Add("WatchPath", WatchPath, {{"json", "watchpath"}, {"default", "./import"}});
  f.Add("Delimiter", Delimiter, {{"json", "delimiter"}, {"default", ","}});
  f.Add("MaxFileMB", MaxFileMB, {{"json", "maxfilemb"}});
  f.Add("SlowRowSeconds", SlowRowSeconds, {{"json", "slowrowseconds"}, {"default", "120"}});
  f.Add("StuckRowSeconds", StuckRowSeconds, {{"json", "stuckrowseconds"}, {"default", "600"}});
}

void Config::DescribeFields(FieldList& f) {
  f.Add("Global", global, {{"json", "global"}});
  f.Add("TrackingImport", trackingimport, {{"json", "trackingimport"}});
}

}  // namespace config
