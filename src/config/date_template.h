#pragma once
// Date and time placeholders in declared text defaults: {{date:Y,M,D}} becomes
// today's local date moved by Y years, M months and D days ("2024-03-02");
// {{time:H,M,S}} becomes the local time H hours, M minutes and S seconds from
// now ("13:05:00").

#include <string>
#include <string_view>

#include "util/clock.h"

namespace config {

// Replaces every placeholder "{{name:a,b,c}}" whose name is "date" or "time";
// each of a, b and c is an optional minus sign and zero or more decimal digits
// (an empty number or a lone minus is 0). Placeholders with any other name,
// and all text around them, stay as they are. Months and days that run over
// carry into the following months and years (31 January plus one month is
// 2 or 3 March). A placeholder whose result lies beyond what the clock can
// represent is left as it stands. The clock is read once per call.
std::string parseDateTimeString(std::string_view text, const util::Clock& clock = util::SystemNow);

}  // namespace config
