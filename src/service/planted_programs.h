#pragma once
// The programs and libraries in the installation's folder that it did not
// write. The service runs lumeport.exe and nssm.exe from that folder and
// the ERP write tool from its .tmp with the system's rights; Windows looks
// for a library beside the program that loads it, and a manifest or a
// ".local" folder beside a program redirects where its libraries come from.
// Anything of that kind put there before the installation (when ordinary
// users may still have written the folder) would run with those rights.

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace service {

// Whether Windows would run or load a file of this name as code, or let it
// decide where a program's libraries come from: .exe, .dll, .com, .scr,
// .cpl, .ocx, .drv, .sys, .efi, .manifest, and any name ending in .local,
// in any letter case.
bool IsProgramFileName(const std::filesystem::path& name);

// Every entry below `folder` (at any depth, in name order) with such a name,
// except what `own` names (the running program and the files and folders
// that the installation writes anew as a whole, compared as files, not as
// spellings: nothing planted there survives it). Folders that
// are links are not entered; `skip` (the watched folder, which others may
// write anyway) and everything in it are left out. An error names a folder
// that cannot be listed: what it holds is unknown.
Result<std::vector<std::filesystem::path>> PlantedPrograms(
    const std::filesystem::path& folder, const std::vector<std::filesystem::path>& own,
    const std::filesystem::path& skip);

// The installation's refusal: names each planted entry and how to remove
// it, for an administrator's console.
std::string PlantedProgramsText(const std::vector<std::filesystem::path>& planted);

}  // namespace service
