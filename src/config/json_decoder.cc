#include "config/json_decoder.h"

#include <algorithm>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/utf8.h"

namespace config {
namespace {

using Kind = JsonField::Kind;
using json = nlohmann::json;

bool SameKeyIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kRecord: return "object";
    case Kind::kText: return "string";
    case Kind::kInt64: return "int64";
    case Kind::kTextList: return "[]string";
  }
  return "";
}

// No configuration nests deeper; a file of nothing but brackets must not
// keep millions of levels.
constexpr std::size_t kMaxNesting = 100;

// A piece of the file quoted in a message: a long one (megabytes of garbage
// in a single token) is cut, so that the message, the log line and the error
// mail stay readable.
constexpr std::size_t kExcerptBytes = 64;

std::string Excerpt(std::string_view text) {
  if (text.size() <= kExcerptBytes) return std::string(text);
  return fmt::format("{}... ({} bytes)", util::CutUtf8(text, kExcerptBytes), text.size());
}

// The library's messages quote the token read last in single quotes, however
// long it is.
std::string ShortenQuotedToken(const std::string& what) {
  const auto open = what.find('\'');
  const auto close = what.rfind('\'');
  if (open == std::string::npos || close <= open) return what;
  return what.substr(0, open + 1) +
         Excerpt(std::string_view(what).substr(open + 1, close - open - 1)) + what.substr(close);
}

// Where the next value goes: a described field, an element of a text list,
// or nowhere (an unknown key, or a part of a value already refused).
struct Target {
  enum class Where { kIgnore, kField, kListElement } where = Where::kIgnore;
  const JsonField* field = nullptr;
  std::string path;
};

class Decoder : public nlohmann::json_sax<json> {
 public:
  explicit Decoder(const JsonField& root) { pending_ = Target{Target::Where::kField, &root, ""}; }

  const std::string& type_error() const { return type_error_; }
  const std::string& syntax_error() const { return syntax_error_; }

  bool null() override {
    Target t = Take();
    if (t.where == Target::Where::kField && t.field->kind == Kind::kTextList) {
      List(t).clear();
    } else if (t.where == Target::Where::kListElement) {
      List(t).emplace_back();
    }
    return true;  // a null leaves texts, numbers and records as they are
  }
  bool boolean(bool) override { return Scalar("bool"); }
  bool number_integer(number_integer_t v) override { return Integer(v, fmt::format("{}", v)); }
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return Scalar("number " + std::to_string(v));
    }
    return Integer(static_cast<std::int64_t>(v), std::to_string(v));
  }
  bool number_float(number_float_t, const string_t& text) override {
    return Scalar("number " + Excerpt(text));
  }
  bool binary(binary_t&) override { return Scalar("binary"); }
  bool string(string_t& v) override {
    Target t = Take();
    if (t.where == Target::Where::kListElement) {
      List(t).push_back(v);
    } else if (t.where == Target::Where::kField && t.field->kind == Kind::kText) {
      *static_cast<std::string*>(t.field->value) = v;
    } else if (t.where == Target::Where::kField) {
      Refuse("string", t);
    }
    return true;
  }

  bool start_object(std::size_t) override {
    Target t = Take();
    if (t.where == Target::Where::kField && t.field->kind != Kind::kRecord) {
      Refuse("object", t);
      t.where = Target::Where::kIgnore;
    } else if (t.where == Target::Where::kListElement) {
      Refuse("object", t);
      t.where = Target::Where::kIgnore;
    }
    return Push(Frame{false, t});
  }
  bool key(string_t& k) override {
    const Frame& frame = frames_.back();
    pending_ = Target{};
    if (frame.target.where != Target::Where::kField) return true;
    const auto& children = frame.target.field->children;
    // An exact match wins over one that differs in letter case.
    auto it = std::find_if(children.begin(), children.end(),
                           [&](const JsonField& f) { return f.key == k; });
    if (it == children.end()) {
      it = std::find_if(children.begin(), children.end(),
                        [&](const JsonField& f) { return SameKeyIgnoringCase(f.key, k); });
    }
    if (it != children.end()) {
      std::string path = frame.target.path.empty() ? it->key : frame.target.path + "." + it->key;
      pending_ = Target{Target::Where::kField, &*it, path};
    }
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    return true;
  }

  bool start_array(std::size_t) override {
    Target t = Take();
    if (t.where == Target::Where::kField && t.field->kind == Kind::kTextList) {
      List(t).clear();
      return Push(Frame{true, Target{Target::Where::kListElement, t.field, t.path}});
    }
    if (t.where != Target::Where::kIgnore) Refuse("array", t);
    return Push(Frame{true, Target{}});
  }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto close = what.find("] "); what.starts_with("[") && close != std::string::npos) {
      what = what.substr(close + 2);
    }
    syntax_error_ = ShortenQuotedToken(what);
    return false;
  }

 private:
  struct Frame {
    bool is_array;
    Target target;
  };

  // Enters an object or array; refuses (and so ends the reading) one level
  // too deep.
  bool Push(Frame frame) {
    if (frames_.size() >= kMaxNesting) {
      syntax_error_ = fmt::format("nesting deeper than {} levels", kMaxNesting);
      return false;
    }
    frames_.push_back(std::move(frame));
    return true;
  }

  // The target of the value that starts now.
  Target Take() {
    if (!frames_.empty() && frames_.back().is_array) return frames_.back().target;
    Target t = pending_;
    pending_ = Target{};
    return t;
  }

  static std::vector<std::string>& List(const Target& t) {
    return *static_cast<std::vector<std::string>*>(t.field->value);
  }

  bool Integer(std::int64_t v, const std::string& text) {
    Target t = Take();
    if (t.where == Target::Where::kField && t.field->kind == Kind::kInt64) {
      *static_cast<std::int64_t*>(t.field->value) = v;
    } else if (t.where != Target::Where::kIgnore) {
      Refuse("number " + text, t);
    }
    return true;
  }

  bool Scalar(const std::string& what) {
    Target t = Take();
    if (t.where != Target::Where::kIgnore) Refuse(what, t);
    return true;
  }

  // The first wrong type is reported; decoding goes on, as a syntax error
  // later in the value takes precedence.
  void Refuse(const std::string& what, const Target& t) {
    if (!type_error_.empty()) return;
    std::string kind = t.where == Target::Where::kListElement ? "string" : KindName(t.field->kind);
    type_error_ = t.path.empty()
                      ? fmt::format("json: cannot unmarshal {} into value of type {}", what, kind)
                      : fmt::format("json: cannot unmarshal {} into field {} of type {}", what,
                                    t.path, kind);
  }

  std::vector<Frame> frames_;
  Target pending_;
  std::string type_error_;
  std::string syntax_error_;
};

}  // namespace

Status DecodeJson(std::string_view text, const JsonField& root) {
  // The JSON library would skip a byte-order mark silently; the file must not have one.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return Error{"invalid character '\xC3\xAF' looking for beginning of value"};
  }
  Decoder decoder(root);
  // Not strict: reading ends with the first complete value.
  json::sax_parse(text.begin(), text.end(), &decoder, nlohmann::detail::input_format_t::json,
                  /*strict=*/false);
  if (!decoder.syntax_error().empty()) return Error{decoder.syntax_error()};
  if (!decoder.type_error().empty()) return Error{decoder.type_error()};
  return Status::Ok();
}

}  // namespace config
