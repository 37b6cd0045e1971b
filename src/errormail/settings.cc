#include "errormail/settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <string>

namespace errormail {

namespace {

// In the order of the file, so that the later of two spellings of a key counts.
using json = nlohmann::ordered_json;

// No settings file nests deeper; a file of nothing but brackets must not
// build a value of millions of levels.
constexpr std::size_t kMaxNesting = 100;

// The library's own value builder, refusing nesting deeper than kMaxNesting.
class ShallowValueBuilder : public nlohmann::json_sax<json> {
 public:
  explicit ShallowValueBuilder(json& result) : dom_(result, /*allow_exceptions_=*/false) {}

  bool null() override { return dom_.null(); }
  bool boolean(bool v) override { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) override { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) override { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) override {
    return dom_.number_float(v, s);
  }
  bool string(string_t& v) override { return dom_.string(v); }
  bool binary(binary_t& v) override { return dom_.binary(v); }
  bool start_object(std::size_t n) override {
    return ++depth_ <= kMaxNesting && dom_.start_object(n);
  }
  bool key(string_t& k) override { return dom_.key(k); }
  bool end_object() override {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) override {
    return ++depth_ <= kMaxNesting && dom_.start_array(n);
  }
  bool end_array() override {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& ex) override {
    return dom_.parse_error(position, token, ex);
  }

 private:
  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::size_t depth_ = 0;
};

// The first JSON value of the text; null when the text does not start with
// one. A byte-order mark makes the text invalid, as it does for the loader.
json FirstValue(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return nullptr;
  json value;
  ShallowValueBuilder builder(value);
  // Not strict: reading ends with the first complete value.
  if (!json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                       /*strict=*/false)) {
    return nullptr;
  }
  return value;
}

// The member `key` in any letter case, as the configuration loader matches
// keys: of several spellings the later counts, and a null leaves the value
// before it.
const json* Member(const json& object, const char* key) {
  const std::string_view wanted(key);
  const json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& name = it.key();
    if (name.size() == wanted.size() && !it->is_null() &&
        std::equal(name.begin(), name.end(), wanted.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      found = &*it;
    }
  }
  return found;
}

std::string RecipientText(const json* value) {
  if (value == nullptr) return "";
  if (value->is_string()) return value->get<std::string>();
  if (!value->is_array()) return value->dump();
  std::string text;
  bool first = true;
  for (const json& element : *value) {
    if (!first) text += ' ';
    first = false;
    text += element.is_string() ? element.get<std::string>() : element.dump();
  }
  return text;
}

std::vector<std::string> SplitRecipients(std::string text) {
  const auto first = text.find_first_not_of("[]");
  const auto last = text.find_last_not_of("[]");
  text = first == std::string::npos ? "" : text.substr(first, last - first + 1);
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const auto space = text.find(' ', start);
    pieces.push_back(text.substr(start, space - start));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  return pieces;
}

// A text setting: absent and null leave `out` as it is.
void ReadText(const json& global, const char* key, std::string& out, std::string& problem) {
  const json* value = Member(global, key);
  if (value == nullptr) return;
  if (value->is_string()) {
    out = value->get<std::string>();
  } else if (problem.empty()) {
    problem = fmt::format("\"{}\" in config.json is not a text: {}", key, value->dump());
  }
}

void ReadPort(const json& global, int& out, std::string& problem) {
  const json* value = Member(global, "smtpport");
  if (value == nullptr) return;
  if (value->is_number_integer() && value->get<long long>() >= 1 &&
      value->get<long long>() <= 65535) {
    out = value->get<int>();
  } else if (problem.empty()) {
    problem = fmt::format("\"smtpport\" in config.json is not a port number: {}", value->dump());
  }
}

}  // namespace

Settings ParseSettings(std::string_view config_text) {
  Settings settings;
  const json document = FirstValue(config_text);
  const json* global = document.is_object() ? Member(document, "global") : nullptr;
  if (global == nullptr || !global->is_object()) {
    settings.recipients = SplitRecipients("");
    return settings;
  }
  if (const json* level = Member(*global, "errormaillevel"); level && level->is_string()) {
    settings.level = level->get<std::string>();
  }
  settings.recipients = SplitRecipients(RecipientText(Member(*global, "errormailto")));
  ReadText(*global, "smtphost", settings.smtp_host, settings.problem);
  ReadPort(*global, settings.smtp_port, settings.problem);
  ReadText(*global, "smtpfrom", settings.smtp_from, settings.problem);
  ReadText(*global, "smtpcafile", settings.smtp_ca_file, settings.problem);
  return settings;
}

}  // namespace errormail
