#include "runner/rows_framing.h"

#include <fmt/format.h>

namespace runner {
namespace {

// Longest exit code text: the tool's codes are small; Windows' could have
// ten digits, which is more than a tool of ours ever gives.
constexpr std::size_t kMaxCodeDigits = 9;
constexpr std::size_t kMaxLengthDigits = 10;

// One field at `*pos`; on kComplete `*value` is its bytes and `*pos` is
// after its comma.
AnswerState ParseField(std::string_view bytes, std::size_t max_field, std::size_t* pos,
                       std::string_view* value) {
  std::size_t i = *pos;
  std::size_t length = 0;
  std::size_t digits = 0;
  for (;; ++i, ++digits) {
    if (i == bytes.size()) return AnswerState::kIncomplete;
    const char c = bytes[i];
    if (c == ':' && digits > 0) break;
    if (c < '0' || c > '9' || digits == kMaxLengthDigits || (digits == 1 && length == 0)) {
      return AnswerState::kGarbled;
    }
    length = length * 10 + static_cast<std::size_t>(c - '0');
    if (length > max_field) return AnswerState::kGarbled;
  }
  ++i;  // the colon
  if (bytes.size() - i < length + 1) return AnswerState::kIncomplete;
  if (bytes[i + length] != ',') return AnswerState::kGarbled;
  *value = bytes.substr(i, length);
  *pos = i + length + 1;
  return AnswerState::kComplete;
}

}  // namespace

std::string Field(std::string_view text) { return fmt::format("{}:{},", text.size(), text); }

AnswerState ParseWord(std::string_view bytes, std::string_view word, std::size_t* used) {
  std::size_t pos = 0;
  std::string_view value;
  AnswerState s = ParseField(bytes, word.size(), &pos, &value);
  if (s != AnswerState::kComplete) return s;
  if (value != word) return AnswerState::kGarbled;
  *used = pos;
  return AnswerState::kComplete;
}

AnswerState ParseAnswer(std::string_view bytes, std::size_t max_field, RowAnswer* answer,
                        std::size_t* used) {
  std::size_t pos = 0;
  std::string_view code, output;
  if (AnswerState s = ParseField(bytes, kMaxCodeDigits, &pos, &code); s != AnswerState::kComplete) {
    return s;
  }
  if (code.empty()) return AnswerState::kGarbled;
  int exit_code = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return AnswerState::kGarbled;
    exit_code = exit_code * 10 + (c - '0');
  }
  if (AnswerState s = ParseField(bytes, max_field, &pos, &output); s != AnswerState::kComplete) {
    return s;
  }
  answer->exit_code = exit_code;
  answer->output = std::string(output);
  *used = pos;
  return AnswerState::kComplete;
}

}  // namespace runner
