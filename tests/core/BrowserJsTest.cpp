/*
 * Tests the bridge between a web page and the host window. It covers the function table that maps
 * names to IDs, and the dispatcher that runs a function ID with script-order arguments against a
 * recording main window and browser. It also covers the variant conversions those functions use
 * and the wire format that parses page requests and encodes answers. The fixture installs a
 * recording main form and a fixed command line before each test and clears both afterwards, so the
 * dispatcher reads global state set up here.
 */
#include "bridge/BrowserJs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/BridgeWire.h"
#include "bridge/JsConstants.h"
#include "site/GlobalMainForm.h"
#include "util/SysExceptions.h"

namespace velmora::bridge {
namespace {

using V = TVariant;

// Short builders for variants keep the case tables readable; each wraps one TVariant factory.
V S(std::string text) {
  return V::FromString(std::move(text));
}
V I(std::int32_t value) {
  return V::FromInteger(value);
}
V D(double value) {
  return V::FromDouble(value);
}
V B(bool value) {
  return V::FromBoolean(value);
}

// The main window as the bridge sees it: records what it is asked.
class TRecordingMainForm final : public TGlobalMainForm {
public:
  // Returning Runtime lets a test flip what appIsRuntime reports, as ResultKinds does.
  bool IsRuntime() override { return Runtime; }
  bool OpenFile(const std::string &filePath) override {
    // A non-empty Failure makes OpenFile throw it as an Exception without recording the path,
    // which FailuresOfTheMainWindowPassThrough expects to reach the caller unchanged.
    if (!Failure.empty()) {
      throw Exception(Failure);
    }
    Opened.push_back(filePath);
    return false;
  }
  bool PlayWavSound(const std::string &wavPath, bool loop) override {
    Played.emplace_back(wavPath, loop);
    return false;
  }
  bool HandleDownloableFiles(const std::string &) override { return false; }
  std::string Caption() const override { return "Caption"; }
  void Close() override {}

  // Recorded state; ExecuteFunction clears Opened and Played before each case, so a case sees only
  // its own calls.
  bool Runtime = true;
  std::string Failure;
  std::vector<std::string> Opened;
  std::vector<std::pair<std::string, bool>> Played;
};

class TRecordingBrowser final : public IWebBrowserCommands {
public:
  // Counters let tests see whether and how often a function reached the browser commands.
  void ShowFindDialog() override { ++Finds; }
  void PrintPreview() override { ++Previews; }
  int Finds = 0;
  int Previews = 0;
};

class BrowserJs : public ::testing::Test {
protected:
  void SetUp() override {
    // The command line holds the program path and two arguments, so appParamCount reports "2" and
    // appParamStr indexes 0 to 2 as in the ExecuteFunction table.
    SetGlobalMainForm(&Form);
    SetCommandLine({"/opt/site/velmora-app", "first arg", "-x"});
  }
  void TearDown() override {
    // Clearing both globals keeps one test's form and command line from leaking into the next.
    SetGlobalMainForm(nullptr);
    SetCommandLine({});
  }

  // Runs funcID with arguments in script order; the result slot starts with a
  // marker so that "nothing written" can be told from any result.
  V Run(std::int32_t funcID, std::vector<V> arguments) {
    V result = S("untouched");
    Bridge.ExecuteFunction(Browser, funcID, TDispParams::FromScriptOrder(std::move(arguments)), &result);
    return result;
  }

  TRecordingMainForm Form;
  TRecordingBrowser Browser;
  // Stops counts calls of the callback handed to the bridge, the only way the tests observe a stop
  // request.
  int Stops = 0;
  TBrowserJs Bridge{[this] { ++Stops; }};
};

// The table is expected to hold exactly these nine rows in this order: IDs 1 to 8, then 9999.
TEST(BrowserJsTable, RowsInOrder) {
  constexpr std::pair<std::int32_t, std::string_view> expected[] = {
      {1, "webFind"},     {2, "webPreview"},    {3, "appPlayWav"},   {4, "appStopWav"},  {5, "appOpenFile"},
      {6, "appParamStr"}, {7, "appParamCount"}, {8, "appIsRuntime"}, {9999, "SayHello"},
  };
  ASSERT_EQ(JsFunctions.size(), std::size(expected));
  for (std::size_t i = 0; i < JsFunctions.size(); ++i) {
    EXPECT_EQ(JsFunctions[i].ID, expected[i].first);
    EXPECT_EQ(JsFunctions[i].Name, expected[i].second);
  }
}

// Name lookup is expected to fold only ASCII letters: "WEBFIND" and "aPPoPENfILE" match, but
// padded, truncated, non-ASCII or NUL-suffixed names give -1.
TEST(BrowserJsTable, NamesAndIDs) {
  constexpr std::pair<std::string_view, std::int32_t> names[] = {
      {"webFind", 1},
      {"WEBFIND", 1},
      {"sayhello", 9999},
      {"SayHello", 9999},
      {"aPPoPENfILE", 5},
      {"appIsRuntime", 8},
      {"appParamCount", 7},
      {"webFind ", -1},
      {" webFind", -1},
      {"webFin", -1},
      {"", -1},
      {"AddFavorite", -1},
      {"sayhell\xC3\xB6", -1}, // no folding outside A-Z
      {"SAYHELL\xC3\x96", -1},
      {"webF\xC4\xB0nd", -1}, // a capital I with a dot is not I
      {std::string_view("webFind\0", 8), -1},
  };
  for (const auto &[name, id] : names) {
    EXPECT_EQ(TBrowserJs::FunctionIDByName(name), id) << name;
  }
  for (const auto &row : JsFunctions) {
    EXPECT_EQ(TBrowserJs::FunctionNameByID(row.ID), row.Name);
  }
  // Unknown IDs map to an empty name: zero, negatives, and the gap between 8 and 9999.
  for (const std::int32_t id : {0, -1, 9, 10, 9998, 10000}) {
    EXPECT_EQ(TBrowserJs::FunctionNameByID(id), "") << id;
  }
}

// One row of the ExecuteFunction table; an empty Played or Opened means the call must not reach
// the window at all.
struct TCallCase {
  const char *Label;
  std::int32_t FuncID;
  std::vector<V> Arguments; // script order
  std::optional<V> Result;  // nothing: the slot is left alone
  std::vector<std::pair<std::string, bool>> Played;
  std::vector<std::string> Opened;
};

TEST_F(BrowserJs, ExecuteFunction) {
  // Integer arguments are read through their low 16 bits. So a loop flag of 0x10000 is false and
  // 0x10001 is true, and index 0xFFFF becomes -1 and yields "". An index past the count leaves the
  // slot untouched, while a negative one writes "". Any wrong argument count leaves everything
  // untouched.
  const TCallCase cases[] = {
      {"play once", 3, {S("snd/a.wav")}, {}, {{"snd/a.wav", false}}, {}},
      {"play loop true", 3, {S("a.wav"), B(true)}, {}, {{"a.wav", true}}, {}},
      {"play loop 1", 3, {S("a.wav"), I(1)}, {}, {{"a.wav", true}}, {}},
      {"play loop false", 3, {S("a.wav"), B(false)}, {}, {{"a.wav", false}}, {}},
      {"play loop low bits zero", 3, {S("a.wav"), I(0x10000)}, {}, {{"a.wav", false}}, {}},
      {"play loop low bits set", 3, {S("a.wav"), I(0x10001)}, {}, {{"a.wav", true}}, {}},
      {"play loop string", 3, {S("a.wav"), S("1")}, {}, {{"a.wav", true}}, {}},
      {"play number path", 3, {I(7)}, {}, {{"7", false}}, {}},
      {"play no arguments", 3, {}, {}, {}, {}},
      {"play three arguments", 3, {S("a.wav"), B(true), I(1)}, {}, {}, {}},
      {"open", 5, {S("docs/readme.pdf")}, {}, {}, {"docs/readme.pdf"}},
      {"open no argument", 5, {}, {}, {}, {}},
      {"open two arguments", 5, {S("a"), S("b")}, {}, {}, {}},
      {"param count", 7, {}, S("2"), {}, {}},
      {"param count ignores arguments", 7, {I(5)}, S("2"), {}, {}},
      {"param 0", 6, {I(0)}, S("/opt/site/velmora-app"), {}, {}},
      {"param 1", 6, {I(1)}, S("first arg"), {}, {}},
      {"param 2", 6, {I(2)}, S("-x"), {}, {}},
      {"param beyond the count", 6, {I(3)}, {}, {}, {}},
      {"param negative", 6, {I(-1)}, S(""), {}, {}},
      {"param low 16 bits", 6, {I(0x10001)}, S("first arg"), {}, {}},
      {"param 65535 is -1", 6, {I(0xFFFF)}, S(""), {}, {}},
      {"param from string", 6, {S(" 2 ")}, S("-x"), {}, {}},
      {"param from double", 6, {D(1.9)}, S("first arg"), {}, {}},
      {"param from true", 6, {B(true)}, S("first arg"), {}, {}},
      {"param from undefined", 6, {V()}, S("/opt/site/velmora-app"), {}, {}},
      {"param no argument", 6, {}, {}, {}, {}},
      {"param two arguments", 6, {I(0), I(1)}, {}, {}, {}},
      {"runtime", 8, {}, I(1), {}, {}},
      {"hello Ann", 9999, {S("Ann")}, S("Hello Ann!"), {}, {}},
      {"hello none", 9999, {}, S("Hello!"), {}, {}},
      {"hello two", 9999, {S("a"), S("b")}, S("Hello!"), {}, {}},
      {"hello number", 9999, {D(0.5)}, S("Hello 0.5!"), {}, {}},
      {"hello undefined", 9999, {V()}, S("Hello !"), {}, {}},
      {"unknown id", 10, {S("x")}, {}, {}, {}},
      {"id -1", -1, {}, {}, {}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Label);
    // Recordings are cleared per case so expectations never include an earlier case's calls.
    Form.Played.clear();
    Form.Opened.clear();
    const V result = Run(c.FuncID, c.Arguments);
    // A case without Result expects the marker back, meaning the function wrote nothing.
    EXPECT_EQ(result, c.Result.value_or(S("untouched")));
    EXPECT_EQ(Form.Played, c.Played);
    EXPECT_EQ(Form.Opened, c.Opened);
  }
  // None of these IDs is expected to reach the browser commands or the stop callback.
  EXPECT_EQ(Browser.Finds, 0);
  EXPECT_EQ(Browser.Previews, 0);
  EXPECT_EQ(Stops, 0);
}

TEST_F(BrowserJs, ResultKinds) {
  // appParamCount answers with a string even though it is a count; appIsRuntime answers with
  // integer 1 or 0 taken from the form.
  EXPECT_EQ(Run(7, {}).VType(), TVarType::varOleStr);
  EXPECT_EQ(Run(8, {}).VType(), TVarType::varInteger);
  Form.Runtime = false;
  EXPECT_EQ(Run(8, {}), I(0));
}

TEST_F(BrowserJs, WithoutArgumentsOnCommandLine) {
  // With only the program path, the count is "0" and index 1 lies beyond it, so the slot stays
  // untouched. With an empty command line, index 0 still writes "" rather than leaving the slot
  // alone.
  SetCommandLine({"/usr/bin/app"});
  EXPECT_EQ(Run(7, {}), S("0"));
  EXPECT_EQ(Run(6, {I(0)}), S("/usr/bin/app"));
  EXPECT_EQ(Run(6, {I(1)}), S("untouched"));
  SetCommandLine({});
  EXPECT_EQ(Run(7, {}), S("0"));
  EXPECT_EQ(Run(6, {I(0)}), S(""));
}

// The functions that ignore their arguments do the same whatever a page
// passes, and the page relies on that when it runs them on a plain read.
TEST_F(BrowserJs, FunctionsThatIgnoreArguments) {
  for (const auto &row : JsFunctions) {
    if (TBrowserJs::FunctionReadsArguments(row.ID)) {
      continue;
    }
    SCOPED_TRACE(std::string(row.Name));
    Browser.Finds = 0;
    Browser.Previews = 0;
    Stops = 0;
    // Each such function runs once bare and once with two arguments; results must match and every
    // side effect must exactly double.
    const V bare = Run(row.ID, {});
    const int finds = Browser.Finds, previews = Browser.Previews, stops = Stops;
    const V withArguments = Run(row.ID, {S("a"), I(2)});
    EXPECT_EQ(bare, withArguments);
    EXPECT_EQ(Browser.Finds, 2 * finds);
    EXPECT_EQ(Browser.Previews, 2 * previews);
    EXPECT_EQ(Stops, 2 * stops);
    // Each run must have exactly one effect: one browser command, one stop, or one written result.
    EXPECT_EQ(finds + previews + stops + (bare == S("untouched") ? 0 : 1), 1);
  }
  // appPlayWav reads its arguments; appParamCount does not.
  EXPECT_TRUE(TBrowserJs::FunctionReadsArguments(3));
  EXPECT_FALSE(TBrowserJs::FunctionReadsArguments(7));
}

TEST_F(BrowserJs, FailuresOfTheMainWindowPassThrough) {
  Form.Failure = "File not found: x";
  try {
    Run(5, {S("x")});
    // Reaching this line means the window's exception was swallowed.
    FAIL() << "no exception";
  } catch (const Exception &e) {
    EXPECT_STREQ(e.what(), "File not found: x");
  }
  // A call without a result slot still runs.
  Bridge.ExecuteFunction(Browser, 1, {}, nullptr);
  Bridge.ExecuteFunction(Browser, 9999, {}, nullptr);
  // Only the webFind call counts here; SayHello with no result slot does not touch the browser.
  EXPECT_EQ(Browser.Finds, 1);
  // A bridge built without a stop callback must still accept appStopWav (ID 4) without throwing.
  TBrowserJs withoutSound;
  withoutSound.ExecuteFunction(Browser, 4, {}, nullptr);
}

// AsInteger truncates toward zero and wraps doubles modulo 2^32: 4294967297 gives 1 and 2147483648
// gives INT_MIN. NaN and Infinity give 0. Strings may carry surrounding whitespace, a sign,
// decimals, hex or an exponent. Trailing junk, "inf", bare "0x", signed hex and overflowing values
// give 0.
TEST(BrowserJsVariant, Conversions) {
  struct Case {
    V Value;
    std::string_view Text;
    std::int32_t Integer;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {V(), "", 0},
      {V::Null(), "", 0},
      {B(true), "true", 1},
      {B(false), "false", 0},
      {I(-42), "-42", -42},
      {D(2.5), "2.5", 2},
      {D(-2.5), "-2.5", -2},
      {D(4294967297.0), "4294967297", 1},
      {D(2147483648.0), "2147483648", -2147483647 - 1},
      {D(nan), "NaN", 0},
      {D(INFINITY), "Infinity", 0},
      {S("12"), "12", 12},
      {S("  -7\n"), "  -7\n", -7},
      {S("+3.9"), "+3.9", 3},
      {S("0x1F"), "0x1F", 31},
      {S("1e3"), "1e3", 1000},
      {S(""), "", 0},
      {S("abc"), "abc", 0},
      {S("12abc"), "12abc", 0},
      {S("inf"), "inf", 0},
      {S("0x"), "0x", 0},
      {S("-0x10"), "-0x10", 0},
      {S("1e999"), "1e999", 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.Value.AsString(), c.Text) << c.Text;
    EXPECT_EQ(c.Value.AsInteger(), c.Integer) << c.Text;
  }
  // AsSmallInt keeps the low 16 bits as signed: 0x1FFFF leaves 0xFFFF, which is -1, and -65536 has
  // all low bits zero, giving 0.
  EXPECT_EQ(I(0x1FFFF).AsSmallInt(), -1);
  EXPECT_EQ(I(-65536).AsSmallInt(), 0);
}

// Formatting follows JavaScript: shortest round-trip digits and no "-0". Plain notation runs from
// 0.000001 up to 1e20; at 1e21 and above, or below 1e-6, exponent form is used with an explicit
// "+" for positive exponents.
TEST(BrowserJsVariant, JavaScriptNumberText) {
  constexpr std::pair<double, std::string_view> cases[] = {
      {1, "1"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {123456789012, "123456789012"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {0.000001, "0.000001"},
      {1.5e-7, "1.5e-7"},
      {1e-7, "1e-7"},
      {-12.25, "-12.25"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto &[value, text] : cases) {
    EXPECT_EQ(FormatJsNumber(value), text) << text;
  }
}

// The path selects the kind: /close takes no query, and /name takes a percent-decoded name that
// may be empty but must not hold a broken escape. /call takes a signed 32-bit ID, '&', and a JSON
// array that may be percent-encoded or raw. An ID beyond 32 bits, a missing or unterminated array,
// or an unknown path gives Invalid.
TEST(BridgeWire, Requests) {
  struct Case {
    std::string_view Path;
    THostRequestKind Kind;
    std::string_view Name;
    std::int32_t FuncID;
    std::vector<V> Arguments;
  };
  const Case cases[] = {
      {"/close", THostRequestKind::Close, "", 0, {}},
      {"/close?x", THostRequestKind::Invalid, "", 0, {}},
      {"/name?appParamCount", THostRequestKind::Name, "appParamCount", 0, {}},
      {"/name?%C3%A9t%C3%A9", THostRequestKind::Name, "\xC3\xA9t\xC3\xA9", 0, {}},
      {"/name?", THostRequestKind::Name, "", 0, {}},
      {"/name?%2", THostRequestKind::Invalid, "", 0, {}},
      {"/name", THostRequestKind::Invalid, "", 0, {}},
      {"/call?7&%5B%5D", THostRequestKind::Call, "", 7, {}},
      {"/call?9999&%5B%22Ann%22%5D", THostRequestKind::Call, "", 9999, {S("Ann")}},
      {"/call?3&[\"a.wav\",true,{},null,-1,2.5,2147483648]",
       THostRequestKind::Call,
       "",
       3,
       {S("a.wav"), B(true), V(), V::Null(), I(-1), D(2.5), D(2147483648.0)}},
      {"/call?-5&[]", THostRequestKind::Call, "", -5, {}},
      {"/call?x&[]", THostRequestKind::Invalid, "", 0, {}},
      {"/call?7", THostRequestKind::Invalid, "", 0, {}},
      {"/call?7&[", THostRequestKind::Invalid, "", 0, {}},
      {"/call?99999999999&[]", THostRequestKind::Invalid, "", 0, {}},
      {"/other?7&[]", THostRequestKind::Invalid, "", 0, {}},
      {"", THostRequestKind::Invalid, "", 0, {}},
  };
  for (const auto &c : cases) {
    const THostRequest request = ParseHostRequest(c.Path);
    EXPECT_EQ(request.Kind, c.Kind) << c.Path;
    // Fields are compared only when the kind matches, so one wrong kind does not cascade into
    // misleading field failures.
    if (request.Kind == c.Kind) {
      EXPECT_EQ(request.Name, c.Name) << c.Path;
      EXPECT_EQ(request.FuncID, c.FuncID) << c.Path;
      EXPECT_EQ(request.Arguments, c.Arguments) << c.Path;
    }
  }
}

// Only a flat array of strings, numbers, true, false, null and empty objects decodes; an empty
// object becomes an empty variant. Integers within int32 become integers, while -0 and exponent
// forms become doubles. A lone surrogate escape is replaced, keeping any character after it.
// Leading zeros, "1.", ".5", "+1", "1e", overflow, nesting, keyed objects, raw newlines, bad
// escapes and trailing text all give nullopt.
TEST(BridgeWire, Arguments) {
  const std::pair<std::string_view, std::optional<std::vector<V>>> cases[] = {
      {" [ 1 , \"x\" ] ", std::vector<V>{I(1), S("x")}},
      {"[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]", std::vector<V>{S("\"\\/\b\f\n\r\t")}},
      {"[\"\\u00e9\\u20AC\\ud83d\\ude00\"]", std::vector<V>{S("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")}},
      {"[\"\\ud83d\", \"\\ude00x\"]", std::vector<V>{S("\xEF\xBF\xBD"), S("\xEF\xBF\xBDx")}},
      {"[\"\\ud83d\\u0041\"]", std::vector<V>{S("\xEF\xBF\xBD"
                                                "A")}},
      {"[-0, 0, 1e2, -2147483648, 2147483647]",
       std::vector<V>{D(-0.0), I(0), D(100), I(-2147483647 - 1), I(2147483647)}},
      {"[{ }]", std::vector<V>{V()}},
      {"[]", std::vector<V>{}},
      {"", std::nullopt},
      {"[1,]", std::nullopt},
      {"[,1]", std::nullopt},
      {"[01]", std::nullopt},
      {"[1.]", std::nullopt},
      {"[.5]", std::nullopt},
      {"[1e]", std::nullopt},
      {"[+1]", std::nullopt},
      {"[1e999]", std::nullopt},
      {"[[1]]", std::nullopt},
      {"[{\"a\":1}]", std::nullopt},
      {"[\"a\nb\"]", std::nullopt},
      {"[\"\\x\"]", std::nullopt},
      {"[\"\\u12\"]", std::nullopt},
      {"[\"open", std::nullopt},
      {"[tru]", std::nullopt},
      {"[1] x", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto &[json, expected] : cases) {
    EXPECT_EQ(DecodeArguments(json), expected) << json;
  }
}

// A name answer carries the ID and whether the function reads arguments. A call answer is "{}" for
// an empty variant, and NaN and null both encode as null. Error text escapes quotes, backslashes,
// newlines and other control characters.
TEST(BridgeWire, Answers) {
  EXPECT_EQ(EncodeNameAnswer(7, false), R"({"id":7,"args":false})");
  EXPECT_EQ(EncodeNameAnswer(-1, false), R"({"id":-1,"args":false})");
  EXPECT_EQ(EncodeCallAnswer(V()), "{}");
  EXPECT_EQ(EncodeCallAnswer(S("0")), R"({"value":"0"})");
  EXPECT_EQ(EncodeCallAnswer(I(1)), R"({"value":1})");
  EXPECT_EQ(EncodeCallAnswer(D(0.5)), R"({"value":0.5})");
  EXPECT_EQ(EncodeCallAnswer(D(NAN)), R"({"value":null})");
  EXPECT_EQ(EncodeCallAnswer(B(false)), R"({"value":false})");
  EXPECT_EQ(EncodeCallAnswer(V::Null()), R"({"value":null})");
  EXPECT_EQ(EncodeErrorAnswer("a \"b\"\\\n\x01"), R"({"error":"a \"b\"\\\n\u0001"})");
  // Every string survives the trip from the page and back.
  for (const std::string &text :
       std::vector<std::string>{"plain", "\xC3\xA9\xF0\x9F\x98\x80", "q\"\\/\t", std::string("nul\0in", 6)}) {
    // Text quoted by JsonQuote and wrapped in brackets must decode back to the exact bytes,
    // embedded NUL included, so quoting and decoding agree.
    const auto decoded = DecodeArguments("[" + JsonQuote(text) + "]");
    ASSERT_TRUE(decoded.has_value()) << text;
    EXPECT_EQ(*decoded, std::vector<V>{S(text)});
  }
}

} // namespace
} // namespace velmora::bridge
