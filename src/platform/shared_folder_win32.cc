#include "platform/shared_folder.h"

// clang-format off
#include <windows.h>  // before <shlobj.h>, which needs its types
#include <shlobj.h>
// clang-format on

#include <cwctype>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32_common.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The folder normalised, with backslashes and no separator at the end.
std::wstring Spelled(const fs::path& folder) {
  std::wstring text = folder.lexically_normal().wstring();
  for (wchar_t& c : text) {
    if (c == L'/') c = L'\\';
  }
  while (text.size() > 3 && text.back() == L'\\') text.pop_back();
  return text;
}

// The same in lower case, to compare folders by.
std::wstring Key(const fs::path& folder) {
  std::wstring text = Spelled(folder);
  for (wchar_t& c : text) c = static_cast<wchar_t>(::towlower(c));
  return text;
}

bool Within(const std::wstring& key, const std::wstring& outer) {
  return key.size() > outer.size() && key.compare(0, outer.size(), outer) == 0 &&
         key[outer.size()] == L'\\';
}

std::optional<fs::path> KnownFolder(REFKNOWNFOLDERID id) {
  wchar_t* text = nullptr;
  if (FAILED(::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &text))) {
    ::CoTaskMemFree(text);
    return std::nullopt;
  }
  fs::path path(text);
  ::CoTaskMemFree(text);
  return path;
}

// A text value of a registry key; nullopt when there is none. Expandable
// values come expanded.
std::optional<std::wstring> TextValue(HKEY key, const wchar_t* name) {
  DWORD size = 0;
  if (::RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (::RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(::wcsnlen(value.c_str(), value.size()));
  return value;
}

// The names of the subkeys of HKLM\`path` in the given view.
std::vector<std::wstring> Subkeys(const wchar_t* path, REGSAM view, HKEY* opened) {
  std::vector<std::wstring> names;
  *opened = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | view, opened) != ERROR_SUCCESS) {
    return names;
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD length = 256;
    LONG rc = ::RegEnumKeyExW(*opened, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc == ERROR_SUCCESS) names.emplace_back(name, length);
  }
  return names;
}

// A value of each subkey of HKLM\`path` that passes `accept`.
template <class Accept>
std::vector<std::wstring> ValuesBelow(const wchar_t* path, REGSAM view, const wchar_t* value_name,
                                      Accept accept) {
  std::vector<std::wstring> values;
  HKEY parent = nullptr;
  for (const std::wstring& name : Subkeys(path, view, &parent)) {
    HKEY entry = nullptr;
    if (::RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ | view, &entry) != ERROR_SUCCESS) {
      continue;
    }
    if (accept(entry)) {
      if (auto value = TextValue(entry, value_name)) values.push_back(*value);
    }
    ::RegCloseKey(entry);
  }
  if (parent != nullptr) ::RegCloseKey(parent);
  return values;
}

// The ERP's installation folder, looked up as the ERP write tool does: the
// first entry of that name with a location, in the Wow6432Node key first.
std::optional<fs::path> ErpFolder(std::string_view erp_name) {
  const std::wstring wanted = win32::Widen(std::string(erp_name));
  for (const wchar_t* path :
       {L"Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"}) {
    bool found = false;
    std::vector<std::wstring> locations =
        ValuesBelow(path, KEY_WOW64_32KEY, L"InstallLocation", [&](HKEY entry) {
          if (found) return false;
          found = TextValue(entry, L"DisplayName") == wanted;
          return found;
        });
    for (const std::wstring& location : locations) {
      if (location.find_first_not_of(L" \t") != std::wstring::npos) return fs::path(location);
    }
  }
  return std::nullopt;
}

// Every user's profile the system knows of.
std::vector<fs::path> Profiles() {
  std::vector<fs::path> profiles;
  for (const std::wstring& path :
       ValuesBelow(L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", 0,
                   L"ProfileImagePath", [](HKEY) { return true; })) {
    profiles.emplace_back(path);
  }
  return profiles;
}

}  // namespace

SharedFolder FindSharedFolder(const fs::path& folder, std::string_view erp_name) {
  const std::wstring key = Key(folder);
  for (REFKNOWNFOLDERID id : {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86,
                              FOLDERID_ProgramFilesCommon, FOLDERID_ProgramFilesCommonX86}) {
    if (auto known = KnownFolder(id); known && Key(*known) == key) {
      return {SharedFolder::Kind::kProgramFiles, folder};
    }
  }
  if (auto known = KnownFolder(FOLDERID_ProgramData); known && Key(*known) == key) {
    return {SharedFolder::Kind::kProgramData, folder};
  }
  if (auto root = KnownFolder(FOLDERID_UserProfiles)) {
    const std::wstring root_key = Key(*root);
    if (key == root_key) return {SharedFolder::Kind::kProfiles, folder};
    // Each folder there is a profile (the public one and the default one
    // among them), whether the list of profiles names it or not.
    if (Within(key, root_key)) {
      const std::size_t end = key.find(L'\\', root_key.size() + 1);
      return {SharedFolder::Kind::kProfile, fs::path(Spelled(folder).substr(0, end))};
    }
  }
  for (const fs::path& profile : Profiles()) {
    const std::wstring profile_key = Key(profile);
    if (key == profile_key || Within(key, profile_key)) {
      return {SharedFolder::Kind::kProfile, profile};
    }
  }
  if (auto erp = ErpFolder(erp_name)) {
    const std::wstring erp_key = Key(*erp);
    if (key == erp_key || Within(key, erp_key)) return {SharedFolder::Kind::kErp, *erp};
  }
  return {};
}

}  // namespace platform
