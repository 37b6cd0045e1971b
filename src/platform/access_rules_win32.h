#pragma once
// Who counts as trusted for a folder of the program's, and the decision
// whether an owner and an access list leave a folder open to anyone else.
// Shared by the installation's check (access_win32.cc) and the work area
// (private_folder_win32.cc). Included by no file outside src/platform/.

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace platform::win32 {

using Sid = std::vector<BYTE>;

// The accounts that may change the program's folders: they can act as the
// system account anyway. `self`, when set, is the account this program
// runs as.
struct TrustedAccounts {
  Sid system, administrators, installer, self;
  bool Holds(PSID sid) const;
};

// The system account, the administrators and the system's installer, and
// with `with_this_account` the account of this process.
Result<TrustedAccounts> Trusted(bool with_this_account);

// What reaches a folder: its own entries only, or also what every file and
// folder created in it inherits (the work area's lock and journals).
enum class Reach { kFolder, kFolderAndContents };

// Why a folder is open to others: an owner who is not trusted (an owner may
// always change the access list), or an entry that gives someone else a
// right to put, change or delete something in it or to change its access
// list. `account` names them ("DOMAIN\name", or the SID where no name is
// found).
struct Opening {
  enum Kind { kOwner, kRight } kind;
  std::string account;
};

// Nothing when only trusted accounts own and may change the folder; an
// access list that is missing altogether grants everyone everything.
// Entries that deny are not counted: they cannot open anything. Entries
// that allow count in each of their forms: plain, with object types, with a
// condition (callback) and with both; a condition counts as holding.
std::optional<Opening> OpeningFor(PSID owner, PACL acl, const TrustedAccounts& trusted,
                                  Reach reach);

// A text for an error: "belongs to <account>" or "may be changed by
// <account>".
std::string OpeningText(const Opening& opening);

// A security descriptor for a folder of this program alone: the system
// account, the administrators and, where it is not one of them, this account
// have full control, inherited by everything created below; nothing is
// inherited from the folder above, and nobody else has any right. Run by an
// administrator, the administrators own it and this account gets no entry
// of its own: the folder made by an administrator's one-time import is then
// also the service's, which runs as the system account.
struct PrivateDescriptor {
  SECURITY_DESCRIPTOR descriptor;
  std::unique_ptr<ACL, void (*)(ACL*)> acl{nullptr, nullptr};
  Sid owner;
};
Result<std::unique_ptr<PrivateDescriptor>> MakePrivateDescriptor();

// An access list that gives each of `sids` full control, inherited by
// everything below; the caller frees it with LocalFree.
Result<PACL> FullControlAcl(const std::vector<BYTE*>& sids);

}  // namespace platform::win32
