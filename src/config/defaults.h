#pragma once
// Declared defaults: a record's fields declare default texts under the tag
// "default" (see config/fields.h), and SetDefaults gives every field that is
// still empty the value its default text spells, read by the field's kind:
//
//   Config settings;                // fresh: texts empty, numbers 0, lists empty
//   config::SetDefaults(settings);  // now host is "hostname\instanz", kuser 1, ...
//
// Fields that already hold a value keep it; records are walked field by
// field; a field without a default keeps its zero value and lists stay as
// they are.
//
// How a default text is read, by the field's kind:
//   bool          true for 1, t, T, TRUE, true, True; false otherwise
//   int8..int64   [+-]digits, clamped to the 64-bit range, then cut to the
//                 field's width (300 into an 8-bit field is 44); else 0
//   uint8..uint64 digits only, clamped to the 64-bit maximum, then cut; else 0
//   float, double decimal, hexadecimal with p exponent, inf, infinity, nan;
//                 read as a double, then rounded to float; else 0
//   string        the text with {{date:..}} / {{time:..}} replaced
//                 (config/date_template.h)
//   util::Duration "1h30m", "-1.5h", "300ms", "0" (util/duration.h); else 0
//   list          "[a,b,c]": split at every comma, nothing trimmed, each item
//                 read by the element kind alone; "[]" gives an empty list;
//                 a text not in brackets leaves the list alone. Lists of
//                 bytes instead take the default text's bytes when never set;
//                 lists of records have each element walked.
//   anything else (maps, pointers, arrays, complex numbers) is left alone.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/fields.h"
#include "util/clock.h"

namespace config {

// One field as the filler sees it.
struct FieldData {
  Field field;                        // the declaration: name, declared type, tags
  Value value;                        // the field's storage
  std::string tag_value;              // the declared default text; empty when none
  const FieldData* parent = nullptr;  // the enclosing field's data; walks pass none
};

// Reads a FieldData's default text into its value.
using FillerFunc = std::function<void(const FieldData&)>;

// The declared name of a type, "package.name" ("util.Duration"); for a
// pointer, that of the type it points to.
using TypeHash = std::string;
TypeHash GetTypeHash(const Type& type);

// Fills empty fields with their declared defaults. The function for a field
// is looked up by the field's name, then by the hash of its declared type,
// then by its kind; the first found reads the default, and a field for which
// none is found stays as it is. Immutable once built, so one instance can
// serve every thread.
struct Filler {
  std::map<std::string, FillerFunc, std::less<>> func_by_name;
  std::map<TypeHash, FillerFunc, std::less<>> func_by_type;
  std::map<Kind, FillerFunc> func_by_kind;
  std::string tag;  // the tag under which fields declare their default

  // Applies the defaults to every field of `record` in place.
  template <DescribedRecord T>
  void Fill(T& record) const {
    Fill(Value::Of(record));
  }
  void Fill(const Value& record) const;

  // The fields `record` lists, in order, with their default texts under `tag`.
  std::vector<FieldData> GetFieldsFromValue(const Value& record, const FieldData* parent) const;
  // Sets every empty field of `fields` to its default.
  void SetDefaultValues(const std::vector<FieldData>& fields) const;
  // Whether `field` still counts as unset and so takes its default: false,
  // zero, empty text, empty list; records, lists of records and kinds without
  // a reading (maps, pointers, ...) always count as empty.
  bool isEmpty(const FieldData& field) const;
  // Reads the default into `field` through the first function found.
  void SetDefaultValue(const FieldData& field) const;
};

// A filler with the standard readings for every kind above and the duration
// reading for util::Duration, tag "default". Text templates read `clock`.
// Records nested in a record, and the elements of lists of records, are
// always walked by the process-wide filler.
Filler newDefaultFiller(util::Clock clock = util::SystemNow);

// The process-wide filler, created on first use.
const Filler& DefaultFiller();

// Applies the declared defaults to `record` in place.
template <DescribedRecord T>
void SetDefaults(T& record) {
  DefaultFiller().Fill(record);
}

}  // namespace config
