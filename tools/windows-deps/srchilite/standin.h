#pragma once
// A stand-in for the GNU source-highlight library in the Windows build, whose
// source the cross-build cannot fetch. It offers only the part of the
// library's interface that the program uses, with the same meaning, and reads
// the same language data (lang.map and the *.lang definitions) -- but it
// understands only the simple forms of a definition:
//
//   name = "word|other", "{", ...   [nonsensitive]   literal alternatives
//   name = 'regex', `regex`         [nonsensitive]   regular expressions
//   (name1, name2, ...) = `(a)(b)`                   one element per group
//   include "other.lang"
//
// A language whose definition uses anything more (states, environments,
// delimited strings, variables, ...) counts as unknown, so its code blocks
// stay plain, as for a language the library does not know. Matching follows
// the library: on each line the rule whose match starts first wins, the
// earlier rule where two start at the same place; text between matches is
// the element "normal".

#include <boost/regex.hpp>
#include <boost/shared_ptr.hpp>

#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace srchilite {

struct FormatterParams {
  std::string fileName;
  std::string fileNameNoPath;
  int start = -1;
};

class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual void format(const std::string& s, const FormatterParams* params = nullptr) = 0;
};
typedef boost::shared_ptr<Formatter> FormatterPtr;

class FormatterManager {
 public:
  explicit FormatterManager(FormatterPtr default_formatter) : default_(default_formatter) {}
  FormatterPtr getDefaultFormatter() const { return default_; }
  FormatterPtr hasFormatter(const std::string& elem) const {
    auto it = formatters_.find(elem);
    return it == formatters_.end() ? FormatterPtr() : it->second;
  }
  FormatterPtr getFormatter(const std::string& elem) const {
    FormatterPtr found = hasFormatter(elem);
    return found ? found : default_;
  }
  void addFormatter(const std::string& elem, FormatterPtr formatter) {
    formatters_[elem] = formatter;
  }

 private:
  std::map<std::string, FormatterPtr> formatters_;
  FormatterPtr default_;
};

// The library's errors derive from std::exception as well.
class ParserException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace standin {

// One rule: a regular expression whose whole match is one element, or whose
// marked groups are one element each.
struct Rule {
  boost::regex regex;
  std::vector<std::string> elements;  // one, or one per group
  bool grouped = false;
};

struct Token {
  enum Kind { kName, kEquals, kComma, kOpen, kClose, kLiteral, kRegex, kEnd } kind = kEnd;
  std::string text;
};

inline bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The tokens of a definition file; newlines only separate tokens (and end
// comments), so a definition may span lines.
inline std::vector<Token> Tokenize(const std::string& text, const std::string& file) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  auto fail = [&](const std::string& what) -> ParserException {
    return ParserException(file + ": " + what);
  };
  while (i < text.size()) {
    char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (IsNameChar(c)) {
      std::size_t start = i;
      while (i < text.size() && IsNameChar(text[i])) ++i;
      tokens.push_back({Token::kName, text.substr(start, i - start)});
    } else if (c == '=' || c == ',' || c == '(' || c == ')') {
      Token::Kind kind = c == '=' ? Token::kEquals
                         : c == ',' ? Token::kComma
                         : c == '(' ? Token::kOpen
                                    : Token::kClose;
      tokens.push_back({kind, std::string(1, c)});
      ++i;
    } else if (c == '"' || c == '\'' || c == '`') {
      // Backslash pairs are kept as they are; a regular expression loses
      // its line breaks (long ones are split over lines).
      std::string value;
      ++i;
      while (i < text.size() && text[i] != c) {
        if (text[i] == '\\' && i + 1 < text.size()) {
          value += text.substr(i, 2);
          i += 2;
        } else {
          if (c == '"' || text[i] != '\n') value += text[i];
          ++i;
        }
      }
      if (i >= text.size()) throw fail("unterminated string");
      ++i;
      tokens.push_back({c == '"' ? Token::kLiteral : Token::kRegex, value});
    } else {
      throw fail(std::string("unsupported character '") + c + "'");
    }
  }
  tokens.push_back({Token::kEnd, ""});
  return tokens;
}

// The alternatives of a double-quoted string: "|" separates them, a
// backslash makes the next character plain. Each becomes an escaped regular
// expression, bounded as a word where it begins or ends with a word letter.
inline std::vector<std::string> LiteralAlternatives(const std::string& quoted) {
  std::vector<std::string> plain(1);
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] == '\\' && i + 1 < quoted.size()) {
      plain.back() += quoted[++i];
    } else if (quoted[i] == '|') {
      plain.emplace_back();
    } else {
      plain.back() += quoted[i];
    }
  }
  std::vector<std::string> patterns;
  for (const std::string& word : plain) {
    if (word.empty()) continue;
    std::string pattern;
    if (IsNameChar(word.front())) pattern += "\\<";
    for (char c : word) {
      if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
      pattern += c;
    }
    if (IsNameChar(word.back())) pattern += "\\>";
    patterns.push_back(pattern);
  }
  return patterns;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ParserException("cannot open " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Appends the rules of `path/file` (and of the files it includes) to `rules`.
// Throws ParserException for anything it does not understand.
inline void ParseDefinition(const std::string& path, const std::string& file,
                            std::vector<Rule>& rules, int depth = 0) {
  if (depth > 16) throw ParserException(file + ": includes nest too deep");
  const std::vector<Token> tokens = Tokenize(ReadFile(path + "/" + file), file);
  std::size_t at = 0;
  auto expect = [&](Token::Kind kind, const char* what) -> const Token& {
    if (tokens[at].kind != kind) {
      throw ParserException(file + ": expected " + what + " before '" + tokens[at].text + "'");
    }
    return tokens[at++];
  };
  auto compile = [&](const std::string& pattern, bool nonsensitive) {
    boost::regex::flag_type flags = boost::regex::perl;
    if (nonsensitive) flags |= boost::regex::icase;
    try {
      return boost::regex(pattern, flags);
    } catch (const std::exception& e) {
      throw ParserException(file + ": " + e.what());
    }
  };

  while (tokens[at].kind != Token::kEnd) {
    if (tokens[at].kind == Token::kName && tokens[at].text == "include") {
      ++at;
      const Token& name = expect(Token::kLiteral, "a file name");
      ParseDefinition(path, name.text, rules, depth + 1);
    } else if (tokens[at].kind == Token::kOpen) {
      ++at;
      Rule rule;
      rule.grouped = true;
      rule.elements.push_back(expect(Token::kName, "an element name").text);
      while (tokens[at].kind == Token::kComma) {
        ++at;
        rule.elements.push_back(expect(Token::kName, "an element name").text);
      }
      expect(Token::kClose, "')'");
      expect(Token::kEquals, "'='");
      const Token& regex = expect(Token::kRegex, "a regular expression");
      rule.regex = compile(regex.text, false);
      if (rule.regex.mark_count() != rule.elements.size()) {
        throw ParserException(file + ": the groups do not match the element names");
      }
      rules.push_back(std::move(rule));
    } else {
      const std::string element = expect(Token::kName, "an element name").text;
      expect(Token::kEquals, "'='");
      std::vector<Token> items{tokens[at]};
      if (items.back().kind != Token::kLiteral && items.back().kind != Token::kRegex) {
        throw ParserException(file + ": unsupported definition of " + element);
      }
      ++at;
      while (tokens[at].kind == Token::kComma) {
        ++at;
        if (tokens[at].kind != Token::kLiteral && tokens[at].kind != Token::kRegex) {
          throw ParserException(file + ": unsupported definition of " + element);
        }
        items.push_back(tokens[at++]);
      }
      bool nonsensitive = false;
      if (tokens[at].kind == Token::kName && tokens[at].text == "nonsensitive") {
        nonsensitive = true;
        ++at;
      }
      // One rule for the whole list, so that its alternatives compete as
      // one rule does.
      std::string pattern;
      for (const Token& item : items) {
        std::vector<std::string> alternatives =
            item.kind == Token::kLiteral ? LiteralAlternatives(item.text)
                                         : std::vector<std::string>{item.text};
        for (const std::string& alternative : alternatives) {
          if (!pattern.empty()) pattern += '|';
          pattern += "(?:" + alternative + ")";
        }
      }
      if (pattern.empty()) throw ParserException(file + ": empty definition of " + element);
      Rule rule;
      rule.elements.push_back(element);
      rule.regex = compile(pattern, nonsensitive);
      rules.push_back(std::move(rule));
    }
  }
}

}  // namespace standin

class HighlightRuleFactory {
 public:
  virtual ~HighlightRuleFactory() = default;
};
class RegexRuleFactory : public HighlightRuleFactory {};

struct HighlightState {
  std::vector<standin::Rule> rules;
};
typedef boost::shared_ptr<HighlightState> HighlightStatePtr;

class LangDefManager {
 public:
  explicit LangDefManager(HighlightRuleFactory*) {}
  HighlightStatePtr getHighlightState(const std::string& path, const std::string& file) {
    HighlightStatePtr state(new HighlightState);
    standin::ParseDefinition(path, file, state->rules);
    return state;
  }
};

class LangMap {
 public:
  LangMap(const std::string& path, const std::string& file) : path_(path), file_(file) {}

  void open() {
    if (opened_) return;
    std::istringstream lines(standin::ReadFile(path_ + "/" + file_));
    for (std::string line; std::getline(lines, line);) {
      if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
      auto equals = line.find('=');
      if (equals == std::string::npos) continue;
      std::string key = Trim(line.substr(0, equals));
      std::string value = Trim(line.substr(equals + 1));
      if (!key.empty() && !value.empty()) map_[key] = value;
    }
    opened_ = true;
  }

  // The definition file of `lang`, or "" when the language is not in the map
  // or its definition goes beyond what this stand-in understands.
  const std::string getMappedFileName(const std::string& lang) {
    open();
    auto it = map_.find(lang);
    if (it == map_.end()) return "";
    auto known = understood_.find(it->second);
    if (known == understood_.end()) {
      bool ok = true;
      try {
        std::vector<standin::Rule> rules;
        standin::ParseDefinition(path_, it->second, rules);
      } catch (const ParserException&) {
        ok = false;
      }
      known = understood_.emplace(it->second, ok).first;
    }
    return known->second ? it->second : "";
  }

 private:
  static std::string Trim(const std::string& text) {
    auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return "";
    auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
  }

  std::string path_;
  std::string file_;
  bool opened_ = false;
  std::map<std::string, std::string> map_;
  std::map<std::string, bool> understood_;
};

class SourceHighlighter {
 public:
  explicit SourceHighlighter(HighlightStatePtr state) : state_(std::move(state)) {}
  void setFormatterManager(const FormatterManager* manager) { manager_ = manager; }
  void setFormatterParams(FormatterParams* params) { params_ = params; }

  // Highlights one line (paragraph) of code.
  void highlightParagraph(const std::string& paragraph) {
    auto pos = paragraph.begin();
    const auto end = paragraph.end();
    while (pos != end) {
      const standin::Rule* best = nullptr;
      boost::smatch best_match;
      for (const standin::Rule& rule : state_->rules) {
        boost::smatch match;
        // Anchors and word bounds see the text before the position; "^"
        // matches only at the line's start.
        boost::match_flag_type flags = boost::match_default | boost::match_not_null;
        if (pos != paragraph.begin()) flags |= boost::match_prev_avail;
        if (!boost::regex_search(pos, end, match, rule.regex, flags)) continue;
        if (!best || match.position() < best_match.position()) {
          best = &rule;
          best_match = match;
          if (match.position() == 0) break;  // nothing starts earlier
        }
      }
      if (!best) break;
      auto match_begin = best_match[0].first;
      write("normal", std::string(pos, match_begin));
      if (best->grouped) {
        auto at = match_begin;
        for (std::size_t g = 1; g <= best->elements.size(); ++g) {
          // A group inside another was written with the outer one.
          if (!best_match[g].matched || best_match[g].first < at) continue;
          write("normal", std::string(at, best_match[g].first));
          write(best->elements[g - 1], best_match[g].str());
          at = best_match[g].second;
        }
        write("normal", std::string(at, best_match[0].second));
      } else {
        write(best->elements.front(), best_match[0].str());
      }
      pos = best_match[0].second;
    }
    write("normal", std::string(pos, end));
  }

 private:
  void write(const std::string& element, const std::string& text) {
    if (text.empty() || !manager_) return;
    FormatterPtr formatter = manager_->getFormatter(element);
    if (formatter) formatter->format(text, params_);
  }

  HighlightStatePtr state_;
  const FormatterManager* manager_ = nullptr;
  FormatterParams* params_ = nullptr;
};

}  // namespace srchilite
