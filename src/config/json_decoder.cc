#include "config/json_decoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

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
    case Kind::kRecord:
      return "object";
    case Kind::kText:
      return "string";
    case Kind::kInt64:
      return "int64";
    case Kind::kTextList:
      return "[]string";
  }
  return "";
}

// No configuration nests deeper; a file of nothing but brackets must not
// keep millions of levels.
constexpr std::size_t kMaxNesting = 100;

// Messages about the file name the place and what was expected there, but
// never quote the file: the text read last may be the database password,
// and the message goes to the console, the log and the error mail.

// "line L, column C" of the byte at `offset` (the end of the text when it lies
// beyond). Columns count characters, as an editor shows them.
std::string Place(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, std::min(offset, text.size()));
  const auto newline = before.rfind('\n');
  const std::string_view line_start =
      newline == std::string_view::npos ? before : before.substr(newline + 1);
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  const auto column = 1 + std::count_if(line_start.begin(), line_start.end(), [](char c) {
                        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
                      });
  return fmt::format("line {}, column {}", line, column);
}

// The library's description of a syntax error without the piece of the file
// it quotes. Its messages have two forms: "parse error at line L, column C:
// <what>; last read: '<token>'[; expected <token kind>]" and "number overflow
// parsing '<token>'"; every other text of it is its own.
std::string SyntaxProblem(std::string what, const std::string& token) {
  if (what.starts_with("number overflow parsing")) return "number too large";
  if (auto colon = what.find(": ");
      what.starts_with("parse error at line") && colon != std::string::npos) {
    what = what.substr(colon + 2);
  }
  // Any other form is unknown: better no description than a quote.
  if (!what.starts_with("syntax error")) return "syntax error";
  const std::string quoted = "; last read: '" + token + "'";
  if (auto at = what.find(quoted); at != std::string::npos) {
    what.erase(at, quoted.size());
  } else if (auto rest = what.find("; last read: "); rest != std::string::npos) {
    what.erase(rest);
  }
  return what;
}

// Consumed bytes of the text, counted as the reader takes them: where the
// reader stands when a value has been read.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, std::size_t* consumed) : at_(at), consumed_(consumed) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    ++*consumed_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  std::size_t* consumed_;
};

// Where the next value goes: a described field, an element of a text list,
// or nowhere (an unknown key, or a part of a value already refused).
struct Target {
  enum class Where { kIgnore, kField, kListElement } where = Where::kIgnore;
  const JsonField* field = nullptr;
  std::string path;
};

class Decoder : public nlohmann::json_sax<json> {
 public:
  Decoder(const JsonField& root, std::string_view text, const std::size_t& consumed,
          std::vector<std::string>* unknown_keys)
      : text_(text), consumed_(consumed), unknown_keys_(unknown_keys) {
    pending_ = Target{Target::Where::kField, &root, ""};
  }

  const std::string& type_error() const { return type_error_; }
  const std::string& syntax_error() const { return syntax_error_; }

  bool null() override {
    Target t = Take();
    Passed();
    if (t.where == Target::Where::kField && t.field->kind == Kind::kTextList) {
      List(t).clear();
    } else if (t.where == Target::Where::kListElement) {
      List(t).emplace_back();
    }
    return true;  // a null leaves texts, numbers and records as they are
  }
  bool boolean(bool) override { return Scalar("bool"); }
  bool number_integer(number_integer_t v) override { return Integer(v); }
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return Scalar("number beyond the int64 range");
    }
    return Integer(static_cast<std::int64_t>(v));
  }
  bool number_float(number_float_t, const string_t& text) override {
    // The reader takes an integer beyond 64 bits as a floating-point number.
    const bool integer = text.find_first_of(".eE") == string_t::npos;
    return Scalar(integer ? "number beyond the int64 range" : "number with a fraction or exponent");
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
    Passed();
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
    Passed();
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
    } else if (unknown_keys_ != nullptr) {
      unknown_keys_->push_back(frame.target.path.empty() ? k : frame.target.path + "." + k);
    }
    Passed();
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    Passed();
    return true;
  }

  bool start_array(std::size_t) override {
    Target t = Take();
    if (t.where == Target::Where::kField && t.field->kind == Kind::kTextList) {
      List(t).clear();
      Passed();
      return Push(Frame{true, Target{Target::Where::kListElement, t.field, t.path}});
    }
    if (t.where != Target::Where::kIgnore) Refuse("array", t);
    Passed();
    return Push(Frame{true, Target{}});
  }
  bool end_array() override {
    frames_.pop_back();
    Passed();
    return true;
  }

  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto close = what.find("] "); what.starts_with("[") && close != std::string::npos) {
      what = what.substr(close + 2);
    }
    // `position` counts the characters read, the offending one last.
    syntax_error_ =
        fmt::format("parse error at {}: {}", Place(text_, position == 0 ? 0 : position - 1),
                    SyntaxProblem(what, token));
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
      syntax_error_ = fmt::format("parse error at {}: nesting deeper than {} levels",
                                  Place(text_, consumed_ == 0 ? 0 : consumed_ - 1), kMaxNesting);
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

  bool Integer(std::int64_t v) {
    Target t = Take();
    if (t.where == Target::Where::kField && t.field->kind == Kind::kInt64) {
      *static_cast<std::int64_t*>(t.field->value) = v;
    } else if (t.where != Target::Where::kIgnore) {
      Refuse("number", t);
    }
    Passed();
    return true;
  }

  bool Scalar(const std::string& what) {
    Target t = Take();
    if (t.where != Target::Where::kIgnore) Refuse(what, t);
    Passed();
    return true;
  }

  // Called at the end of every event: the next value starts after what has
  // been read so far and the separators between (a number's reading may have
  // taken one character beyond it, which is a separator or a bracket).
  void Passed() { passed_ = consumed_; }

  std::size_t ValueStart() const {
    std::size_t at = passed_;
    while (at < text_.size() &&
           std::string_view(" \t\r\n:,").find(text_[at]) != std::string_view::npos) {
      ++at;
    }
    return at;
  }

  // The first wrong type is reported; decoding goes on, as a syntax error
  // later in the value takes precedence.
  void Refuse(const std::string& what, const Target& t) {
    if (!type_error_.empty()) return;
    std::string kind = t.where == Target::Where::kListElement ? "string" : KindName(t.field->kind);
    const std::string place = Place(text_, ValueStart());
    type_error_ = t.path.empty()
                      ? fmt::format("json: cannot unmarshal {} into value of type {}, at {}", what,
                                    kind, place)
                      : fmt::format("json: cannot unmarshal {} into field {} of type {}, at {}",
                                    what, t.path, kind, place);
  }

  std::string_view text_;
  const std::size_t& consumed_;
  std::vector<std::string>* unknown_keys_;
  std::size_t passed_ = 0;
  std::vector<Frame> frames_;
  Target pending_;
  std::string type_error_;
  std::string syntax_error_;
};

}  // namespace

Status DecodeJson(std::string_view text, const JsonField& root,
                  std::vector<std::string>* unknown_keys) {
  // The JSON library would skip a byte-order mark silently; the file must not have one.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return Error{
        "parse error at line 1, column 1: invalid character (a byte-order mark) looking for "
        "beginning of value"};
  }
  std::size_t consumed = 0;
  Decoder decoder(root, text, consumed, unknown_keys);
  // Not strict: reading ends with the first complete value.
  json::sax_parse(CountingIterator(text.data(), &consumed),
                  CountingIterator(text.data() + text.size(), &consumed), &decoder,
                  nlohmann::detail::input_format_t::json, /*strict=*/false);
  if (!decoder.syntax_error().empty()) return Error{decoder.syntax_error()};
  if (!decoder.type_error().empty()) return Error{decoder.type_error()};
  return Status::Ok();
}

}  // namespace config
