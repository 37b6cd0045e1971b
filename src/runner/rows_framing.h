#pragma once
// The framing of the ERP write tool's rows-on-standard-input form. Every
// value and every answer is a field: its length in bytes as decimal digits
// (no sign, no leading zero), a colon, the bytes unchanged, a comma. The
// program sends five fields once (host, database, user, password, user key)
// and then four per row (order reference, shipping date, tracking code,
// shipping information). For each row the tool first says that it has read
// it ("read"), and touches the ERP for it only after the program's
// go-ahead ("write"); the end of its input instead means: leave it. Then it
// answers with two fields: the exit code the nine-argument form would end
// with and the text it would write on standard output. So a row is in doubt
// only from the go-ahead to the answer. Pure functions, any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace runner {

// The tool's word that it holds a row and has not touched the ERP for it.
inline constexpr std::string_view kReadWord = "read";
// The program's go-ahead to write that row.
inline constexpr std::string_view kWriteWord = "write";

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

// Reads one field holding exactly `word` from the beginning of `bytes`; any
// other field is garbled. On kComplete `*used` is the field's length.
AnswerState ParseWord(std::string_view bytes, std::string_view word, std::size_t* used);

// Reads one answer from the beginning of `bytes`. A field longer than
// `max_field` counts as garbled: no tool of ours says that much.
AnswerState ParseAnswer(std::string_view bytes, std::size_t max_field, RowAnswer* answer,
                        std::size_t* used);

}  // namespace runner
