#pragma once
// The shipping date spellings the ERP write tool accepts (ShippingDate.cs in
// erpwritetool/), for a look at an import file before it is imported: a row
// whose date the tool will refuse is named then, not after the import. Pure
// functions; safe on any thread.

#include <optional>
#include <string>
#include <string_view>

namespace check {

// The spellings as the manual and the tool's refusal name them.
inline constexpr std::string_view kAcceptedSpellings =
    "TT.MM.JJJJ, T.M.JJJJ or JJJJ-MM-TT, optionally followed by a time H:mm or H:mm:ss";

// Whether the tool reads `text` as a date: d.M.yyyy or yyyy-MM-dd, each
// with an optional time H:mm or H:mm:ss after one blank (yyyy-MM-dd also
// H:mm:ss after a "T"), blanks around the whole allowed, and a day that the
// calendar has.
bool ToolReadsDate(std::string_view text);

// The row's error the tool gives for a date it does not read, as it writes
// it; nullopt for a date it reads.
std::optional<std::string> DateRefusal(std::string_view text);

}  // namespace check
