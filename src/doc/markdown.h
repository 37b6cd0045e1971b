#pragma once
// The manual's Markdown turned into the HTML between the page head and foot.
// Used when building (the page maker) and by the converter's tests; the
// program itself carries the finished page.

#include <string>
#include <string_view>

#include "base/result.h"

namespace doc {

// Converts CommonMark with GitHub's pipe tables (no other extension) to HTML,
// not XHTML. Soft line breaks stay line breaks; every raw HTML block and
// inline tag becomes "<!-- raw HTML omitted -->".
//
// A fenced code block whose first info word names a language the highlighter
// knows (as written, or in lower case) is coloured in the light "github"
// style: <pre> with a white background, one <span style="..."> per coloured
// token, no line numbers, no class names. Every other code block stays plain
// <pre><code>, HTML-escaped, with class="language-NAME" when the fence names
// a language. Nothing is guessed from the code itself.
//
// `highlight_data` is the folder of the highlighter's language data (lang.map
// and the *.lang definitions). Each call builds its own converter; calls may
// run on several threads. Fails when the language data cannot be read.
Result<std::string> RenderMarkdown(std::string_view markdown, const std::string& highlight_data);

}  // namespace doc
