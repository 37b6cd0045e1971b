#pragma once
// Field descriptions: how a record tells generic code (the declared-defaults
// filler, a settings reader) about its fields, since C++ cannot list them by
// itself. A record lists its fields once, in order, with their tags:
//
//   struct DB {
//     std::string host;
//     std::int64_t kuser = 0;
//     void DescribeFields(config::FieldList& f) {
//       f.Add("Host", host, {{"json", "host"}, {"default", R"(hostname\instanz)"}});
//       f.Add("KUser", kuser, {{"json", "kuser"}, {"default", "1"}});
//     }
//   };
//
// Members a record does not list (private state such as a logger) are
// invisible to generic code. Type and Value then give kind-based access to
// any listed field: Value::Of(record) is the entry point.
//
// Supported field types: bool; signed and unsigned integers of 8 to 64 bits;
// float, double; std::string; util::Duration; records (types with
// DescribeFields); lists std::vector<E> and std::optional<std::vector<E>> (the
// latter can tell a list that was never set from an empty one); and, carried
// along but not interpreted, std::array, std::map, std::unordered_map,
// std::complex, raw pointers, std::unique_ptr and std::shared_ptr. Character
// types, long double and anything else are refused at compile time.

#include <array>
#include <complex>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/duration.h"

namespace config {

// The kind of a field's type, which decides how generic code reads, tests
// and sets it.
enum class Kind {
  kInvalid,
  kBool,
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kUint8,
  kUint16,
  kUint32,
  kUint64,
  kFloat32,
  kFloat64,
  kComplex64,
  kComplex128,
  kString,
  kRecord,
  kList,
  kArray,
  kMap,
  kPointer,
};

// "int64", "string", "record", ... for messages and test traces.
std::string_view KindName(Kind kind);

class FieldList;
class Value;

// A C++ type as generic code sees it; one immutable instance per type, from
// TypeOf<T>(), alive for the whole process and safe to share between threads.
class Type {
 public:
  virtual ~Type() = default;
  virtual Kind kind() const = 0;
  // The declared name: a namespace path and a name, such as "util" and
  // "Duration". Built-in types have no package and their kind's name; lists,
  // maps, pointers and records that declare no name have neither.
  virtual std::string_view package() const { return {}; }
  virtual std::string_view name() const { return {}; }
  // The element type of lists and arrays, the mapped type of maps, the type a
  // pointer points to; nullptr for other kinds and for unsupported elements.
  virtual const Type* elem() const { return nullptr; }
  // Lists only: std::optional<std::vector<E>>, which can be null.
  virtual bool nullable() const { return false; }

 protected:
  // Storage access behind Value; each is a no-op (or gives the zero value)
  // for kinds it does not apply to.
  friend class Value;
  virtual bool GetBool(const void*) const { return false; }
  virtual void SetBool(void*, bool) const {}
  virtual std::int64_t GetInt(const void*) const { return 0; }
  virtual void SetInt(void*, std::int64_t) const {}
  virtual std::uint64_t GetUint(const void*) const { return 0; }
  virtual void SetUint(void*, std::uint64_t) const {}
  virtual double GetFloat(const void*) const { return 0; }
  virtual void SetFloat(void*, double) const {}
  virtual std::string_view GetString(const void*) const { return {}; }
  virtual void SetString(void*, std::string) const {}
  virtual std::size_t Len(const void*) const { return 0; }
  virtual bool IsNull(const void*) const { return false; }
  virtual void* Index(void*, std::size_t) const { return nullptr; }
  virtual void SetBytes(void*, std::string_view) const {}
  virtual void MakeList(void*, std::size_t, const std::function<void(const Value&)>&) const {}
  virtual void Describe(void*, FieldList&) const {}
};

template <class T>
const Type& TypeOf();

// A typed reference to storage: a field, a list element or a whole record.
// Like a pointer it does not own what it refers to, and copying it copies the
// reference. Setters cut or round to the storage's width: SetInt(300) on an
// 8-bit field stores 44, SetFloat on a float rounds to the nearest float.
class Value {
 public:
  Value() = default;
  Value(const Type* type, void* address) : type_(type), address_(address) {}
  template <class T>
  static Value Of(T& object) {
    return Value(&TypeOf<T>(), &object);
  }

  bool IsValid() const { return type_ != nullptr && address_ != nullptr; }
  const Type* type() const { return type_; }
  Kind kind() const { return type_ != nullptr ? type_->kind() : Kind::kInvalid; }
  void* address() const { return address_; }
  // The storage as a T, or nullptr when it holds another type.
  template <class T>
  T* As() const {
    return type_ == &TypeOf<T>() ? static_cast<T*>(address_) : nullptr;
  }

  bool Bool() const { return IsValid() && type_->GetBool(address_); }
  void SetBool(bool v) const {
    if (IsValid()) type_->SetBool(address_, v);
  }
  std::int64_t Int() const { return IsValid() ? type_->GetInt(address_) : 0; }
  void SetInt(std::int64_t v) const {
    if (IsValid()) type_->SetInt(address_, v);
  }
  std::uint64_t Uint() const { return IsValid() ? type_->GetUint(address_) : 0; }
  void SetUint(std::uint64_t v) const {
    if (IsValid()) type_->SetUint(address_, v);
  }
  double Float() const { return IsValid() ? type_->GetFloat(address_) : 0; }
  void SetFloat(double v) const {
    if (IsValid()) type_->SetFloat(address_, v);
  }
  std::string_view String() const {
    return IsValid() ? type_->GetString(address_) : std::string_view();
  }
  void SetString(std::string v) const {
    if (IsValid()) type_->SetString(address_, std::move(v));
  }

  // Lists. A plain std::vector is never null: an empty one counts as null.
  std::size_t Len() const { return IsValid() ? type_->Len(address_) : 0; }
  bool IsNull() const { return IsValid() && type_->IsNull(address_); }
  // The element in place; invalid for lists of bool and out of range.
  Value Index(std::size_t i) const;
  // Lists of 8-bit unsigned elements: the list becomes the bytes of `bytes`.
  void SetBytes(std::string_view bytes) const {
    if (IsValid()) type_->SetBytes(address_, bytes);
  }
  // Replaces the list by a fresh, present one of `n` zero elements, each
  // handed to `fill` before it is stored.
  void MakeList(std::size_t n, const std::function<void(const Value&)>& fill) const {
    if (IsValid()) type_->MakeList(address_, n, fill);
  }

  // Records: their fields, as the record lists them.
  void Describe(FieldList& fields) const {
    if (IsValid()) type_->Describe(address_, fields);
  }

 private:
  const Type* type_ = nullptr;
  void* address_ = nullptr;
};

// The tags of a field: key/value texts such as {"json", "host"} or
// {"default", "sa"}.
class Tags {
 public:
  Tags() = default;
  Tags(std::initializer_list<std::pair<std::string_view, std::string_view>> tags);
  // The value under `key`, or nullopt when the field has no such tag.
  std::optional<std::string_view> Lookup(std::string_view key) const;
  // The value under `key`; empty when the field has no such tag.
  std::string_view Get(std::string_view key) const { return Lookup(key).value_or(""); }

 private:
  std::vector<std::pair<std::string, std::string>> tags_;
};

// A field's declaration: its name, declared type and tags.
struct Field {
  std::string name;
  const Type* type = nullptr;
  Tags tags;
};

// The fields a record lists, in order, bound to one record object.
class FieldList {
 public:
  struct Entry {
    Field field;
    Value value;
  };

  template <class T>
  FieldList& Add(std::string_view name, T& member, Tags tags = {}) {
    const Type* type = &TypeOf<T>();
    entries_.push_back({Field{std::string(name), type, std::move(tags)}, Value(type, &member)});
    return *this;
  }

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// A type whose objects list their fields.
template <class T>
concept DescribedRecord = requires(T& record, FieldList& fields) {
  record.DescribeFields(fields);
};

namespace fields_internal {

template <class T>
struct ListTraits : std::false_type {};
template <class E, class A>
struct ListTraits<std::vector<E, A>> : std::true_type {
  using Elem = E;
  static constexpr bool kNullable = false;
};
template <class E, class A>
struct ListTraits<std::optional<std::vector<E, A>>> : std::true_type {
  using Elem = E;
  static constexpr bool kNullable = true;
};

template <class T>
struct ElemTraits : std::false_type {};  // arrays, maps, pointers
template <class E, std::size_t N>
struct ElemTraits<std::array<E, N>> : std::true_type {
  using Elem = E;
  static constexpr Kind kKind = Kind::kArray;
};
template <class K, class V, class C, class A>
struct ElemTraits<std::map<K, V, C, A>> : std::true_type {
  using Elem = V;
  static constexpr Kind kKind = Kind::kMap;
};
template <class K, class V, class H, class E, class A>
struct ElemTraits<std::unordered_map<K, V, H, E, A>> : std::true_type {
  using Elem = V;
  static constexpr Kind kKind = Kind::kMap;
};
template <class P>
struct ElemTraits<P*> : std::true_type {
  using Elem = std::remove_cv_t<P>;
  static constexpr Kind kKind = Kind::kPointer;
};
template <class P, class D>
struct ElemTraits<std::unique_ptr<P, D>> : std::true_type {
  using Elem = std::remove_cv_t<P>;
  static constexpr Kind kKind = Kind::kPointer;
};
template <class P>
struct ElemTraits<std::shared_ptr<P>> : std::true_type {
  using Elem = std::remove_cv_t<P>;
  static constexpr Kind kKind = Kind::kPointer;
};

template <class T>
concept CharType = std::same_as<T, char> || std::same_as<T, wchar_t> || std::same_as<T, char8_t> ||
    std::same_as<T, char16_t> || std::same_as<T, char32_t>;
template <class T>
concept SignedInt = std::signed_integral<T> && !CharType<T>;
template <class T>
concept UnsignedInt = std::unsigned_integral<T> && !CharType<T> && !std::same_as<T, bool>;

// Records may name themselves for GetTypeHash with
//   static constexpr std::string_view kTypePackage = "config", kTypeName = "DB";
template <class T>
concept NamedRecord = requires {
  { T::kTypePackage } -> std::convertible_to<std::string_view>;
  { T::kTypeName } -> std::convertible_to<std::string_view>;
};

template <class T>
constexpr Kind KindOf() {
  if constexpr (std::same_as<T, bool>) {
    return Kind::kBool;
  } else if constexpr (std::same_as<T, util::Duration>) {
    return Kind::kInt64;
  } else if constexpr (SignedInt<T>) {
    return sizeof(T) == 1   ? Kind::kInt8
           : sizeof(T) == 2 ? Kind::kInt16
           : sizeof(T) == 4 ? Kind::kInt32
                            : Kind::kInt64;
  } else if constexpr (UnsignedInt<T>) {
    return sizeof(T) == 1   ? Kind::kUint8
           : sizeof(T) == 2 ? Kind::kUint16
           : sizeof(T) == 4 ? Kind::kUint32
                            : Kind::kUint64;
  } else if constexpr (std::same_as<T, float>) {
    return Kind::kFloat32;
  } else if constexpr (std::same_as<T, double>) {
    return Kind::kFloat64;
  } else if constexpr (std::same_as<T, std::complex<float>>) {
    return Kind::kComplex64;
  } else if constexpr (std::same_as<T, std::complex<double>>) {
    return Kind::kComplex128;
  } else if constexpr (std::same_as<T, std::string>) {
    return Kind::kString;
  } else if constexpr (ListTraits<T>::value) {
    return Kind::kList;
  } else if constexpr (ElemTraits<T>::value) {
    return ElemTraits<T>::kKind;
  } else if constexpr (DescribedRecord<T>) {
    return Kind::kRecord;
  } else {
    return Kind::kInvalid;
  }
}

template <class T>
const Type* TypeIfSupported() {
  if constexpr (KindOf<T>() != Kind::kInvalid) {
    return &TypeOf<T>();
  } else {
    return nullptr;
  }
}

template <class T>
class TypeImpl final : public Type {
 public:
  static constexpr Kind kKind = KindOf<T>();
  static_assert(kKind != Kind::kInvalid,
                "unsupported field type: see config/fields.h for the types a record may list");

  Kind kind() const override { return kKind; }

  std::string_view package() const override {
    if constexpr (std::same_as<T, util::Duration>) {
      return "util";
    } else if constexpr (kKind == Kind::kRecord && NamedRecord<T>) {
      return T::kTypePackage;
    } else {
      return {};
    }
  }

  std::string_view name() const override {
    if constexpr (std::same_as<T, util::Duration>) {
      return "Duration";
    } else if constexpr (kKind == Kind::kRecord) {
      if constexpr (NamedRecord<T>) return T::kTypeName;
      return {};
    } else if constexpr (kKind == Kind::kList || ElemTraits<T>::value) {
      return {};
    } else {
      return KindName(kKind);
    }
  }

  const Type* elem() const override {
    if constexpr (ListTraits<T>::value) {
      return TypeIfSupported<typename ListTraits<T>::Elem>();
    } else if constexpr (ElemTraits<T>::value) {
      return TypeIfSupported<typename ElemTraits<T>::Elem>();
    } else {
      return nullptr;
    }
  }

  bool nullable() const override {
    if constexpr (ListTraits<T>::value) {
      return ListTraits<T>::kNullable;
    } else {
      return false;
    }
  }

 protected:
  static T& Of(void* p) { return *static_cast<T*>(p); }
  static const T& Of(const void* p) { return *static_cast<const T*>(p); }

  bool GetBool(const void* p) const override {
    if constexpr (kKind == Kind::kBool) return Of(p);
    return false;
  }
  void SetBool(void* p, bool v) const override {
    if constexpr (kKind == Kind::kBool) Of(p) = v;
  }

  std::int64_t GetInt(const void* p) const override {
    if constexpr (std::same_as<T, util::Duration>) {
      return Of(p).count();
    } else if constexpr (SignedInt<T>) {
      return Of(p);
    }
    return 0;
  }
  void SetInt(void* p, std::int64_t v) const override {
    if constexpr (std::same_as<T, util::Duration>) {
      Of(p) = util::Duration(v);
    } else if constexpr (SignedInt<T>) {
      Of(p) = static_cast<T>(v);  // keeps the low bits, like any narrowing
    }
  }

  std::uint64_t GetUint(const void* p) const override {
    if constexpr (UnsignedInt<T>) return Of(p);
    return 0;
  }
  void SetUint(void* p, std::uint64_t v) const override {
    if constexpr (UnsignedInt<T>) Of(p) = static_cast<T>(v);
  }

  double GetFloat(const void* p) const override {
    if constexpr (std::floating_point<T>) return Of(p);
    return 0;
  }
  void SetFloat(void* p, double v) const override {
    if constexpr (std::floating_point<T>) Of(p) = static_cast<T>(v);
  }

  std::string_view GetString(const void* p) const override {
    if constexpr (kKind == Kind::kString) return Of(p);
    return {};
  }
  void SetString(void* p, std::string v) const override {
    if constexpr (kKind == Kind::kString) Of(p) = std::move(v);
  }

  std::size_t Len(const void* p) const override {
    if constexpr (ListTraits<T>::value) {
      if constexpr (ListTraits<T>::kNullable) {
        return Of(p).has_value() ? Of(p)->size() : 0;
      } else {
        return Of(p).size();
      }
    }
    return 0;
  }

  bool IsNull(const void* p) const override {
    if constexpr (ListTraits<T>::value) {
      if constexpr (ListTraits<T>::kNullable) {
        return !Of(p).has_value();
      } else {
        return Of(p).empty();
      }
    }
    return false;
  }

  void* Index(void* p, std::size_t i) const override {
    if constexpr (ListTraits<T>::value) {
      using E = typename ListTraits<T>::Elem;
      if constexpr (!std::same_as<E, bool>) {
        if (i >= Len(p)) return nullptr;
        if constexpr (ListTraits<T>::kNullable) {
          return &(*Of(p))[i];
        } else {
          return &Of(p)[i];
        }
      }
    }
    return nullptr;
  }

  void SetBytes(void* p, std::string_view bytes) const override {
    if constexpr (ListTraits<T>::value) {
      using E = typename ListTraits<T>::Elem;
      if constexpr (std::same_as<E, std::uint8_t>) {
        if constexpr (ListTraits<T>::kNullable) {
          Of(p).emplace(bytes.begin(), bytes.end());
        } else {
          Of(p).assign(bytes.begin(), bytes.end());
        }
      }
    }
  }

  void MakeList(void* p, std::size_t n,
                const std::function<void(const Value&)>& fill) const override {
    if constexpr (ListTraits<T>::value) {
      using E = typename ListTraits<T>::Elem;
      if constexpr (KindOf<E>() != Kind::kInvalid && std::is_default_constructible_v<E>) {
        std::vector<E> list;
        list.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
          E element{};
          fill(Value(&TypeOf<E>(), &element));
          list.push_back(std::move(element));
        }
        if constexpr (ListTraits<T>::kNullable) {
          Of(p).emplace(std::move(list));
        } else {
          Of(p) = std::move(list);
        }
      }
    }
  }

  void Describe(void* p, FieldList& fields) const override {
    if constexpr (kKind == Kind::kRecord) Of(p).DescribeFields(fields);
  }
};

}  // namespace fields_internal

template <class T>
const Type& TypeOf() {
  static const fields_internal::TypeImpl<T> type;
  return type;
}

inline Value Value::Index(std::size_t i) const {
  if (!IsValid() || type_->elem() == nullptr) return {};
  void* element = type_->Index(address_, i);
  return element != nullptr ? Value(type_->elem(), element) : Value();
}

}  // namespace config
