/*
 * Decodes a JSON object into the members that a table of fields describes, each with a name, a
 * kind and an untyped target. The syntax check runs first over the whole text, because the cursor
 * used afterwards does not look for errors. One forward pass then finds the field for each key and
 * stores its value by kind. A mismatch does not stop the pass: the value is skipped, later members
 * are still stored, and the first mismatch is returned at the end. After such an error the targets
 * may therefore be partly filled.
 */
#include "json/record.h"

#include "common/digits.h"
#include "json/cursor.h"
#include "json/syntax.h"
#include "json/unicode.h"

namespace json {
namespace {

// Names the value found in the text, for the first half of a mismatch message.
std::string_view describeKind(ValueKind kind) {
  switch (kind) {
    case ValueKind::kObject:
      return "an object";
    case ValueKind::kArray:
      return "an array";
    case ValueKind::kString:
      return "a string";
    case ValueKind::kNumber:
      return "a number";
    case ValueKind::kBoolean:
      return "a boolean";
    case ValueKind::kNull:
      return "null";
  }
  return "a value";
}

// Names what the member holds, for the second half of the message. A duration is spelled out as
// nanoseconds because text such as "1s" is refused.
std::string_view describeHeld(FieldKind kind) {
  switch (kind) {
    case FieldKind::kText:
      return "text";
    case FieldKind::kBool:
      return "a boolean";
    case FieldKind::kInt64:
      return "an int64";
    case FieldKind::kDuration:
      return "a duration (int64 nanoseconds)";
    case FieldKind::kTextMap:
      return "a map of text to text";
    case FieldKind::kIgnoredObject:
      return "an object";
    case FieldKind::kOnlyNull:
      return "only null";
  }
  return "a value";
}

// Exact name first, then equality under case folding.
const Field* findField(std::span<const Field> fields, std::string_view key) {
  // A full pass for the exact name comes first, so that an exact match late in the table wins over
  // an earlier one that differs only in case. Within a pass the first row wins.
  for (const Field& field : fields) {
    if (field.name == key) return &field;
  }
  for (const Field& field : fields) {
    if (EqualFold(field.name, key)) return &field;
  }
  return nullptr;
}

// Serves a single run, since the cursor only moves forward and the first mismatch is kept. It
// holds views of the text, the name and the fields, which must outlive it.
class RecordDecoder {
 public:
  RecordDecoder(std::string_view text, std::string_view recordName, std::span<const Field> fields)
      : cursor_(text), recordName_(recordName), fields_(fields) {}

  std::optional<Error> run();

 private:
  void decodeMembers();
  void decodeField(const Field& field);
  void decodeText(const Field& field);
  void decodeBool(const Field& field);
  std::optional<int64_t> decodeInteger(const Field& field);
  void decodeMap(const Field& field);
  void decodePresence(const Field& field);

  // Keeps the first mismatch only. `place` is the member, or a description of a part of it;
  // `offset` is where the refused value begins.
  void noteMismatch(std::size_t offset, std::string_view valueDescription, std::string_view place,
                    FieldKind held);
  // Notes a mismatch for the value at the cursor and passes over that value.
  void refuseValue(const Field& field) {
    // The offset, kind and message must be taken before the skip, which moves the cursor past the
    // value.
    noteMismatch(cursor_.offset(), describeKind(cursor_.peekKind()), memberPath(field), field.kind);
    cursor_.skipValue();
  }
  std::string memberPath(const Field& field) const {
    return std::string(recordName_) + "." + std::string(field.name);
  }

  Cursor cursor_;
  std::string_view recordName_;
  std::span<const Field> fields_;
  std::optional<Error> firstMismatch_;
};

// A null in place of the whole record is accepted and leaves every target as it was.
std::optional<Error> RecordDecoder::run() {
  cursor_.skipSpace();
  switch (cursor_.peekKind()) {
    case ValueKind::kNull:
      break;
    case ValueKind::kObject:
      decodeMembers();
      break;
    default:  // the record itself holds an object
      noteMismatch(cursor_.offset(), describeKind(cursor_.peekKind()), recordName_,
                   FieldKind::kIgnoredObject);
  }
  return firstMismatch_;
}

void RecordDecoder::decodeMembers() {
  if (!cursor_.enterObject()) return;
  std::string key;
  do {
    // Members are handled in text order, so a repeated key is decoded again: a later text or
    // number replaces the earlier one, while a map gains entries.
    cursor_.readString(key);
    cursor_.passColon();
    if (const Field* field = findField(fields_, key)) {
      decodeField(*field);
    } else {
      // An unknown key is no error; its value is passed over, however deep.
      cursor_.skipValue();
    }
  } while (cursor_.nextMember());
}

void RecordDecoder::decodeField(const Field& field) {
  // For these kinds null is a value of its own, which empties the map or marks the object absent,
  // so it must reach their decoders.
  bool nullMeansAbsent = field.kind == FieldKind::kTextMap || field.kind == FieldKind::kIgnoredObject ||
                         field.kind == FieldKind::kOnlyNull;
  if (cursor_.peekKind() == ValueKind::kNull && !nullMeansAbsent) {
    cursor_.skipValue();  // null keeps the value the member has
    return;
  }
  switch (field.kind) {
    case FieldKind::kText:
      decodeText(field);
      break;
    case FieldKind::kBool:
      decodeBool(field);
      break;
    case FieldKind::kInt64:
      // The cast relies on the field's kind matching the real type of its target; nothing checks
      // it here. A refused number leaves the target untouched.
      if (auto value = decodeInteger(field)) *static_cast<int64_t*>(field.target) = *value;
      break;
    case FieldKind::kDuration:
      // The number counts nanoseconds, so 1000000000 is one second.
      if (auto value = decodeInteger(field)) {
        *static_cast<std::chrono::nanoseconds*>(field.target) = std::chrono::nanoseconds(*value);
      }
      break;
    case FieldKind::kTextMap:
      decodeMap(field);
      break;
    case FieldKind::kIgnoredObject:
    case FieldKind::kOnlyNull:
      decodePresence(field);
      break;
  }
}

void RecordDecoder::decodeText(const Field& field) {
  if (cursor_.peekKind() != ValueKind::kString) return refuseValue(field);
  // Decodes straight into the member, so that a password is not also left in a temporary string.
  cursor_.readString(*static_cast<std::string*>(field.target));
}

void RecordDecoder::decodeBool(const Field& field) {
  if (cursor_.peekKind() != ValueKind::kBoolean) return refuseValue(field);
  *static_cast<bool*>(field.target) = cursor_.peekIs('t');
  // The first letter has already told true from false, and the syntax check has vouched for the
  // rest of the word.
  cursor_.skipValue();
}

std::optional<int64_t> RecordDecoder::decodeInteger(const Field& field) {
  if (cursor_.peekKind() != ValueKind::kNumber) {
    refuseValue(field);
    return std::nullopt;
  }
  // Taken before reading, which moves the cursor past the number; the error must point at its
  // first byte.
  std::size_t offset = cursor_.offset();
  std::string_view text = cursor_.readNumberText();
  auto value = common::ParseInt64(text);  // none for a fraction, an exponent or too many digits
  if (!value) noteMismatch(offset, "the number " + std::string(text), memberPath(field), field.kind);
  return value;
}

// Adds to the map instead of replacing it: entries already there stay unless the text names their
// key, and an empty object changes nothing. Only null clears it.
void RecordDecoder::decodeMap(const Field& field) {
  auto& target = *static_cast<TextMap*>(field.target);
  ValueKind kind = cursor_.peekKind();
  if (kind == ValueKind::kNull) {
    target.clear();
    cursor_.skipValue();
    return;
  }
  if (kind != ValueKind::kObject) return refuseValue(field);
  if (!cursor_.enterObject()) return;
  std::string key;
  do {
    cursor_.readString(key);  // taken exactly as written
    cursor_.passColon();
    ValueKind valueKind = cursor_.peekKind();
    if (valueKind == ValueKind::kString) {
      cursor_.readString(target[key]);
    } else if (valueKind == ValueKind::kNull) {
      // A null value still creates the key, with empty text, and empties an entry that was there.
      target[key].clear();
      cursor_.skipValue();
    } else {
      // Only this entry is refused: its key is not added, and the entries after it are still read.
      noteMismatch(cursor_.offset(), describeKind(valueKind), "a value of " + memberPath(field),
                   FieldKind::kText);
      cursor_.skipValue();
    }
  } while (cursor_.nextMember());
}

// Records only whether the object is there, through the field's own setPresent, as the target's
// type is not known here.
void RecordDecoder::decodePresence(const Field& field) {
  ValueKind kind = cursor_.peekKind();
  if (kind == ValueKind::kNull) {
    field.setPresent(field.target, false);
    cursor_.skipValue();
  } else if (kind == ValueKind::kObject && field.kind == FieldKind::kIgnoredObject) {
    field.setPresent(field.target, true);
    cursor_.skipValue();  // none of its members can be set from a text
  } else {
    // Reached by anything but null or an object, and also by an object when the field takes only
    // null.
    refuseValue(field);
  }
}

void RecordDecoder::noteMismatch(std::size_t offset, std::string_view valueDescription,
                                 std::string_view place, FieldKind held) {
  // Decoding runs from left to right, so the mismatch kept is the one nearest the start of the
  // text.
  if (firstMismatch_) return;
  // For the key User with the value 5, the message reads "type mismatch: a number cannot be stored
  // in DatabaseConfig.User, which holds text".
  firstMismatch_ = Error{ErrorKind::kTypeMismatch,
                         "type mismatch: " + std::string(valueDescription) + " cannot be stored in " +
                             std::string(place) + ", which holds " + std::string(describeHeld(held)),
                         offset};
}

}  // namespace

std::optional<Error> DecodeRecord(std::string_view text, std::string_view recordName,
                                  std::span<const Field> fields) {
  // A syntax error anywhere, even after the last member, returns before any target is written.
  if (auto error = CheckSyntax(text)) return error;
  return RecordDecoder(text, recordName, fields).run();
}

}  // namespace json
