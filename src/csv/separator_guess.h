#pragma once
// Which separator a file seems to use when its header row, read with the
// configured one, is not the header the reader of the file expects: the
// likeliest mistake is a file written with another separator, and the header
// error should say so rather than send the operator to mend a header that is
// right. Pure functions; safe on any thread.

#include <functional>
#include <optional>
#include <string>

#include "csv/csv_reader.h"

namespace csv {

// The separators tried, in this order: semicolon, comma, tab, bar.
inline constexpr char kLikelySeparators[] = {';', ',', '\t', '|'};

// Whether a header row, read with some separator, is the one expected (for an
// import file: it has the key columns).
using HeaderFits = std::function<bool(const CsvRecord& header)>;

// The first of kLikelySeparators other than `configured` with which the
// header row (as read with `configured`) fits; nullopt when none does.
std::optional<char> SeparatorInUse(const CsvRecord& header, char configured,
                                   const HeaderFits& fits);

// What the header error adds when SeparatorInUse finds one, such as "; the
// file seems to use ',' as separator; the setting is ';'"; empty otherwise.
std::string SeparatorHint(const CsvRecord& header, char configured, const HeaderFits& fits);

}  // namespace csv
