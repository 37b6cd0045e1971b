#pragma once
// A stand-in for the GNU source-highlight library in the Windows build, whose
// source the cross-build cannot fetch. It knows no language: the language
// map finds nothing, so every code block stays plain. It offers only the part
// of the library's interface that the program uses, with the same meaning.

#include <boost/shared_ptr.hpp>
#include <map>
#include <string>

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

class HighlightRuleFactory {
 public:
  virtual ~HighlightRuleFactory() = default;
};
class RegexRuleFactory : public HighlightRuleFactory {};

struct HighlightState {};
typedef boost::shared_ptr<HighlightState> HighlightStatePtr;

class LangDefManager {
 public:
  explicit LangDefManager(HighlightRuleFactory*) {}
  HighlightStatePtr getHighlightState(const std::string&, const std::string&) {
    return HighlightStatePtr(new HighlightState);
  }
};

class LangMap {
 public:
  LangMap(const std::string&, const std::string&) {}
  void open() {}
  // No language is known.
  const std::string getMappedFileName(const std::string&) { return ""; }
};

class Settings {
 public:
  static const std::string getDefaultDataDir() { return ""; }
};

// Writes every paragraph as plain text through the default formatter.
class SourceHighlighter {
 public:
  explicit SourceHighlighter(HighlightStatePtr) {}
  void setFormatterManager(const FormatterManager* manager) { manager_ = manager; }
  void setFormatterParams(FormatterParams* params) { params_ = params; }
  void highlightParagraph(const std::string& paragraph) {
    if (manager_ && manager_->getDefaultFormatter()) {
      manager_->getDefaultFormatter()->format(paragraph, params_);
    }
  }

 private:
  const FormatterManager* manager_ = nullptr;
  FormatterParams* params_ = nullptr;
};

}  // namespace srchilite
