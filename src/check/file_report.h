#pragma once
// How `check FILE…` shows what it read: a table for a person at a console,
// one line per row for a pipe, one JSON object for a program. Values from
// the files are quoted where they hold control characters, so that a line
// break in a field cannot start a line of its own. Pure functions.

#include <string>
#include <vector>

#include "check/file_check.h"

namespace check {

// Per file a heading line, its rows as a table with a row's refusal below
// the table, or the import's error.
std::string TableText(const std::vector<CheckedFile>& files);

// One line per file ("<file>: 3 rows" or "<file>: error: <text>"), per
// note ("<file>: note: <text>") and per row ("<file>: row 1: order "…",
// shipping date "…", tracking code "…", shipping information "…"",
// followed by "; refused by the ERP write tool: <text>" where it is).
std::string LinesText(const std::vector<CheckedFile>& files);

// {"files": [{"file", "imported", "error", "notes", "rows": [{"row",
// "order", "shipping_date", "tracking_code", "shipping_information",
// "refusal"}]}]} on one line; "imported" says whether a pass would import
// every row; "error" and "refusal" are null where there is none.
std::string JsonText(const std::vector<CheckedFile>& files);

}  // namespace check
