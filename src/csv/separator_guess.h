#pragma once
// Which separator an import file seems to use when its header row, read with
// the configured one, lacks the key columns: the likeliest mistake is a file
// written with another separator, and the header error should say so rather
// than send the operator to mend a header that is right. Pure functions; safe
// on any thread.

#include <optional>
#include <string>

#include "csv/csv_reader.h"

namespace csv {

// The separators tried, in this order: semicolon, comma, tab, bar.
inline constexpr char kLikelySeparators[] = {';', ',', '\t', '|'};

// The first of kLikelySeparators other than `configured` with which the
// header row (as read with `configured`) has the columns "Order" and
// "Tracking"; nullopt when none has.
std::optional<char> SeparatorInUse(const CsvRecord& header, char configured);

// What the header error adds when SeparatorInUse finds one, such as "; the
// file seems to use ',' as separator; the setting is ';'"; empty otherwise.
std::string SeparatorHint(const CsvRecord& header, char configured);

}  // namespace csv
