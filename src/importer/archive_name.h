#pragma once
// The name under which a processed file is kept in the archive (or set aside
// in "failed"): the time of the move, a hyphen and the file's own name. Pure
// functions; safe on any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace importer {

// The longest file name the file systems take: 255 bytes on Linux; on
// Windows 255 UTF-16 units, never more than the name's UTF-8 bytes.
constexpr std::size_t kMaxFileNameBytes = 255;

// "<prefix>-<name>". When that would be longer than `max_bytes`, the name's
// stem is cut (never inside a UTF-8 sequence) and its extension kept, so that
// a file with a name near the limit can still be moved: a file that cannot
// be archived would be imported again by every later pass.
std::string StampedName(std::string_view prefix, std::string_view name,
                        std::size_t max_bytes = kMaxFileNameBytes);

// `name` without the stamps of files of refused rows at its start
// ("2027-01-02T235611.refused-", also with a number: "…T235611-2.refused-"):
// the refused rows of a file of refused rows moved back for a retry are
// named from the file's own name, not stamped once more per retry.
std::string_view WithoutRefusedStamps(std::string_view name);

}  // namespace importer
