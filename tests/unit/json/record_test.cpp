/*
 * Checks how DecodeRecord fills a C++ struct from JSON text through a table of named fields.
 * Sample supplies the table, and the decode helpers run it and hand back the error, its message or
 * the filled Sample. The tests pin down key matching, null and repeated members, string and number
 * conversion, and the wording and offset of errors. They also fix what is left in the struct after
 * a failure: a type mismatch lets the other members through, while a syntax error stores nothing.
 */
#include "json/record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

namespace json {
namespace {

// The table gives the decoder no access to marker, so its value tells whether an existing object
// was kept or replaced by a new one.
struct Zone {
  int marker = 0;
};

// One member of every kind, plus two names that differ only in case.
struct Sample {
  std::string name;
  std::string shout;
  std::string kind;
  bool flag = false;
  int64_t count = 0;
  std::chrono::nanoseconds wait{0};
  TextMap options;
  std::optional<Zone> zone;
  std::shared_ptr<int> hook;

  // The entries write into this object's own members, so the table must not outlive the Sample.
  // Order matters: Name stands before NAME, so a key that matches both only by folding goes to
  // Name. A new member needs an entry here and a larger array size.
  std::array<Field, 9> fields() {
    return {{Text("Name", name), Text("NAME", shout), Text("Kind", kind), Bool("Flag", flag),
             Int64("Count", count), Duration("Wait", wait), Map("Options", options),
             IgnoredObject("Zone", zone), OnlyNull("Hook", hook)}};
  }
};

// Decodes into `sample`; the reader's error, if any.
std::optional<Error> decodeError(Sample& sample, std::string_view text) {
  // The name "Sample" becomes the prefix in mismatch messages, as in "Sample.Count".
  auto fields = sample.fields();
  return DecodeRecord(text, "Sample", fields);
}

// Decodes into `sample` and returns the message, empty on success.
std::string decodeInto(Sample& sample, std::string_view text) {
  auto error = decodeError(sample, text);
  return error ? error->message : "";
}

// Uses EXPECT rather than ASSERT because a fatal assertion cannot be used in a function that
// returns a value. After a failure the caller goes on with whatever was decoded.
Sample decodeOk(std::string_view text) {
  Sample sample;
  std::string message = decodeInto(sample, text);
  EXPECT_EQ(message, "") << "input: " << text;
  return sample;
}

// A null inside Options stores the key with empty text, and the content of Zone is skipped however
// it is nested. Wait counts nanoseconds, so 1000000000 is one second.
TEST(RecordTest, StoresEveryKind) {
  Sample s = decodeOk(R"({"Name":"n","Kind":"k","Flag":true,"Count":-42,"Wait":1000000000,
                          "Options":{"a":"1","b":null},"Zone":{"anything":[1,{"x":null}]},"Hook":null})");
  EXPECT_EQ(s.name, "n");
  EXPECT_EQ(s.kind, "k");
  EXPECT_TRUE(s.flag);
  EXPECT_EQ(s.count, -42);
  EXPECT_EQ(s.wait, std::chrono::seconds(1));
  EXPECT_EQ(s.options, (TextMap{{"a", "1"}, {"b", ""}}));
  EXPECT_TRUE(s.zone.has_value());
  EXPECT_EQ(s.hook, nullptr);
}

// The members are preset to values other than their defaults, so a decoder that reset them would
// be noticed.
TEST(RecordTest, TopLevelNullOrEmptyObjectChangesNothing) {
  for (std::string_view text : {"null", "{}", " \r\n\t{ } ", " null "}) {
    Sample s;
    s.name = "kept";
    s.count = 7;
    EXPECT_EQ(decodeInto(s, text), "") << text;
    EXPECT_EQ(s.name, "kept");
    EXPECT_EQ(s.count, 7);
  }
}

// Null leaves text, booleans, numbers and durations as they were, but clears the map, the optional
// and the pointer. Each member starts with a non-default value so that both outcomes can be seen.
TEST(RecordTest, NullKeepsScalarsAndEmptiesTheRest) {
  Sample s;
  s.name = "kept";
  s.flag = true;
  s.count = 3;
  s.wait = std::chrono::nanoseconds(5);
  s.options = {{"a", "b"}};
  s.zone = Zone{9};
  s.hook = std::make_shared<int>(1);
  EXPECT_EQ(
      decodeInto(
          s, R"({"Name":null,"Flag":null,"Count":null,"Wait":null,"Options":null,"Zone":null,"Hook":null})"),
      "");
  EXPECT_EQ(s.name, "kept");
  EXPECT_TRUE(s.flag);
  EXPECT_EQ(s.count, 3);
  EXPECT_EQ(s.wait.count(), 5);
  EXPECT_TRUE(s.options.empty());
  EXPECT_FALSE(s.zone.has_value());
  EXPECT_EQ(s.hook, nullptr);
}

// For scalars the last value wins. The second Options object is merged into the first: x stays
// "1", y changes from "2" to "3", and z is added as empty text.
TEST(RecordTest, RepeatedKeysDecodeIntoTheSameMember) {
  Sample s = decodeOk(R"({"Kind":"a","KIND":"b","kind":"c","Count":1,"count":2,
                          "Options":{"x":"1","y":"2"},"options":{"y":"3","z":null},"Zone":{},"zone":{}})");
  EXPECT_EQ(s.kind, "c");
  EXPECT_EQ(s.count, 2);
  EXPECT_EQ(s.options, (TextMap{{"x", "1"}, {"y", "3"}, {"z", ""}}));
  EXPECT_TRUE(s.zone.has_value());
}

// An object creates a Zone only where there is none. Here the marker stays 9: it becomes neither
// the 1 in the text nor the 0 of a fresh Zone.
TEST(RecordTest, LaterObjectKeepsTheExistingTarget) {
  Sample s;
  s.zone = Zone{9};
  EXPECT_EQ(decodeInto(s, R"({"Zone":{"marker":1}})"), "");
  ASSERT_TRUE(s.zone.has_value());
  EXPECT_EQ(s.zone->marker, 9);
}

// An exact match is looked for in the whole table before folding is tried. Without that order
// "NAME" would land in Name, which comes first and also matches by folding.
TEST(RecordTest, MatchesKeysExactlyFirstThenUnderCaseFolding) {
  struct Case {
    std::string text;
    std::string name;
    std::string shout;
    std::string kind;
  };
  const Case cases[] = {
      {R"({"NAME":"x"})", "", "x", ""},  // the exact match wins over the earlier folded one
      {R"({"Name":"x"})", "x", "", ""},
      {R"({"name":"x"})", "x", "", ""},  // folded: the first member in table order
      {R"({"nAmE":"x"})", "x", "", ""},
      {"{\"\xE2\x84\xAAind\":\"x\"}", "", "", "x"},  // Kelvin sign for K
      {R"({"\u212Aind":"x"})", "", "", "x"},         // the same, escaped
      {R"({"\u004Bind":"x"})", "", "", "x"},         // escapes are decoded before comparing
      {R"({"Kin\u0064":"x"})", "", "", "x"},
      {R"({"Kind ":"x"})", "", "", ""},  // no trimming
      {R"({"Kinds":"x"})", "", "", ""},
  };
  for (const auto& c : cases) {
    Sample s = decodeOk(c.text);
    EXPECT_EQ(s.name, c.name) << c.text;
    EXPECT_EQ(s.shout, c.shout) << c.text;
    EXPECT_EQ(s.kind, c.kind) << c.text;
  }
}

// Folding applies to the record's own member names, not to the keys inside a map, so these four
// stay separate entries.
TEST(RecordTest, MapKeysAreTakenExactly) {
  Sample s = decodeOk(R"({"Options":{"Key":"1","key":"2","KEY":"3","\u212A":"4"}})");
  EXPECT_EQ(s.options, (TextMap{{"KEY", "3"}, {"Key", "1"}, {"key", "2"}, {"\xE2\x84\xAA", "4"}}));
}

// The skipped values hold traps: a nested "Name", brackets and an escaped quote inside strings,
// and 1e999, which is beyond the range of a double. Skipping therefore has to track strings and
// nesting and must not convert numbers. The final "Name" proves that decoding resumed at the right
// place.
TEST(RecordTest, SkipsUnknownKeysWhateverTheirValues) {
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "{\"k\":[";
  deep += "\"}]\\\"\"";
  for (int i = 0; i < 100; ++i) deep += "]}";
  Sample s = decodeOk(R"({"a":[{"Name":"no"},{"b":[1,2,{"c":"}"}]}],"Unknown":)" + deep +
                      R"(,"n":1e999,"t":true,"s":"\"Name\":","Name":"yes"})");
  EXPECT_EQ(s.name, "yes");
}

TEST(RecordTest, DecodesStrings) {
  struct Case {
    std::string json;
    std::string value;
  };
  // U+FFFD in UTF-8, the replacement for whatever cannot be decoded. An unpaired surrogate escape
  // gives one; broken UTF-8 gives one for each bad byte, so the three bytes ED A0 80 give three.
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {R"("")", ""},
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\u0000")", std::string(1, '\0')},
      {R"("\uD834\uDD1E")", "\xF0\x9D\x84\x9E"},  // surrogate pair
      {R"("\ud834\udd1e")", "\xF0\x9D\x84\x9E"},
      {R"("\uD834")", fffd},  // lone high surrogate
      {R"("\uDD1E")", fffd},  // lone low surrogate
      {R"("\uD834x")", fffd + "x"},
      {R"("\uD834\u0041")", fffd + "A"},  // high surrogate, then no low one
      {R"("\uD834\uD834\uDD1E")", fffd + "\xF0\x9D\x84\x9E"},
      {R"("\uDD1E\uD834")", fffd + fffd},
      {"\"p\xE4ss\"", "p" + fffd + "ss"},        // a Latin-1 byte
      {"\"\xC3\xA9\"", "\xC3\xA9"},              // valid UTF-8 stays
      {"\"\xED\xA0\x80\"", fffd + fffd + fffd},  // an encoded surrogate
      {"\"\xE2\x82\\n\"", fffd + fffd + "\n"},
  };
  for (const auto& c : cases) {
    Sample s = decodeOk("{\"Name\":" + c.json + "}");
    EXPECT_EQ(s.name, c.value) << c.json;
  }
}

// The spelling decides, not just the value: 1.0 and 1e3 are whole numbers but are refused for
// their fraction or exponent. The two 19-digit refusals lie one step outside each end of the
// range.
TEST(RecordTest, AcceptsTheWholeInt64RangeOnly) {
  struct Case {
    std::string number;
    int64_t value;
  };
  const Case accepted[] = {
      {"0", 0},     {"-0", 0}, {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
      {"123", 123},
  };
  for (const auto& c : accepted) {
    Sample s = decodeOk("{\"Count\":" + c.number + ",\"Wait\":" + c.number + "}");
    EXPECT_EQ(s.count, c.value) << c.number;
    EXPECT_EQ(s.wait.count(), c.value) << c.number;
  }
  for (std::string number : {"1.0", "1e3", "1E3", "0.5", "9223372036854775808", "-9223372036854775809",
                             "1e-0", "100000000000000000000000000000"}) {
    Sample s;
    s.count = 5;
    EXPECT_EQ(
        decodeInto(s, "{\"Count\":" + number + "}"),
        "type mismatch: the number " + number + " cannot be stored in Sample.Count, which holds an int64");
    EXPECT_EQ(s.count, 5) << "a refused number must not be stored";
  }
}

// The message uses the table's spelling, not the key's, so "WAIT" is reported as Sample.Wait. A
// wrong kind of value is named by kind ("a number"), whereas a number that does not fit is quoted
// ("the number 1.5").
TEST(RecordTest, NamesTheValueTheMemberAndWhatItHolds) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"[]", "type mismatch: an array cannot be stored in Sample, which holds an object"},
      {R"("x")", "type mismatch: a string cannot be stored in Sample, which holds an object"},
      {"12", "type mismatch: a number cannot be stored in Sample, which holds an object"},
      {"true", "type mismatch: a boolean cannot be stored in Sample, which holds an object"},
      {R"({"Name":1})", "type mismatch: a number cannot be stored in Sample.Name, which holds text"},
      {R"({"name":true})", "type mismatch: a boolean cannot be stored in Sample.Name, which holds text"},
      {R"({"Flag":"true"})",
       "type mismatch: a string cannot be stored in Sample.Flag, which holds a boolean"},
      {R"({"Flag":0})", "type mismatch: a number cannot be stored in Sample.Flag, which holds a boolean"},
      {R"({"Count":"1"})", "type mismatch: a string cannot be stored in Sample.Count, which holds an int64"},
      {R"({"WAIT":"5s"})",
       "type mismatch: a string cannot be stored in Sample.Wait, which holds a duration (int64 nanoseconds)"},
      {R"({"Wait":1.5})",
       "type mismatch: the number 1.5 cannot be stored in Sample.Wait, which holds a duration (int64 "
       "nanoseconds)"},
      {R"({"Options":[]})",
       "type mismatch: an array cannot be stored in Sample.Options, which holds a map of text to text"},
      {R"({"Options":"a=b"})",
       "type mismatch: a string cannot be stored in Sample.Options, which holds a map of text to text"},
      {R"({"Options":{"a":1}})",
       "type mismatch: a number cannot be stored in a value of Sample.Options, which holds text"},
      {R"({"Options":{"a":{}}})",
       "type mismatch: an object cannot be stored in a value of Sample.Options, which holds text"},
      {R"({"Zone":"UTC"})", "type mismatch: a string cannot be stored in Sample.Zone, which holds an object"},
      {R"({"Zone":[]})", "type mismatch: an array cannot be stored in Sample.Zone, which holds an object"},
      {R"({"Hook":{}})", "type mismatch: an object cannot be stored in Sample.Hook, which holds only null"},
      {R"({"Hook":false})",
       "type mismatch: a boolean cannot be stored in Sample.Hook, which holds only null"},
  };
  for (const auto& c : cases) {
    Sample s;
    auto error = decodeError(s, c.text);
    ASSERT_TRUE(error) << c.text;
    EXPECT_EQ(error->kind, ErrorKind::kTypeMismatch) << c.text;
    EXPECT_EQ(error->message, c.message) << c.text;
  }
}

// Count, Flag and the map value "c" are all refused, but only the first is reported. Within
// Options just the bad entry is dropped; "a" and "d" are still stored.
TEST(RecordTest, ReportsTheFirstMismatchAfterDecodingTheRest) {
  Sample s;
  EXPECT_EQ(
      decodeInto(s,
                 R"({"Count":1.5,"Name":"after","Flag":"no","Options":{"a":"b","c":2,"d":"e"},"Kind":"k"})"),
      "type mismatch: the number 1.5 cannot be stored in Sample.Count, which holds an int64");
  EXPECT_EQ(s.name, "after");
  EXPECT_EQ(s.options, (TextMap{{"a", "b"}, {"d", "e"}}));
  EXPECT_EQ(s.kind, "k");
}

// Name comes before the bad comma and still stays empty, so the syntax of the whole text has to be
// checked before the first store. Offset 23 is the comma itself, counted in bytes from 0.
TEST(RecordTest, SyntaxErrorWinsOverAnEarlierMismatchAndStoresNothing) {
  Sample s;
  auto error = decodeError(s, R"({"Count":"x","Name":"n",})");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, ErrorKind::kSyntax);
  EXPECT_EQ(error->message, "trailing comma before '}'");
  EXPECT_EQ(error->offset, 23u);
  EXPECT_EQ(s.name, "");
}

// A mismatch is placed where the refused value begins, so that its line and column point at it.
TEST(RecordTest, PlacesAMismatchAtTheRefusedValue) {
  struct Case {
    std::string text;
    std::string value;  // the first refused value; its first occurrence in the text
  };
  // In the last case the array under the unknown key "x" is skipped without complaint, so the
  // offset is that of the object given to Hook.
  const Case cases[] = {
      {"  [1]", "[1]"},
      {R"({"Name": 12})", "12"},
      {R"({"Count": 1.5, "Name": 2})", "1.5"},
      {R"({"Count": 99999999999999999999})", "99999999999999999999"},
      {R"({"Options": {"a": "b", "c": true}})", "true"},
      {R"({"x": [1, 2], "Hook": {"y": 1}})", "{\"y\""},
  };
  for (const auto& c : cases) {
    Sample s;
    auto error = decodeError(s, c.text);
    ASSERT_TRUE(error) << c.text;
    EXPECT_EQ(error->kind, ErrorKind::kTypeMismatch) << c.text;
    EXPECT_EQ(error->offset, c.text.find(c.value)) << c.text;
  }
}

// Binary mode keeps the bytes, line endings included, exactly as stored. A file that cannot be
// opened yields an empty string.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every accepted text of the suite also goes through decoding; only crashes would show here.
TEST(RecordTest, DecodesEveryTextOfTheJsonTestSuite) {
  const std::filesystem::path dir = CARDROLL_SOURCE_DIR "/tests/data/jsontestsuite/test_parsing";
  // Iterating over a missing directory would throw, so the test stops here with a clear message
  // instead.
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << "the suite's copy is missing: " << dir;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string text = readFile(entry.path());
    Sample s;
    // The table stays bound to this one Sample, so the second decode below starts from whatever
    // the first one left in it.
    auto fields = s.fields();
    (void)DecodeRecord(text, "Sample", fields);
    // Also with the text as the value of a known and an unknown member.
    (void)DecodeRecord("{\"Options\":" + text + ",\"x\":" + text + "}", "Sample", fields);
  }
}

}  // namespace
}  // namespace json
