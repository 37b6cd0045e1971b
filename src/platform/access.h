#pragma once
// Who may change the installation folder. The service runs as the system's
// own account beside the ERP's password: whoever may write its folder may
// replace the programs it runs (the ERP write tool in .tmp, nssm.exe,
// lumeport.exe) or read config.json. Only Windows protects the folder here;
// on other systems the modes serve, and the check reads them.

#include <filesystem>

#include "base/result.h"

namespace platform {

// Gives `folder` an access list of its own instead of the one inherited from
// its parent: full control for the system account and the administrators,
// inherited by everything below, and no right at all for anyone else. The
// administrators become owner of the folder and of everything in it, so that
// no earlier owner keeps the right to change an access list, and everything
// below keeps only what it inherits: entries of its own (a right given to a
// file planted before) are removed. Links below it are not followed.
// `keep`, the watched folder, when it lies below: it and everything in it
// keep their owners and rights, those it inherited until now included, so
// that the users who drop files there still can. Needs administrator
// rights. Elsewhere: nothing.
Status ProtectFolder(const std::filesystem::path& folder, const std::filesystem::path& keep);

// Whether anyone but the system account, the administrators and the
// system's installer may create, change or delete entries of `folder` (or
// change a file), or change its access list (as its owner, or by a right
// granted to them). Elsewhere: whether it belongs to another account than
// root and this one, or its group or everyone may write it. An error when
// the access list or the file's status cannot be read.
// With `trust_this_account`, the account this program runs as counts among
// the trusted ones too (it could replace the file anyway): for what this
// program is about to run itself.
Result<bool> OthersMayWrite(const std::filesystem::path& folder, bool trust_this_account = false);

}  // namespace platform
