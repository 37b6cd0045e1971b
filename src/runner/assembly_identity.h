#pragma once
// The identity a .NET program declares in its metadata: name, culture and
// public key (the version aside). Earlier builds of the ERP write tool share
// it with the one this program carries, whatever their bytes; a program of
// anyone else has its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace runner {

struct AssemblyIdentity {
  std::string name;
  std::string culture;
  std::string public_key;  // the bytes as stored; empty for an unsigned assembly
  std::uint16_t version[4] = {0, 0, 0, 0};

  // The same assembly in another version.
  bool SameAs(const AssemblyIdentity& other) const {
    return name == other.name && culture == other.culture && public_key == other.public_key;
  }
};

// The identity in `program`, the bytes of a PE file; nullopt for anything
// that is not a .NET assembly (a script, a native program, a cut-off file).
std::optional<AssemblyIdentity> ReadAssemblyIdentity(std::string_view program);

}  // namespace runner
