/*
 * Fills the empty fields of a described record from their default texts. Fill lists the fields
 * with GetFieldsFromValue and hands them to SetDefaultValues, which passes those that isEmpty
 * accepts to SetDefaultValue; that picks a function by name, type or kind. In the standard kind
 * table ReadByKind and FillList call each other, so lists can nest. Nested records go through
 * WalkRecord to the shared DefaultFiller, so a custom filler's tables, tag and clock do not reach
 * them.
 */
#include "config/defaults.h"

#include <cstddef>
#include <optional>
#include <utility>

#include "config/date_template.h"
#include "util/duration.h"
#include "util/number_text.h"

namespace config {
namespace {

bool IsSignedKind(Kind k) {
  return k == Kind::kInt8 || k == Kind::kInt16 || k == Kind::kInt32 || k == Kind::kInt64;
}
bool IsUnsignedKind(Kind k) {
  return k == Kind::kUint8 || k == Kind::kUint16 || k == Kind::kUint32 || k == Kind::kUint64;
}
bool IsFloatKind(Kind k) { return k == Kind::kFloat32 || k == Kind::kFloat64; }

// Kinds whose default text is read into the value itself (records are walked
// instead, and other kinds have no reading).
bool HasReading(Kind k) {
  return k == Kind::kBool || IsSignedKind(k) || IsUnsignedKind(k) || IsFloatKind(k) ||
         k == Kind::kString || k == Kind::kList;
}

void WalkRecord(const Value& record) {
  const Filler& filler = DefaultFiller();
  filler.SetDefaultValues(filler.GetFieldsFromValue(record, nullptr));
}

// The part between the brackets of "[...]", or nullopt when the text is not
// one bracketed line.
std::optional<std::string_view> ListBody(std::string_view text) {
  // The length test comes first: for a lone "[" the same character would pass one bracket test as
  // the front and be compared again as the back, and for shorter texts size() - 2 would wrap
  // around.
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  std::string_view body = text.substr(1, text.size() - 2);
  if (body.find('\n') != std::string_view::npos) return std::nullopt;
  return body;
}

// Yields one item more than there are commas, so "a,,b" gives "a", "" and "b", and an empty text
// gives one empty item. The items are views into text, which must outlive them.
std::vector<std::string_view> SplitAtCommas(std::string_view text) {
  std::vector<std::string_view> items;
  std::size_t start = 0;
  for (std::size_t comma; (comma = text.find(',', start)) != std::string_view::npos;
       start = comma + 1) {
    items.push_back(text.substr(start, comma - start));
  }
  items.push_back(text.substr(start));
  return items;
}

void ReadByKind(const FieldData& field, const util::Clock& clock);

void FillList(const FieldData& field, const util::Clock& clock) {
  const Type* elem = field.value.type() != nullptr ? field.value.type()->elem() : nullptr;
  if (elem == nullptr) return;
  Kind elem_kind = elem->kind();
  // Has to come before the HasReading test, since kUint8 has a reading and bytes would otherwise
  // be split at commas.
  if (elem_kind == Kind::kUint8) {
    // Bytes: only a list that was never set takes the text; an empty default
    // leaves it alone, as it leaves every other list.
    if (field.value.IsNull() && !field.tag_value.empty()) field.value.SetBytes(field.tag_value);
    return;
  }
  if (elem_kind == Kind::kRecord) {
    for (std::size_t i = 0; i < field.value.Len(); ++i) WalkRecord(field.value.Index(i));
    return;
  }
  if (!HasReading(elem_kind)) return;  // no element reading: the list stays as it is
  auto body = ListBody(field.tag_value);
  if (!body) return;
  std::vector<std::string_view> items;
  // Without this test "[]" would become a list of one empty item.
  if (!body->empty()) items = SplitAtCommas(*body);
  std::size_t next = 0;
  // Items are matched to elements by call order, so MakeList has to call back once per element,
  // first to last.
  field.value.MakeList(items.size(), [&](const Value& element) {
    FieldData item{Field{}, element, std::string(items[next++]), nullptr};
    ReadByKind(item, clock);
  });
}

// The standard reading of each kind; list elements are read through this
// alone, whatever the tables by name and type hold.
void ReadByKind(const FieldData& field, const util::Clock& clock) {
  Kind kind = field.value.kind();
  if (kind == Kind::kBool) {
    field.value.SetBool(util::ReadBool(field.tag_value));
  } else if (IsSignedKind(kind)) {
    field.value.SetInt(util::ReadInt(field.tag_value));
  } else if (IsUnsignedKind(kind)) {
    field.value.SetUint(util::ReadUint(field.tag_value));
  } else if (IsFloatKind(kind)) {
    field.value.SetFloat(util::ReadFloat(field.tag_value));
  } else if (kind == Kind::kString) {
    field.value.SetString(parseDateTimeString(field.tag_value, clock));
  } else if (kind == Kind::kList) {
    FillList(field, clock);
  }
}

// GetTypeHash looks through pointers, so this also gets called for pointers to durations, whose
// kind is not kInt64.
void ReadDuration(const FieldData& field) {
  if (field.value.kind() != Kind::kInt64) return;  // a pointer to a duration stays as it is
  auto duration = util::ParseDuration(field.tag_value);
  field.value.SetInt(duration.ok() ? duration->count() : 0);
}

const Type* DeclaredType(const FieldData& field) {
  return field.field.type != nullptr ? field.field.type : field.value.type();
}

}  // namespace

// Pointer and target share one hash, so a function in func_by_type must check the kind of the
// value it gets. A type with neither package nor name gives ".".
TypeHash GetTypeHash(const Type& type) {
  const Type* t = &type;
  while (t->kind() == Kind::kPointer && t->elem() != nullptr) t = t->elem();
  TypeHash hash(t->package());
  hash += '.';
  hash += t->name();
  return hash;
}

void Filler::Fill(const Value& record) const {
  SetDefaultValues(GetFieldsFromValue(record, nullptr));
}

// A value that is not a record gives no fields. parent is stored as a bare pointer, so it must
// outlive the use of the result.
std::vector<FieldData> Filler::GetFieldsFromValue(const Value& record,
                                                  const FieldData* parent) const {
  std::vector<FieldData> fields;
  if (record.kind() != Kind::kRecord) return fields;
  FieldList list;
  record.Describe(list);
  fields.reserve(list.entries().size());
  for (const auto& entry : list.entries()) {
    std::string tag_value(entry.field.tags.Get(tag));
    fields.push_back(FieldData{entry.field, entry.value, std::move(tag_value), parent});
  }
  return fields;
}

void Filler::SetDefaultValues(const std::vector<FieldData>& fields) const {
  for (const FieldData& field : fields) {
    if (isEmpty(field)) SetDefaultValue(field);
  }
}

// A false, zero or empty text set on purpose cannot be told from an unset one and takes the
// default too.
bool Filler::isEmpty(const FieldData& field) const {
  const Value& v = field.value;
  Kind kind = v.kind();
  if (kind == Kind::kBool) return !v.Bool();
  if (IsSignedKind(kind)) return v.Int() == 0;
  if (IsUnsignedKind(kind)) return v.Uint() == 0;
  if (IsFloatKind(kind)) return v.Float() == 0.0;  // -0 is zero; NaN is not
  if (kind == Kind::kString) return v.String().empty();
  if (kind == Kind::kList) {
    const Type* elem = v.type()->elem();
    // Such a list counts as empty even with elements in it, or FillList would never get to walk
    // them.
    if (elem != nullptr && elem->kind() == Kind::kRecord) return true;
    return v.Len() == 0;
  }
  // As a result, a function found by name or type runs for such a field on every fill, even over
  // an existing value.
  return true;  // records, and kinds without a reading
}

void Filler::SetDefaultValue(const FieldData& field) const {
  // An empty function counts as no entry, since calling it would throw, and the search moves on to
  // the next table.
  if (auto it = func_by_name.find(field.field.name); it != func_by_name.end() && it->second) {
    it->second(field);
    return;
  }
  const Type* type = DeclaredType(field);
  if (type == nullptr) return;
  if (auto it = func_by_type.find(GetTypeHash(*type)); it != func_by_type.end() && it->second) {
    it->second(field);
    return;
  }
  if (auto it = func_by_kind.find(type->kind()); it != func_by_kind.end() && it->second) {
    it->second(field);
  }
}

Filler newDefaultFiller(util::Clock clock) {
  Filler filler;
  filler.tag = "default";
  auto read = [clock = std::move(clock)](const FieldData& field) { ReadByKind(field, clock); };
  for (Kind kind : {Kind::kBool, Kind::kInt8, Kind::kInt16, Kind::kInt32, Kind::kInt64,
                    Kind::kUint8, Kind::kUint16, Kind::kUint32, Kind::kUint64, Kind::kFloat32,
                    Kind::kFloat64, Kind::kString, Kind::kList}) {
    filler.func_by_kind[kind] = read;
  }
  filler.func_by_kind[Kind::kRecord] = [](const FieldData& field) { WalkRecord(field.value); };
  // A duration's kind is kInt64; without this entry "1h30m" would be read as an integer and give
  // 0.
  filler.func_by_type[GetTypeHash(TypeOf<util::Duration>())] = ReadDuration;
  return filler;
}

const Filler& DefaultFiller() {
  // Initialized once, even with several threads calling. The record function calls back here only
  // while filling, not during this initialization.
  static const Filler filler = newDefaultFiller();
  return filler;
}

}  // namespace config
