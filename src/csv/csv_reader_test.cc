/*
 * Checks ReadCsv in three ways. Tables of small inputs state the exact records or the exact error
 * text for one rule of the format each. One large generated file pushes the table's offset storage
 * past its group and 16-bit limits and reads each record back. Random texts are then given both to
 * ReadCsv and to a simple second parser in this file, ReadThePlainWay, and the two must agree on
 * records and on error texts. A change to the format therefore has to be made in that parser as
 * well as in the tables.
 */
#include "csv/csv_reader.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "util/utf8.h"

namespace csv {
namespace {

using Rows = std::vector<CsvRecord>;

struct ReadCase {
  std::string name;
  std::string input;
  char separator;
  Rows rows;               // expected records when `error` is empty
  // Cases that expect records leave this out. An empty text is what marks success, so a case
  // cannot expect an error with an empty message.
  std::string error = {};  // expected error text
};

// GoogleTest finds this by argument lookup and prints the case name in failures instead of a dump
// of the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadCsvTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadCsvTest, GivesRecordsOrExactError) {
  const ReadCase& c = GetParam();
  auto got = ReadCsv(c.input, c.separator);
  // On success the table is compared as a whole with the rows, so a missing or extra record fails
  // too. On an unexpected success the records are printed, which shows how the faulty text was
  // read.
  if (c.error.empty()) {
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value(), c.rows);
  } else {
    ASSERT_FALSE(got.ok()) << "records: " << testing::PrintToString(got.value());
    EXPECT_EQ(got.error(), c.error);
  }
}

// The fixed ends of the two quote errors. The cases below put the line and column before them, and
// ReadThePlainWay builds its messages from the same two strings.
const std::string kBare = "bare \" in non-quoted-field";
const std::string kQuote = "extraneous or missing \" in quoted-field";

// The carriage return cases pin down that one CR is dropped per line end and no more: "c\r\r\n"
// gives the field "c\r", and "a\rb\r\r" at the end of the text gives "a\rb\r". A CR elsewhere in a
// line is data. Inside quotes the line ends are kept, but CR LF shrinks to LF, so "\n\n\r\n" in
// quotes gives three line feeds.
INSTANTIATE_TEST_SUITE_P(
    Records, ReadCsvTest,
    testing::ValuesIn(std::vector<ReadCase>{
        {"HeaderAndRows",
         "Order,Tracking\n1001,TR1\n1002,TR2\n",
         ',',
         {{"Order", "Tracking"}, {"1001", "TR1"}, {"1002", "TR2"}}},
        {"CrLfLineEnds", "a;b\r\n1;2\r\n", ';', {{"a", "b"}, {"1", "2"}}},
        {"NoLastLineEnd", "a,b\n1,2", ',', {{"a", "b"}, {"1", "2"}}},
        {"LoneCrAtEnd", "a,b\n1,2\r", ',', {{"a", "b"}, {"1", "2"}}},
        {"OnlyOneCrDroppedAtEnd", "a\rb\r\r", ',', {{"a\rb\r"}}},
        {"CrInsideLineKept", "a\rb,c\r\r\nd,e\r\n", ',', {{"a\rb", "c\r"}, {"d", "e"}}},
        {"EmptyLinesSkipped", "\n\r\na,b\n\n\r\n1,2\n\n", ',', {{"a", "b"}, {"1", "2"}}},
        {"LoneCrLineAtEndSkipped", "a\n\r", ',', {{"a"}}},
        {"BlankOnlyLineIsOneField", "a\n \n", ',', {{"a"}, {" "}}},
        {"EmptyFields", ",\na,\n,b\n", ',', {{"", ""}, {"a", ""}, {"", "b"}}},
        {"BlanksArePartOfFields", " a , b \n", ',', {{" a ", " b "}}},
        {"TabSeparator", "a\tb\n1\t2\n", '\t', {{"a", "b"}, {"1", "2"}}},
        {"OtherSeparatorIsText", "a,b\n1,2\n", ';', {{"a,b"}, {"1,2"}}},
        {"QuotedSeparator", "\"a;b\";c\n", ';', {{"a;b", "c"}}},
        {"QuotedDoubledQuotes", "\"say \"\"hi\"\"\",\"\"\"\"\n", ',', {{"say \"hi\"", "\""}}},
        {"QuotedEmpty", "\"\",x\n", ',', {{"", "x"}}},
        {"QuotedLineBreaks", "a,\"line1\nline2\",b\n", ',', {{"a", "line1\nline2", "b"}}},
        {"QuotedCrLfBecomesLf", "A,\"Hello\r\nHi\",B\r\n", ',', {{"A", "Hello\nHi", "B"}}},
        {"QuotedEmptyLinesKept", "\"\n\n\r\n\"\n", ',', {{"\n\n\n"}}},
        {"QuotedLoneCrKept", "\"a\rb\"\n", ',', {{"a\rb"}}},
        {"QuotedAtEndWithoutLineEnd", "a,\"b\"", ',', {{"a", "b"}}},
        {"QuotedThenLoneCrAtEnd", "\"field\"\r", ',', {{"field"}}},
        {"QuotedFieldLastOnCrLfLine", "\"foo\"\"bar\"\r\n", ',', {{"foo\"bar"}}},
        {"QuoteInsideIsNotQuoting", "\"a\"\"\",b\n", ',', {{"a\"", "b"}}},
        {"Utf8PassedThrough",
         "Order;Info\n1;Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC\n",
         ';',
         {{"Order", "Info"}, {"1", "Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC"}}},
        {"InvalidBytesPassedThrough",
         "\xEF\xBB\xBFOrder\n\xFC\n",
         ',',
         {{"\xEF\xBB\xBFOrder"}, {"\xFC"}}},
        // A separator byte of 0x80 and above stands for that code point, which
        // the text holds in UTF-8 (U+00A7 is C2 A7); the raw byte is text.
        {"HighSeparatorMatchedAsCodePoint",
         "a\xC2\xA7"
         "b\n\xA7,\xC2\xA7\"x\"\n",
         '\xA7',
         {{"a", "b"}, {"\xA7,", "x"}}},
        // The lead byte of a two-byte separator alone belongs to the field
        // (U+00FC is C3 BC, the separator U+00E4 is C3 A4).
        {"SeparatorLeadByteAloneIsText",
         "Gr\xC3\xBC\xC3\x9F\xC3\xA4x\n\xC3\xBC\xC3\xA4\n",
         '\xE4',
         {{"Gr\xC3\xBC\xC3\x9F", "x"}, {"\xC3\xBC", ""}}},
        // Fields are kept back to back: every field after one that lost its
        // quotes, doubled quotes or CR moves, across long and short fields.
        {"FieldsAfterUnquotingKeepTheirBytes",
         "\"a\"\"b\";cccccccccccccccccccc;\"d\r\ne\";f\r\n1;\"\";3333333333333333;4\r\n",
         ';',
         {{"a\"b", "cccccccccccccccccccc", "d\ne", "f"}, {"1", "", "3333333333333333", "4"}}},
        {"SeparatorAtEndGivesEmptyField",
         "a,\"b\",\n,,\n1,2,",
         ',',
         {{"a", "b", ""}, {"", "", ""}, {"1", "2", ""}}},
    }),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Errors, ReadCsvTest,
    testing::ValuesIn(std::vector<ReadCase>{
        {"EmptyText", "", ',', {}, "empty csv file given"},
        {"OnlyEmptyLines", "\n\r\n\n\r", ',', {}, "empty csv file given"},
        {"FewerFields",
         "Order,Tracking\n1,TR1\n2\n",
         ',',
         {},
         "record on line 3: wrong number of fields"},
        {"MoreFields", "a,b\n1,2,3\n", ',', {}, "record on line 2: wrong number of fields"},
        {"FieldCountLineCountsSkippedLines",
         "a,b\n\n\n1\n",
         ',',
         {},
         "record on line 4: wrong number of fields"},
        {"BlankLineHasOneField", "a,b\n \n", ',', {}, "record on line 2: wrong number of fields"},
        {"FieldCountAtStartOfMultiLineRecord",
         "a,b\n\"x\ny\"\n",
         ',',
         {},
         "record on line 2: wrong number of fields"},
        {"BareQuoteInField", "a,b\"c\n", ',', {}, "parse error on line 1, column 4: " + kBare},
        {"BareQuoteAfterDoubledStart",
         "a\"\"b,c\n",
         ',',
         {},
         "parse error on line 1, column 2: " + kBare},
        {"BlankBeforeQuote",
         "x,y\n1, \"word\"\n",
         ',',
         {},
         "parse error on line 2, column 4: " + kBare},
        {"BareQuoteAtEnd", "\"a word\",b\"", ',', {}, "parse error on line 1, column 11: " + kBare},
        {"BareQuoteFarIntoLongField",
         "abcdefghijklmnopqrstuvwxyz,b\r\n0123456789abcdefghij\"k,c\r\n",
         ',',
         {},
         "parse error on line 2, column 21: " + kBare},
        {"BareQuoteColumnCountsBytes",
         "\xC3\xBC\xC3\xBC,\xC3\xBC\"\n",
         ',',
         {},
         "parse error on line 1, column 8: " + kBare},
        {"BareQuoteAfterMultiLineField",
         "\"a\nb\",c\"d\n",
         ',',
         {},
         "record on line 1; parse error on line 2, column 5: " + kBare},
        {"TextAfterClosingQuote",
         "\"a \"word\",\"b\"\n",
         ',',
         {},
         "parse error on line 1, column 4: " + kQuote},
        {"BlankAfterClosingQuote",
         "a,b\n\"x\" ,y\n",
         ',',
         {},
         "parse error on line 2, column 3: " + kQuote},
        {"QuoteBeforeCrLfOnLastLine",
         "\"foo\"bar\"\r\n",
         ',',
         {},
         "parse error on line 1, column 5: " + kQuote},
        {"QuoteThenCrCrAtEnd",
         "\"field\"\r\r",
         ',',
         {},
         "parse error on line 1, column 7: " + kQuote},
        {"TextAfterQuoteOnLaterLine",
         "a,\"b\nc\"d,e\n",
         ',',
         {},
         "record on line 1; parse error on line 2, column 2: " + kQuote},
        {"OddQuotesOpenAtEnd",
         "\"\"\"\"\"\"\"",
         ',',
         {},
         "parse error on line 1, column 8: " + kQuote},
        {"OpenAtEndOfLine", "\"abc\n", ',', {}, "parse error on line 1, column 6: " + kQuote},
        {"OpenAcrossLinesAtEnd",
         "a,b\n\"d\n\n,e",
         ',',
         {},
         "record on line 2; parse error on line 4, column 3: " + kQuote},
        {"OpenWithLoneCrAtEnd", "\"a\n\r", ',', {}, "parse error on line 1, column 4: " + kQuote},
        {"ParseErrorBeforeFieldCount",
         "a,b\n1\n\"x\n",
         ',',
         {},
         "record on line 2: wrong number of fields"},
        {"SeparatorQuote", "a\"b\n", '"', {}, "csv: invalid field or comment delimiter"},
        {"SeparatorCr", "a,b\n", '\r', {}, "csv: invalid field or comment delimiter"},
        {"SeparatorLf", "a,b\n", '\n', {}, "csv: invalid field or comment delimiter"},
        {"SeparatorZero", "a,b\n", '\0', {}, "csv: invalid field or comment delimiter"},
        {"InvalidSeparatorOnEmptyText", "", '"', {}, "csv: invalid field or comment delimiter"},
    }),
    [](const auto& info) { return info.param.name; });

// Fields are found in the file's own text by offsets: across groups of
// records and blocks of offsets, in records too long for short offsets (by
// their fields or by the empty lines after them), and after quoted fields
// that shrank by 0 to tens of thousands of bytes.
TEST(ReadCsvLayoutTest, EveryFieldOfABigMixedFileIsFound) {
  std::string text = "Order;Info;Note\r\n";
  Rows want = {{"Order", "Info", "Note"}};
  // Keeps the file text and the expected records in step: `written` is the record as it stands in
  // the file, with its own line end, and `fields` is what must be read from it.
  auto add = [&](std::string written, CsvRecord fields) {
    text += written;
    want.push_back(std::move(fields));
  };
  // The counts sit on both sides of 64, 128 and 8192, where code that works in blocks is likely to
  // go wrong. With 40000 pairs the quotes alone take 80000 bytes as written, more than a 16-bit
  // offset can hold, while the field read from them has 40000.
  for (const std::size_t pairs : {0, 1, 63, 64, 127, 128, 8191, 8192, 40000}) {
    std::string quotes;
    for (std::size_t i = 0; i < pairs; ++i) quotes += "\"\"";
    add("r" + std::to_string(pairs) + ";\"" + quotes + "x\";z\r\n",
        {"r" + std::to_string(pairs), std::string(pairs, '"') + "x", "z"});
    // Here a CR LF shrinks before the doubled quotes do, so both kinds of rewriting happen in one
    // field. The empty fields after it, one bare and one quoted, must still be found as empty.
    add("\"a\r\n" + quotes + "\";;\"\"\n", {"a\n" + std::string(pairs, '"'), "", ""});
  }
  // Both long fields pass 0xFFFF on their own, so the offsets of the fields inside the record are
  // too large for 16 bits, not just the start of the next record.
  add("long;" + std::string(70000, 'l') + ";\"" + std::string(70000, 'q') + "\"\"\"\n",
      {"long", std::string(70000, 'l'), std::string(70000, 'q') + "\""});
  // The first line feed ends the record and the other 69999 are skipped empty lines. The fields
  // are short, yet the next record starts more than 0xFFFF bytes on, so the distance alone makes
  // this a long record. The record added next shows whether that start was found.
  add("before gap;b;c" + std::string(70000, '\n'), {"before gap", "b", "c"});
  add("after gap;\"b\";c\r\n", {"after gap", "b", "c"});
  // Each fifth record has a field that loses three bytes, its two outer quotes and one of the
  // doubled pair. As 5 and the group size of 16 have no common factor, such records fall on each
  // place within a group over the run, so adding up lengths is tried from all of them.
  for (int i = 0; i < 20000; ++i) {
    const std::string n = std::to_string(i);
    if (i % 5 == 0) {
      add(n + ";\"q\"\"" + n + "\";\r\n", {n, "q\"" + n, ""});
    } else {
      add(n + ";i;" + n + "\n", {n, "i", n});
    }
  }
  // Ends the text on a closing quote with no line end, so the last record is closed by the end of
  // the buffer.
  add("last;;\"end\"", {"last", "", "end"});
  auto got = ReadCsv(text, ';');
  ASSERT_TRUE(got.ok()) << got.error();
  // Must stop the test on a mismatch, since the loop below uses the expected count to index the
  // table.
  ASSERT_EQ(got->size(), want.size());
  for (std::size_t r = 0; r < want.size(); ++r) {
    ASSERT_EQ(got->Record(r), want[r]) << "record " << r;
  }
}

// The format read the plain way, a byte and a string at a time, for comparing
// the reader with on many inputs: records, or the error text.
struct ReferenceResult {
  Rows rows;
  // Empty when `rows` holds the records. On an error the rows are left empty, so records read
  // before the fault are not returned.
  std::string error;
};

// Reads one record per turn of the outer loop: skip empty lines, collect fields until a line end,
// then compare the field count with the first record. The input is never changed; each field is
// built in a string of its own. `sep` is the separator in UTF-8, must not be empty, and is not
// checked here for the characters that ReadCsv refuses.
ReferenceResult ReadThePlainWay(std::string_view text, std::string_view sep) {
  const std::size_t n = text.size();
  std::size_t pos = 0, line_start = 0;
  int line = 1;
  // Takes the index of the line feed itself, so for CR LF the callers pass the position after the
  // CR. It is the one place that moves `line` and `line_start` together; columns would be wrong if
  // either moved alone.
  auto next_line = [&](std::size_t lf) {
    pos = lf + 1;
    line_start = pos;
    ++line;
  };
  auto column = [&](std::size_t at) { return at - line_start + 1; };
  // `at` may equal the text size, which gives an empty rest and false, but not exceed it, as
  // substr would throw.
  auto sep_at = [&](std::size_t at) { return text.substr(at).starts_with(sep); };
  // A CR counts as a line end only before a line feed or as the very last byte. After a closing
  // quote, CR CR at the end is therefore an error and not a line end.
  auto line_ends_at = [&](std::size_t at) {
    return at >= n || text[at] == '\n' ||
           (text[at] == '\r' && (at + 1 == n || text[at + 1] == '\n'));
  };
  // Names the record's line only when it differs from the line of the fault, which takes a quoted
  // field with a line break in it.
  auto fail = [&](int record_line, int at_line, std::size_t col, std::string_view what) {
    if (record_line != at_line) {
      return ReferenceResult{{},
                             fmt::format("record on line {}; parse error on line {}, column {}: {}",
                                         record_line, at_line, col, what)};
    }
    return ReferenceResult{
        {}, fmt::format("parse error on line {}, column {}: {}", at_line, col, what)};
  };
  ReferenceResult result;
  for (;;) {
    while (pos < n) {
      if (text[pos] == '\n') {
        next_line(pos);
      } else if (text.substr(pos, 2) == "\r\n") {
        next_line(pos + 1);
      } else if (text[pos] == '\r' && pos + 1 == n) {
        pos = n;
      } else {
        break;
      }
    }
    if (pos >= n) break;
    // Kept before the fields are read, because line breaks inside quoted fields move `line` on.
    const int record_line = line;
    CsvRecord record;
    bool record_done = false;
    // Each turn reads one field and starts with `pos` inside the text: a separator that is the
    // last thing in the text ends the record below instead of starting another turn.
    while (!record_done) {
      std::string field;
      if (text[pos] != '"') {
        // A quote past the field's first byte is a fault even after blanks. CR is taken as
        // ordinary text here, since only the end of the field shows whether it belonged to a line
        // end.
        while (pos < n && !sep_at(pos) && text[pos] != '\n') {
          if (text[pos] == '"') return fail(record_line, line, column(pos), kBare);
          field += text[pos++];
        }
        const bool at_sep = pos < n && sep_at(pos);
        // Drops a single CR, and only when a line feed or the end of the text stopped the field.
        // Before a separator it is data and stays.
        if (!at_sep && !field.empty() && field.back() == '\r') field.pop_back();
        record.push_back(field);
        if (at_sep) {
          pos += sep.size();
          // Text that ends in a separator has one more, empty field: "1,2," gives "1", "2" and "".
          if (pos >= n) {
            record.emplace_back();
            record_done = true;
          }
        } else {
          if (pos < n) {
            next_line(pos);
          } else {
            pos = n;
          }
          record_done = true;
        }
        continue;
      }
      std::size_t piece = ++pos;  // where the text after the last quote pair or line break starts
      for (;;) {
        if (pos >= n) {
          std::size_t end = n;
          // A CR as the last byte does not count towards the column: an open quote followed by ab
          // and CR is reported at column 4, not 5.
          if (end > piece && text[end - 1] == '\r') --end;
          return fail(record_line, line, column(end), kQuote);
        }
        if (text[pos] == '"') {
          // Tested before the closing quote, so a quote can close the field only when no other
          // quote follows it. Seven quotes in a row are an opening one and three pairs, which
          // leaves the field open.
          if (pos + 1 < n && text[pos + 1] == '"') {
            field += '"';
            pos += 2;
            piece = pos;
            continue;
          }
          const std::size_t after = pos + 1;
          if (sep_at(after)) {
            record.push_back(field);
            pos = after + sep.size();
            if (pos >= n) {
              record.emplace_back();
              record_done = true;
            }
          } else if (line_ends_at(after)) {
            record.push_back(field);
            // Steps over the CR to the line feed. For a CR that ends the text this gives the text
            // size, and the reading stops there.
            const std::size_t lf = after < n && text[after] == '\r' ? after + 1 : after;
            if (lf < n) {
              next_line(lf);
            } else {
              pos = n;
            }
            record_done = true;
          } else {
            // The column is that of the quote, not of the text that wrongly follows it.
            return fail(record_line, line, column(pos), kQuote);
          }
          break;
        }
        if (text[pos] == '\n') {
          // The CR was already appended as ordinary text and is taken back. Only one goes, so CR
          // CR LF in the file leaves CR LF in the field.
          if (pos > piece && text[pos - 1] == '\r') field.pop_back();
          field += '\n';
          // Saved before next_line moves on: when nothing but an optional CR follows this break,
          // the open field is reported on the line that the break ends, one column past the line
          // feed.
          const int at_line = line;
          const std::size_t col = column(pos) + 1;
          next_line(pos);
          piece = pos;
          if (pos >= n || (pos + 1 == n && text[pos] == '\r')) {
            return fail(record_line, at_line, col, kQuote);
          }
          continue;
        }
        field += text[pos++];
      }
    }
    // Checked after the whole record has been read, so a quote fault within a record is reported
    // rather than its wrong number of fields.
    if (!result.rows.empty() && record.size() != result.rows[0].size()) {
      return ReferenceResult{{},
                             fmt::format("record on line {}: wrong number of fields", record_line)};
    }
    result.rows.push_back(std::move(record));
  }
  if (result.rows.empty()) result.error = "empty csv file given";
  return result;
}

// Short texts of the characters the format turns on, and some long fields,
// with a one- and a two-byte separator, from a fixed seed.
TEST(ReadCsvCompareTest, AgreesWithThePlainWayOnRandomTexts) {
  // The single quote is listed twice and so drawn twice as often, which makes more quoted fields
  // and quote faults. The lone C2 byte is the start of the two-byte separator without its second
  // byte and must be read as text.
  const std::vector<std::string> pieces = {"a",
                                           "b",
                                           ";",
                                           ",",
                                           "\t",
                                           "\"",
                                           "\"",
                                           "\"\"",
                                           "\r",
                                           "\n",
                                           "\r\n",
                                           " ",
                                           "\xC3\xA4",
                                           "\xC2\xA7",
                                           "\xC2",
                                           std::string(20, 'x'),
                                           std::string(80, '"')};
  const char separators[] = {';', ',', '\t', '\xA7'};
  // The generator gives the same numbers on all platforms, and plain remainders are used because
  // the results of the standard distributions differ between libraries. A failure can thus be
  // repeated anywhere.
  std::mt19937 random(20240305);
  for (int i = 0; i < 30000; ++i) {
    const char separator = separators[random() % std::size(separators)];
    std::string text;
    // Takes 0 to 39 pieces, so the empty text is among the inputs.
    for (std::size_t count = random() % 40; count > 0; --count)
      text += pieces[random() % pieces.size()];
    std::string separator_text;
    // The cast keeps a byte such as A7 from turning into a negative number where char is signed.
    // It becomes U+00A7, written C2 A7, the form the plain parser searches for.
    util::AppendUtf8(separator_text, static_cast<unsigned char>(separator));
    const ReferenceResult want = ReadThePlainWay(text, separator_text);
    auto got = ReadCsv(text, separator);
    // Printed with control characters escaped, so the failing text can be copied into a case of
    // its own.
    const std::string shown = testing::PrintToString(text);
    if (!want.error.empty()) {
      ASSERT_FALSE(got.ok()) << shown;
      ASSERT_EQ(got.error(), want.error) << shown;
    } else {
      ASSERT_TRUE(got.ok()) << shown << ": " << got.error();
      ASSERT_EQ(got.value(), want.rows) << shown;
    }
  }
}

}  // namespace
}  // namespace csv
