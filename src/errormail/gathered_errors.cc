/*
 * Fills the list of one mail; once an error has been counted, Add lists no more, so `unlisted_at`
 * keeps marking where the gap began.
 */
#include "errormail/gathered_errors.h"

#include <utility>

namespace errormail {

void GatheredErrors::Add(ReportedError error) {
  if (unlisted == 0 && listed.size() < kMaxListedErrors) {
    listed.push_back(std::move(error));
    return;
  }
  if (unlisted == 0) unlisted_at = listed.size();
  ++unlisted;
}

void GatheredErrors::AddListed(ReportedError error) { listed.push_back(std::move(error)); }

}  // namespace errormail
