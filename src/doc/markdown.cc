#include "doc/markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <srchilite/formatter.h>
#include <srchilite/formattermanager.h>
#include <srchilite/formatterparams.h>
#include <srchilite/langdefmanager.h>
#include <srchilite/langmap.h>
#include <srchilite/regexrulefactory.h>
#include <srchilite/sourcehighlighter.h>

#include <boost/make_shared.hpp>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace doc {
namespace {

// Raw HTML is omitted and unsafe links dropped unless CMARK_OPT_UNSAFE is
// given; soft breaks stay line breaks unless HARDBREAKS or NOBREAKS is given.
constexpr int kOptions = CMARK_OPT_DEFAULT;

// The light "github" colours. Elements are those the highlighter's language
// definitions emit; an element without an entry is written as plain text in
// the block's default colour.
constexpr const char* kBackground = "#ffffff";
constexpr const char* kForeground = "#24292f";

struct TokenStyle {
  const char* language;  // a language definition file, or nullptr for all
  const char* element;
  const char* css;
};

constexpr TokenStyle kGithubStyle[] = {
    // Entries for one language come before the general ones.
    {"json.lang", "keyword", "color:#0550ae"},  // true, false, null
    {"json.lang", "key", "color:#0550ae"},
    {"json.lang", "keyquote", "color:#0550ae"},
    {"json.lang", "valquote", "color:#0a3069"},
    {"xml.lang", "keyword", "color:#116329"},
    {"html.lang", "keyword", "color:#116329"},

    {nullptr, "keyword", "color:#cf222e"},
    {nullptr, "type", "color:#cf222e"},
    {nullptr, "preproc", "color:#cf222e"},
    {nullptr, "usertype", "color:#953800"},
    {nullptr, "classname", "color:#953800"},
    {nullptr, "variable", "color:#953800"},
    {nullptr, "label", "color:#953800"},
    {nullptr, "string", "color:#0a3069"},
    {nullptr, "specialchar", "color:#0a3069"},
    {nullptr, "value", "color:#0a3069"},
    {nullptr, "path", "color:#0a3069"},
    {nullptr, "url", "color:#0a3069;text-decoration:underline"},
    {nullptr, "regexp", "color:#116329"},
    {nullptr, "selector", "color:#116329"},
    {nullptr, "newfile", "color:#116329"},
    {nullptr, "number", "color:#0550ae"},
    {nullptr, "predef_var", "color:#0550ae"},
    {nullptr, "property", "color:#0550ae"},
    {nullptr, "atom", "color:#0550ae"},
    {nullptr, "date", "color:#0550ae"},
    {nullptr, "time", "color:#0550ae"},
    {nullptr, "file", "color:#0550ae"},
    {nullptr, "ip", "color:#0550ae"},
    {nullptr, "function", "color:#8250df"},
    {nullptr, "predef_func", "color:#8250df"},
    {nullptr, "name", "color:#8250df"},
    {nullptr, "difflines", "color:#8250df;font-weight:bold"},
    {nullptr, "comment", "color:#6e7781"},
    {nullptr, "meta", "color:#6e7781"},
    {nullptr, "todo", "color:#6e7781;font-weight:bold"},
    {nullptr, "oldfile", "color:#82071e"},
    {nullptr, "error", "color:#82071e"},
    {nullptr, "warning", "color:#953800"},
};

// The highlighter parses its language definitions with a parser that keeps
// global state, so only one thread at a time may use it.
std::mutex& HighlighterMutex() {
  static std::mutex mutex;
  return mutex;
}

void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
}

// The text of a highlighted block as it is built. Neighbouring tokens of the
// same style share one span.
class SpanWriter {
 public:
  explicit SpanWriter(std::string& out) : out_(out) {}

  void Write(const std::string& css, std::string_view text) {
    if (text.empty()) return;
    if (css != open_) {
      Close();
      if (!css.empty()) out_ += "<span style=\"" + css + "\">";
      open_ = css;
    }
    AppendEscaped(out_, text);
  }

  void Close() {
    if (!open_.empty()) out_ += "</span>";
    open_.clear();
  }

 private:
  std::string& out_;
  std::string open_;  // style of the span left open; "" for none
};

// Hands one kind of token to the writer with its style ("" for plain text).
class SpanFormatter : public srchilite::Formatter {
 public:
  SpanFormatter(SpanWriter& writer, std::string css) : writer_(writer), css_(std::move(css)) {}

  void format(const std::string& text, const srchilite::FormatterParams*) override {
    writer_.Write(css_, text);
  }

 private:
  SpanWriter& writer_;
  std::string css_;
};

// The first word of a fence's info string: the block's language.
std::string FenceLanguage(cmark_node* block) {
  const char* info = cmark_node_get_fence_info(block);
  std::string language = info ? info : "";
  auto end = language.find_first_of(" \t\r\n\f\v");
  if (end != std::string::npos) language.resize(end);
  return language;
}

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Colours code blocks. Built per conversion; to be used under
// HighlighterMutex().
class Highlighter {
 public:
  // `data_dir` holds lang.map and the *.lang definition files.
  explicit Highlighter(const std::string& data_dir)
      : dataDir_(data_dir), languages_(dataDir_, "lang.map") {}

  // The language definition file for a fence's language, or "" when the
  // highlighter does not know it. Throws when lang.map cannot be read.
  std::string DefinitionFor(const std::string& language) {
    if (language.empty()) return "";
    // Names are matched without regard to letter case ("JSON", "Cpp"); the
    // map's few upper-case file-extension keys (F90) still match as written.
    std::string file = languages_.getMappedFileName(LowerAscii(language));
    if (file.empty()) file = languages_.getMappedFileName(language);
    return file;
  }

  // The whole <pre> element for the code, or nothing when the highlighter
  // cannot take the code itself (its regular expressions give up on some
  // inputs, such as long lines of bytes that are no text): such a block is
  // shown plain. Throws when the language definition cannot be read.
  std::optional<std::string> Highlight(const std::string& definition, const std::string& code) {
    std::string out = std::string("<pre style=\"background-color:") + kBackground +
                      ";color:" + kForeground + "\"><code>";

    srchilite::RegexRuleFactory rule_factory;
    srchilite::LangDefManager definitions(&rule_factory);
    srchilite::SourceHighlighter highlighter(definitions.getHighlightState(dataDir_, definition));
    SpanWriter writer(out);
    srchilite::FormatterManager formatters(boost::make_shared<SpanFormatter>(writer, ""));
    for (const TokenStyle& style : kGithubStyle) {
      if (style.language && definition != style.language) continue;
      if (formatters.hasFormatter(style.element)) continue;  // a language's own entry won
      formatters.addFormatter(style.element, boost::make_shared<SpanFormatter>(writer, style.css));
    }
    highlighter.setFormatterManager(&formatters);
    srchilite::FormatterParams params;
    highlighter.setFormatterParams(&params);

    // One paragraph per line, so that the highlighter's line-bound rules
    // (comments to the end of the line and the like) end where the line does.
    try {
      std::string_view rest = code;
      while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string line(rest.substr(0, end));
        highlighter.highlightParagraph(line);
        writer.Close();
        out += '\n';
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
      }
    } catch (const std::exception&) {
      return std::nullopt;
    }
    out += "</code></pre>";
    return out;
  }

 private:
  std::string dataDir_;
  srchilite::LangMap languages_;
};

struct ParserDeleter {
  void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct NodeDeleter {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};

// Replaces every fenced code block of a known language by a custom block
// holding its highlighted HTML, which the HTML writer copies as it is.
Result<bool> HighlightCodeBlocks(cmark_node* document, const std::string& highlight_data) {
  std::vector<cmark_node*> blocks;
  cmark_iter* iter = cmark_iter_new(document);
  for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter);
    if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(node) == CMARK_NODE_CODE_BLOCK &&
        !FenceLanguage(node).empty()) {
      blocks.push_back(node);
    }
  }
  cmark_iter_free(iter);
  if (blocks.empty()) return true;

  std::lock_guard lock(HighlighterMutex());
  try {
    Highlighter highlighter(highlight_data);
    for (cmark_node* block : blocks) {
      std::string definition = highlighter.DefinitionFor(FenceLanguage(block));
      if (definition.empty()) continue;
      const char* literal = cmark_node_get_literal(block);
      std::optional<std::string> html = highlighter.Highlight(definition, literal ? literal : "");
      if (!html) continue;  // the block stays as the converter writes it

      cmark_node* custom = cmark_node_new(CMARK_NODE_CUSTOM_BLOCK);
      cmark_node_set_on_enter(custom, html->c_str());
      if (!cmark_node_replace(block, custom)) {
        cmark_node_free(custom);
        return Error{"cannot place the highlighted code block"};
      }
      cmark_node_free(block);
    }
  } catch (const std::exception& e) {
    return Error{std::string("code highlighting: ") + e.what()};
  }
  return true;
}

// The converter closes void elements the XHTML way (<br />, <hr />,
// <img ... />); the page is HTML, so the slash goes. The sequence " />" occurs
// nowhere else in the output: text, attribute values and code have every ">"
// escaped, and raw HTML never passes through.
std::string HtmlVoidElements(std::string html) {
  std::string out;
  out.reserve(html.size());
  std::string_view rest = html;
  for (auto at = rest.find(" />"); at != std::string_view::npos; at = rest.find(" />")) {
    out.append(rest.substr(0, at));
    out += '>';
    rest.remove_prefix(at + 3);
  }
  out.append(rest);
  return out;
}

void EnsureExtensionsRegistered() {
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

}  // namespace

Result<std::string> RenderMarkdown(std::string_view markdown, const std::string& highlight_data) {
  EnsureExtensionsRegistered();
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(kOptions));
  cmark_syntax_extension* table = cmark_find_syntax_extension("table");
  if (!parser || !table || !cmark_parser_attach_syntax_extension(parser.get(), table)) {
    return Error{"cannot set up the Markdown parser"};
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::unique_ptr<cmark_node, NodeDeleter> document(cmark_parser_finish(parser.get()));
  if (!document) return Error{"cannot parse the Markdown text"};

  Result<bool> highlighted = HighlightCodeBlocks(document.get(), highlight_data);
  if (!highlighted.ok()) return Error{highlighted.error()};

  char* html =
      cmark_render_html(document.get(), kOptions, cmark_parser_get_syntax_extensions(parser.get()));
  if (!html) return Error{"cannot write the HTML"};
  std::string result(html);
  free(html);
  return HtmlVoidElements(std::move(result));
}

}  // namespace doc
