/*
 * Finds the first Assembly row in the metadata of a .NET program held in memory and copies its
 * version, public key, name and culture. ReadAssemblyIdentity follows a chain of offsets: PE
 * headers, CLI header, metadata root, stream headers, table stream. The tables lie back to back
 * with no stored offsets, so the position of Assembly is the summed size of the tables before it,
 * worked out from Schemas, CodedIndex, the row counts and the heap flags. Two Bytes readers, one
 * for the file and one for the table stream, remember any failed read, so ok() has to be checked
 * before values are relied on.
 */
#include "runner/assembly_identity.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

namespace runner {
namespace {

// Reads little-endian numbers from a byte range; any read past its end
// makes the whole reader fail, so a cut-off file is never misread.
class Bytes {
 public:
  explicit Bytes(std::string_view data) : data_(data) {}

  std::uint32_t U(std::size_t offset, int width) {
    // The offset is compared first, so that the subtraction cannot wrap below zero. A failed read
    // returns 0 and leaves ok_ false for good, which lets callers do several reads and check once.
    if (offset > data_.size() || data_.size() - offset < static_cast<std::size_t>(width)) {
      ok_ = false;
      return 0;
    }
    std::uint32_t value = 0;
    // Goes from the last byte to the first, so the bytes 4D 5A give 0x5A4D.
    for (int i = width - 1; i >= 0; --i) {
      value = (value << 8) | static_cast<unsigned char>(data_[offset + i]);
    }
    return value;
  }
  std::uint64_t U64(std::size_t offset) {
    return U(offset, 4) | (static_cast<std::uint64_t>(U(offset + 4, 4)) << 32);
  }
  std::string_view Sub(std::size_t offset, std::size_t size) {
    if (offset > data_.size() || data_.size() - offset < size) {
      ok_ = false;
      return {};
    }
    return data_.substr(offset, size);
  }
  bool ok() const { return ok_; }

 private:
  std::string_view data_;
  bool ok_ = true;
};

// Table numbers of the metadata tables read here.
enum Table : int {
  kModule = 0x00,
  kTypeRef = 0x01,
  kTypeDef = 0x02,
  kField = 0x04,
  kMethodDef = 0x06,
  kParam = 0x08,
  kInterfaceImpl = 0x09,
  kMemberRef = 0x0A,
  kDeclSecurity = 0x0E,
  kStandAloneSig = 0x11,
  kEvent = 0x14,
  kProperty = 0x17,
  kModuleRef = 0x1A,
  kTypeSpec = 0x1B,
  kAssembly = 0x20,
  kAssemblyRef = 0x23,
  kFile = 0x26,
  kExportedType = 0x27,
  kManifestResource = 0x28,
  kGenericParam = 0x2A,
  kMethodSpec = 0x2B,
  kGenericParamConstraint = 0x2C,
};

// Column kinds of the tables before Assembly.
enum Column : int {
  kU16 = -1,
  kU32 = -2,
  kString = -3,
  kGuid = -4,
  kBlob = -5,
  // The names below count up from -20, so kResolutionScope is -10. Their order must match the
  // array in CodedIndex, which is indexed by the distance from this value.
  kTypeDefOrRef = -20,
  kHasConstant,
  kHasCustomAttribute,
  kHasFieldMarshal,
  kHasDeclSecurity,
  kMemberRefParent,
  kHasSemantics,
  kMethodDefOrRef,
  kMemberForwarded,
  kCustomAttributeType,
  kResolutionScope,
  // Coded indexes end below -1; non-negative: an index into that table.
};

// A coded index keeps a tag in its low `bits` bits that picks one of `tables`, and the row number
// above it. Only the column's width is computed here, so the order within `tables` has no effect.
struct Coded {
  int bits;
  std::vector<int> tables;
};

// `column` must lie between kTypeDefOrRef and kResolutionScope; there is no range check.
const Coded& CodedIndex(int column) {
  static const std::array<Coded, 11> coded = {{
      {2, {kTypeDef, kTypeRef, kTypeSpec}},
      {2, {kField, kParam, kProperty}},
      {5, {kMethodDef,        kField,        kTypeRef,
           kTypeDef,          kParam,        kInterfaceImpl,
           kMemberRef,        kModule,       kDeclSecurity,
           kProperty,         kEvent,        kStandAloneSig,
           kModuleRef,        kTypeSpec,     kAssembly,
           kAssemblyRef,      kFile,         kExportedType,
           kManifestResource, kGenericParam, kGenericParamConstraint,
           kMethodSpec}},
      {1, {kField, kParam}},
      {2, {kTypeDef, kMethodDef, kAssembly}},
      {3, {kTypeDef, kTypeRef, kModuleRef, kMethodDef, kTypeSpec}},
      {1, {kEvent, kProperty}},
      {1, {kMethodDef, kMemberRef}},
      {1, {kField, kMethodDef}},
      {3, {kMethodDef, kMemberRef}},
      {2, {kModule, kModuleRef, kAssemblyRef, kTypeRef}},
  }};
  return coded[static_cast<std::size_t>(column - kTypeDefOrRef)];
}

// The columns of tables 0x00 to 0x1F, as ECMA-335 lays them out.
const std::array<std::vector<int>, kAssembly>& Schemas() {
  // The position in the array is the table number, so no entry can be left out, not even for a
  // table that is rarely present. A wrong column would shift the computed start of Assembly
  // whenever that table has rows.
  static const std::array<std::vector<int>, kAssembly> schemas = {{
      {kU16, kString, kGuid, kGuid, kGuid},                         // Module
      {kResolutionScope, kString, kString},                         // TypeRef
      {kU32, kString, kString, kTypeDefOrRef, kField, kMethodDef},  // TypeDef
      {kField},                                                     // FieldPtr
      {kU16, kString, kBlob},                                       // Field
      {kMethodDef},                                                 // MethodPtr
      {kU32, kU16, kU16, kString, kBlob, kParam},                   // MethodDef
      {kParam},                                                     // ParamPtr
      {kU16, kU16, kString},                                        // Param
      {kTypeDef, kTypeDefOrRef},                                    // InterfaceImpl
      {kMemberRefParent, kString, kBlob},                           // MemberRef
      {kU16, kHasConstant, kBlob},                                  // Constant
      {kHasCustomAttribute, kCustomAttributeType, kBlob},           // CustomAttribute
      {kHasFieldMarshal, kBlob},                                    // FieldMarshal
      {kU16, kHasDeclSecurity, kBlob},                              // DeclSecurity
      {kU16, kU32, kTypeDef},                                       // ClassLayout
      {kU32, kField},                                               // FieldLayout
      {kBlob},                                                      // StandAloneSig
      {kTypeDef, kEvent},                                           // EventMap
      {kEvent},                                                     // EventPtr
      {kU16, kString, kTypeDefOrRef},                               // Event
      {kTypeDef, kProperty},                                        // PropertyMap
      {kProperty},                                                  // PropertyPtr
      {kU16, kString, kBlob},                                       // Property
      {kU16, kMethodDef, kHasSemantics},                            // MethodSemantics
      {kTypeDef, kMethodDefOrRef, kMethodDefOrRef},                 // MethodImpl
      {kString},                                                    // ModuleRef
      {kBlob},                                                      // TypeSpec
      {kU16, kMemberForwarded, kString, kModuleRef},                // ImplMap
      {kU32, kField},                                               // FieldRVA
      {kU32, kU32},                                                 // EncLog
      {kU32},                                                       // EncMap
  }};
  return schemas;
}

struct Heaps {
  std::string_view strings, blobs;
};

std::string HeapString(std::string_view strings, std::uint32_t index) {
  if (index >= strings.size()) return {};
  std::string_view rest = strings.substr(index);
  // Without a terminating zero, find gives npos and the rest of the heap is taken.
  return std::string(rest.substr(0, rest.find('\0')));
}

std::string HeapBlob(std::string_view blobs, std::uint32_t index) {
  if (index >= blobs.size()) return {};
  const auto first = static_cast<unsigned char>(blobs[index]);
  std::size_t length = 0, header = 1;
  // The blob's length comes first. A clear top bit means one byte holding up to 127; the top bits
  // 10 mean two bytes with 14 bits of length, so 0x80 0xA0 announces 160 bytes.
  if ((first & 0x80) == 0) {
    length = first;
  } else if ((first & 0xC0) == 0x80 && index + 1 < blobs.size()) {
    length = ((first & 0x3F) << 8) | static_cast<unsigned char>(blobs[index + 1]);
    header = 2;
  } else {
    return {};  // longer than any public key
  }
  // The header is known to lie inside the heap here, so the subtraction cannot wrap.
  if (blobs.size() - index - header < length) return {};
  return std::string(blobs.substr(index + header, length));
}

}  // namespace

std::optional<AssemblyIdentity> ReadAssemblyIdentity(std::string_view program) {
  Bytes pe(program);
  if (pe.U(0, 2) != 0x5A4D) return std::nullopt;  // "MZ"
  const std::uint32_t header = pe.U(0x3C, 4);
  if (pe.U(header, 4) != 0x00004550) return std::nullopt;  // "PE\0\0"
  const std::uint32_t sections = pe.U(header + 6, 2);
  const std::uint32_t optional_size = pe.U(header + 20, 2);
  const std::size_t optional = header + 24;
  const std::uint32_t magic = pe.U(optional, 2);
  // The data directories begin 112 bytes into a PE32+ optional header (0x20B) and 96 bytes into a
  // PE32 one. The four bytes just before them hold the number of entries.
  const std::size_t directories = optional + (magic == 0x20B ? 112 : 96);
  if ((magic != 0x10B && magic != 0x20B) || !pe.ok()) return std::nullopt;
  if (pe.U(directories - 4, 4) <= 14) return std::nullopt;  // no CLI header entry
  // Each entry is 8 bytes, address then size, and entry 14 describes the CLI header.
  const std::uint32_t cli_rva = pe.U(directories + 14 * 8, 4);
  if (cli_rva == 0) return std::nullopt;

  const std::size_t section_table = optional + optional_size;
  // Turns an address in the loaded image into a file offset. With a section at address 0x2000
  // whose data starts at 0x200 in the file, 0x2008 becomes 0x208. An address in no section gives
  // nullopt.
  auto offset_of = [&](std::uint32_t rva) -> std::optional<std::size_t> {
    for (std::uint32_t i = 0; i < sections; ++i) {
      const std::size_t s = section_table + i * 40;
      const std::uint32_t virtual_size = pe.U(s + 8, 4), address = pe.U(s + 12, 4);
      const std::uint32_t raw_size = pe.U(s + 16, 4), raw = pe.U(s + 20, 4);
      const std::uint32_t size = virtual_size > raw_size ? virtual_size : raw_size;
      if (rva >= address && rva - address < size) return raw + (rva - address);
    }
    return std::nullopt;
  };
  auto cli = offset_of(cli_rva);
  if (!cli || !pe.ok()) return std::nullopt;
  auto root = offset_of(pe.U(*cli + 8, 4));
  if (!root || pe.U(*root, 4) != 0x424A5342) return std::nullopt;  // "BSJB"
  const std::uint32_t version_length = pe.U(*root + 12, 4);
  // The version string follows 16 fixed bytes; after it come two bytes of flags and the stream
  // count.
  const std::size_t after_version = *root + 16 + version_length;
  const std::uint32_t streams = pe.U(after_version + 2, 2);
  std::string_view tables, strings, blobs;
  std::size_t at = after_version + 4;
  // Testing ok() here ends the loop at the first failed read, whatever count the file claims.
  for (std::uint32_t i = 0; i < streams && pe.ok(); ++i) {
    const std::uint32_t stream_offset = pe.U(at, 4), stream_size = pe.U(at + 4, 4);
    std::string_view name = pe.Sub(at + 8, 32);
    name = name.substr(0, name.find('\0'));
    // Stream offsets count from the metadata root, not from the start of the file.
    const std::string_view stream = pe.Sub(*root + stream_offset, stream_size);
    if (name == "#~" || name == "#-") tables = stream;
    if (name == "#Strings") strings = stream;
    if (name == "#Blob") blobs = stream;
    // The name is stored with its zero and padded to a multiple of four: "#~" takes 4 bytes,
    // "#Blob" 8 and "#Strings" 12.
    at += 8 + ((name.size() + 4) & ~std::size_t{3});
  }
  if (!pe.ok() || tables.empty()) return std::nullopt;

  Bytes meta(tables);
  const std::uint32_t heap_sizes = meta.U(6, 1);
  const std::uint64_t valid = meta.U64(8);
  std::array<std::uint32_t, 64> rows{};
  std::size_t position = 24;
  // Only tables whose bit is set have a row count, so with bits 0 and 2 set the counts are at 24
  // and 28 and the rows start at 32. Tables after Assembly must be walked too, as their counts
  // also come before the first row.
  for (int t = 0; t < 64; ++t) {
    if (valid & (std::uint64_t{1} << t)) {
      rows[t] = meta.U(position, 4);
      position += 4;
    }
  }
  // A module without an assembly manifest has no Assembly row.
  if (!meta.ok() || rows[kAssembly] == 0) return std::nullopt;

  auto column_size = [&](int column) -> std::size_t {
    switch (column) {
      case kU16:
        return 2;
      case kU32:
        return 4;
      case kString:
        return (heap_sizes & 0x01) ? 4 : 2;
      case kGuid:
        return (heap_sizes & 0x02) ? 4 : 2;
      case kBlob:
        return (heap_sizes & 0x04) ? 4 : 2;
      default:
        break;
    }
    // A plain index takes two bytes while the table has fewer than 65536 rows.
    if (column >= 0) return rows[column] < 0x10000 ? 2 : 4;
    const Coded& coded = CodedIndex(column);
    std::uint32_t most = 0;
    for (int t : coded.tables) most = std::max(most, rows[t]);
    // The tag takes its bits from the 16: with 2 tag bits, 14 are left, and a largest table of
    // 16384 rows already makes the column four bytes wide.
    return most < (1u << (16 - coded.bits)) ? 2 : 4;
  };
  for (int t = 0; t < kAssembly; ++t) {
    std::size_t row = 0;
    // With small heaps a Module row is 2 + 2 + 2 + 2 + 2 = 10 bytes. Absent tables have zero rows
    // and add nothing.
    for (int column : Schemas()[t]) row += column_size(column);
    position += row * rows[t];
  }
  // Assembly: hash algorithm, four version numbers, flags, public key,
  // name, culture.
  AssemblyIdentity identity;
  for (int i = 0; i < 4; ++i) {
    // The four numbers are at bytes 4, 6, 8 and 10 of the row, after the hash algorithm.
    identity.version[i] = static_cast<std::uint16_t>(meta.U(position + 4 + 2 * i, 2));
  }
  // The flags fill bytes 12 to 15. From here on the offsets depend on the heap index widths.
  std::size_t column = position + 16;
  const std::size_t blob_width = column_size(kBlob), string_width = column_size(kString);
  const std::uint32_t key = meta.U(column, static_cast<int>(blob_width));
  column += blob_width;
  const std::uint32_t name = meta.U(column, static_cast<int>(string_width));
  column += string_width;
  const std::uint32_t culture = meta.U(column, static_cast<int>(string_width));
  if (!meta.ok()) return std::nullopt;
  identity.public_key = HeapBlob(blobs, key);
  identity.name = HeapString(strings, name);
  identity.culture = HeapString(strings, culture);
  // This also catches a missing "#Strings" stream, which leaves every string empty.
  if (identity.name.empty()) return std::nullopt;
  return identity;
}

}  // namespace runner
