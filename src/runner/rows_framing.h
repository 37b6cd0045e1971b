#pragma once
// The framing of the ERP write tool's rows-on-standard-input form. Every
// value and every answer is a field: its length in bytes as decimal digits
// (no sign, no leading zero), a colon, the bytes unchanged, a comma. The
// program sends five fields once (host, database, user, password, user key)
// and then four per row (order reference, shipping date, tracking code,
// shipping information); the tool answers each row with two fields: the
// exit code the nine-argument form would end with and the text it would
// write on standard output. Pure functions, any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace runner {

// `text` as one field.
std::string Field(std::string_view text);

struct RowAnswer {
  int exit_code = 0;
  std::string output;
};

enum class AnswerState {
  kIncomplete,  // more bytes are needed
  kComplete,    // `answer` holds the answer that the first `used` bytes make
  kGarbled,     // the bytes cannot begin an answer
};

// Reads one answer from the beginning of `bytes`. A field longer than
// `max_field` counts as garbled: no tool of ours says that much.
AnswerState ParseAnswer(std::string_view bytes, std::size_t max_field, RowAnswer* answer,
                        std::size_t* used);

}  // namespace runner
