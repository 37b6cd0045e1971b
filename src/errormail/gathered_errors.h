#pragma once
// The errors one mail carries: the first ones in full, in the order they were
// reported, and the rest of a flood only counted, so that a mail and the
// errors waiting for it take bounded memory.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/local_time.h"

namespace errormail {

// Texts a mail holds in full; errors beyond them are counted.
inline constexpr std::size_t kMaxListedErrors = 100;

struct ReportedError {
  platform::LocalTime time;  // when it was reported
  std::string text;
  // What happened, for the subject ("file set aside"); empty for an error
  // of no particular kind.
  std::string kind;
};

struct GatheredErrors {
  std::vector<ReportedError> listed;
  // Errors reported after the first `unlisted_at` listed ones that the mail
  // only counts.
  std::size_t unlisted = 0;
  std::size_t unlisted_at = 0;
  // The kinds of all of them, listed or not, each once, in the order they
  // first came.
  std::vector<std::string> kinds;

  // Listed while there is room, counted afterwards.
  void Add(ReportedError error);
  // Listed whatever the room: the error that ends the process must be in
  // its mail.
  void AddListed(ReportedError error);

  bool empty() const { return listed.empty() && unlisted == 0; }
  std::size_t count() const { return listed.size() + unlisted; }
};

}  // namespace errormail
