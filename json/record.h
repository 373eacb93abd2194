// Decoding a JSON object into a record through a table of the record's members.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/error.h"

namespace json {

// What a member accepts, besides null.
enum class FieldKind : uint8_t {
  kText,           // a string
  kBool,           // true or false
  kInt64,          // a number without fraction or exponent, in the signed 64-bit range
  kDuration,       // as kInt64, a count of nanoseconds
  kTextMap,        // an object whose member values are strings (null stored as empty text)
  kIgnoredObject,  // an object, whose members are passed over; null makes it absent
  kOnlyNull,       // nothing but null, which resets it
};

// One member of one record: its name in the record, what it holds and where it is.
struct Field {
  std::string_view name;
  FieldKind kind;
  void* target;  // the member, of the type that the kind names
  // For kIgnoredObject and kOnlyNull: makes the member present (object) or absent (null).
  void (*setPresent)(void* target, bool present) = nullptr;
};

using TextMap = std::map<std::string, std::string>;

inline Field Text(std::string_view name, std::string& target) { return {name, FieldKind::kText, &target}; }
inline Field Bool(std::string_view name, bool& target) { return {name, FieldKind::kBool, &target}; }
inline Field Int64(std::string_view name, int64_t& target) { return {name, FieldKind::kInt64, &target}; }
inline Field Duration(std::string_view name, std::chrono::nanoseconds& target) {
  return {name, FieldKind::kDuration, &target};
}
inline Field Map(std::string_view name, TextMap& target) { return {name, FieldKind::kTextMap, &target}; }

// An object makes the member present (an existing value is kept); null makes it absent.
template <typename T>
Field IgnoredObject(std::string_view name, std::optional<T>& target) {
  return {name, FieldKind::kIgnoredObject, &target, [](void* member, bool present) {
            auto& value = *static_cast<std::optional<T>*>(member);
            if (!present) {
              value.reset();
            } else if (!value) {
              value.emplace();
            }
          }};
}

// Only null is accepted; it resets the member to its empty value.
template <typename T>
Field OnlyNull(std::string_view name, T& target) {
  return {name, FieldKind::kOnlyNull, &target, [](void* member, bool) { *static_cast<T*>(member) = T{}; }};
}

// Checks the syntax of the whole text, then decodes it into the members of one record.
// The top level must be an object or null (null leaves every member as it is). A key selects
// the member named exactly so, else the one whose name equals it under simple case folding;
// keys that select none are passed over with their values. A value of the wrong kind does not
// stop decoding; the first such mismatch in document order is returned at the end. A syntax
// error anywhere is returned instead, and then nothing has been stored.
// `recordName` names the record in mismatch messages.
std::optional<Error> DecodeRecord(std::string_view text, std::string_view recordName,
                                  std::span<const Field> fields);

}  // namespace json
