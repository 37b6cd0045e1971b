#include "errormail/gathered_errors.h"

#include <algorithm>
#include <utility>

namespace errormail {
namespace {

void NoteKind(std::vector<std::string>& kinds, const std::string& kind) {
  if (!kind.empty() && std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) {
    kinds.push_back(kind);
  }
}

}  // namespace

void GatheredErrors::Add(ReportedError error) {
  NoteKind(kinds, error.kind);
  if (unlisted == 0 && listed.size() < kMaxListedErrors) {
    listed.push_back(std::move(error));
    return;
  }
  if (unlisted == 0) unlisted_at = listed.size();
  ++unlisted;
}

void GatheredErrors::AddListed(ReportedError error) {
  NoteKind(kinds, error.kind);
  listed.push_back(std::move(error));
}

}  // namespace errormail
