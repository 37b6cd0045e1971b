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
  void* value = nullptr;             // std::string, std::int64_t or std::vector<std::string>
  std::vector<JsonField> children;   // the members of a record
};

// `root` must be a record. The error text describes the first problem.
Status DecodeJson(std::string_view text, const JsonField& root);

}  // namespace config
