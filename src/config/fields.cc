/*
 * Turns a kind into its printable name, which built-in types also report as their own, and stores
 * and searches the tags of a field.
 */
#include "config/fields.h"

namespace config {

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kInvalid:
      return "invalid";
    case Kind::kBool:
      return "bool";
    case Kind::kInt8:
      return "int8";
    case Kind::kInt16:
      return "int16";
    case Kind::kInt32:
      return "int32";
    case Kind::kInt64:
      return "int64";
    case Kind::kUint8:
      return "uint8";
    case Kind::kUint16:
      return "uint16";
    case Kind::kUint32:
      return "uint32";
    case Kind::kUint64:
      return "uint64";
    case Kind::kFloat32:
      return "float32";
    case Kind::kFloat64:
      return "float64";
    case Kind::kComplex64:
      return "complex64";
    case Kind::kComplex128:
      return "complex128";
    case Kind::kString:
      return "string";
    case Kind::kRecord:
      return "record";
    case Kind::kList:
      return "list";
    case Kind::kArray:
      return "array";
    case Kind::kMap:
      return "map";
    case Kind::kPointer:
      return "pointer";
  }
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // about a kind missing above.
  return "invalid";
}

Tags::Tags(std::initializer_list<std::pair<std::string_view, std::string_view>> tags) {
  tags_.reserve(tags.size());
  // Copies both texts, so the caller's views need not outlive this call; duplicate keys are all
  // kept, in order.
  for (const auto& [key, value] : tags) tags_.emplace_back(std::string(key), std::string(value));
}

std::optional<std::string_view> Tags::Lookup(std::string_view key) const {
  for (const auto& [k, v] : tags_) {
    // The first match wins: {"json", "a"}, {"json", "b"} gives "a". The view points into tags_, so
    // it must not outlive this object.
    if (k == key) return std::string_view(v);
  }
  return std::nullopt;
}

}  // namespace config
