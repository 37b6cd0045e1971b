#pragma once
// The framing of the ERP write tool's rows-on-standard-input form. Every
// value and every answer is a field: its length in bytes as decimal digits
// (no sign, no leading zero), a colon, the bytes unchanged, a comma. The
// program sends five fields once (host, database, user, password, user key)
// and then four per row (order reference, shipping date, tracking code,
// shipping information). For each row the tool first says that it has read
// it ("read"), and touches the ERP for it only after the program's
// go-ahead ("write"); the end of its input instead means: leave it. Then it
// answers with two fields: its answer code (below) and the text the
// nine-argument form would write on standard output. So a row is in doubt
// only from the go-ahead to the answer. Pure functions, any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace runner {

// The tool's word that it holds a row and has not touched the ERP for it.
inline constexpr std::string_view kReadWord = "read";
// The program's go-ahead to write that row.
inline constexpr std::string_view kWriteWord = "write";
// Instead of the go-ahead: open the ERP's shipping-data importer with the
// connection settings and close it again, adding neither that row nor any
// other. Answered like a row: written (it opened), refused (a failure before
// the importer, such as the entry object) or the ERP cannot be reached.
inline constexpr std::string_view kOpenWord = "open";

// The answer codes: the first two are the nine-argument form's exit codes;
// that form reports an ERP that cannot be opened as a refusal (1) too.
inline constexpr int kWrittenCode = 0;
inline constexpr int kRefusedCode = 1;
// The ERP's importer could not be opened with the connection settings: the
// row was not written, and the ERP did not refuse it either.
inline constexpr int kUnreachableCode = 2;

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
