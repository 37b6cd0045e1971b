#pragma once
// Reads the first JSON value of a text into a described record: keys matched
// without regard to letter case, unknown keys ignored, a later duplicate
// winning (a later null keeps a text or number but empties a list), wrong
// JSON types refused.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace config {

struct JsonField {
  enum class Kind { kRecord, kText, kInt64, kTextList };
  std::string key;
  Kind kind;
  void* value = nullptr;            // std::string, std::int64_t or std::vector<std::string>
  std::vector<JsonField> children;  // the members of a record
};

// `root` must be a record. The error text describes the first problem. Keys
// that no field of a described record matches are added to `unknown_keys` as
// dotted paths ("trackingimport.watchpfad"), as the file spells them; the
// insides of such a key are not looked at.
Status DecodeJson(std::string_view text, const JsonField& root,
                  std::vector<std::string>* unknown_keys = nullptr);

}  // namespace config
