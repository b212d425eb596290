/*
 * Holds ReadJsonLine to the behaviour of nlohmann::json, with the library's own parser as the
 * measure, so no expected result is written down by hand. ExpectAsLibrary parses one text both
 * ways and compares verdict, printed form and type. A table of chosen texts and a sweep over a
 * damaged record both feed it. The nesting test stands apart and checks the reader directly.
 */
#include "cli/json_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;
using velmo::cli::ReadJsonLine;

// The reader must take and refuse what the library's parser takes and
// refuses, and build values that print the same.
void ExpectAsLibrary(const std::string& text) {
  // The null callback and the false turn exceptions off: a refused text comes back as a discarded
  // value, from which the expected verdict is read.
  const json expected = json::parse(text, nullptr, false);
  json got;
  const bool ok = ReadJsonLine(text, &got);
  // A differing verdict leaves only this helper, so the caller's loop still goes on to its next
  // text.
  ASSERT_EQ(ok, !expected.is_discarded()) << "[" << text << "]";
  if (ok) {
    // With the default handler dump throws on a string that is not valid UTF-8; replace lets such
    // a value be printed and compared.
    EXPECT_EQ(got.dump(-1, ' ', false, json::error_handler_t::replace),
              expected.dump(-1, ' ', false, json::error_handler_t::replace))
        << "[" << text << "]";
    // Print alone would miss a difference in kind: 0 is held as unsigned and -0 as signed, yet
    // both print as 0.
    EXPECT_EQ(got.type(), expected.type()) << "[" << text << "]";
  }
}

TEST(JsonLine, ReadsAndRefusesAsTheLibraryDoes) {
  const char* const cases[] = {
      // Structure.
      "", " ", "{}", " { } ", "[]", "[ ]", "{\"a\":1}", "{\"a\":1,}", "{,}", "[1,]", "[,1]",
      "[1 2]", "{\"a\" 1}", "{\"a\":}", "{1:2}", "{\"a\":1}{}", "{\"a\":1} x", "{\"a\":[1,{\"b\":[]}]}",
      "[[[[[]]]]]", "[[[[[]]]]", "[[]]]", "{\"a\":{\"b\":{}}}", "{\"a\":1,\"a\":2}",
      "{\"b\":1,\"a\":2,\"b\":[3]}", "\t{\"a\"\r:\n1}\r", "{\"a\":1}\f", "\v{}",
      // Scalars on their own.
      "null", "true", "false", "nul", "True", "nulll", "\"x\"", "\"x", "x",
      // Numbers.
      "0", "-0", "00", "01", "-", "-01", "1.", ".5", "1.5", "-1.5e3", "1e", "1e+", "1E-2",
      "1.0", "-0.0", "2.50", "1e400", "-1e400", "1e-400", "0.1", "123456789.123456789",
      "9223372036854775807", "9223372036854775808", "-9223372036854775808",
      "-9223372036854775809", "18446744073709551615", "18446744073709551616",
      "99999999999999999999999", "+1", "0x10", "1_0", "[1e5,-0,0.000001]",
      // Strings: escapes.
      "\"a\\\"b\"", "\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\x\"", "\"\\", "\"\\u0041\"",
      "\"\\u00e9\\u20AC\"", "\"\\u0000\"", "\"\\u12\"", "\"\\u12G4\"", "\"\\ud83d\\ude00\"",
      "\"\\ud83d\"", "\"\\ud83dx\"", "\"\\ud83d\\u0041\"", "\"\\ude00\"", "\"\\uDBFF\\uDFFF\"",
      // Strings: raw bytes.
      "\"tab\there\"", "\"nl\nhere\"", "\"\x7f\"", "\"caf\xc3\xa9\"", "\"\xc3\"", "\"\xc0\xaf\"",
      "\"\xc1\xbf\"", "\"\xe0\x9f\x80\"", "\"\xe0\xa0\x80\"", "\"\xed\x9f\xbf\"",
      "\"\xed\xa0\x80\"", "\"\xef\xbf\xbf\"", "\"\xf0\x8f\xbf\xbf\"", "\"\xf0\x90\x80\x80\"",
      "\"\xf4\x8f\xbf\xbf\"", "\"\xf4\x90\x80\x80\"", "\"\xf5\x80\x80\x80\"", "\"\xff\"",
      "\"\x80\"", "\"\xe2\x82\"",
      // A byte order mark, only in front.
      "\xef\xbb\xbf{}", "\xef\xbb\xbf", "\xef\xbb{}", " \xef\xbb\xbf{}", "{}\xef\xbb\xbf",
      // A record as the run writes one.
      "{\"device\":\"COM3\",\"adapter\":\"FTDI\",\"check\":{\"imei\":\"356938035643809\","
      "\"verdict\":\"ok\"},\"found_rate\":9600,\"rate\":115200,\"outcome\":\"configured\","
      "\"failed_command\":null,\"time\":\"2027-01-02T17:00:00Z\",\"took\":2.05}",
  };
  for (const char* text : cases) ExpectAsLibrary(text);
  // The length is given because a plain C string ends at its first zero byte: here the five bytes
  // are quote, a, zero, b, quote.
  ExpectAsLibrary(std::string("\"a\0b\"", 5));
  ExpectAsLibrary(std::string("{}\0", 3));
  ExpectAsLibrary(std::string("{} \0x", 5));
  ExpectAsLibrary(std::string("\0{}", 3));
  ExpectAsLibrary(std::string("[\0]", 3));
}

// Every way a real line can be cut short or have one byte damaged.
TEST(JsonLine, DamagedRecordsAreJudgedAsTheLibraryJudgesThem) {
  const std::string record =
      "{\"device\":\"/dev/ttyUSB0\",\"check\":{\"imei\":\"35\\u0036\",\"verdict\":\"ok\"},"
      "\"rate\":-12.5e-1,\"list\":[true,false,null,[],{}],\"name\":\"caf\xc3\xa9 \xf0\x9f\x93\xa1\"}";
  const std::vector<char> bytes = {'\0', ' ', '"', ',', ':', '[', ']', '{', '}', '\\', '0',
                                   '-', '.', 'e', 'u', 'x', '\x80', '\xbf', '\xc3', '\xff'};
  // The last pass, with i at the size, tests the whole record undamaged and then stops, as there
  // is no byte left to replace or drop.
  for (std::size_t i = 0; i <= record.size(); ++i) {
    ExpectAsLibrary(record.substr(0, i));
    if (i == record.size()) break;
    for (char b : bytes) {
      std::string damaged = record;
      damaged[i] = b;
      ExpectAsLibrary(damaged);
    }
    ExpectAsLibrary(record.substr(0, i) + record.substr(i + 1));
  }
}

// Nested far deeper than a stack of calls would hold.
TEST(JsonLine, DeepNestingIsReadWithoutRecursion) {
  // ExpectAsLibrary is not used here because it dumps both values, and the library's dump calls
  // itself once for each level.
  const std::size_t depth = 200000;
  const std::string text = std::string(depth, '[') + std::string(depth, ']');
  json value;
  ASSERT_TRUE(ReadJsonLine(text, &value));
  EXPECT_TRUE(value.is_array());
  EXPECT_FALSE(ReadJsonLine(std::string(depth, '[') + std::string(depth - 1, ']'), &value));
}

}  // namespace
