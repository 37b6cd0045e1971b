/*
 * Checks the filler from end to end: records list their fields with default texts, a filler runs
 * over them, and the resulting values are compared. Single-field cases go through Filled, which
 * wraps a value in One, fills it under a clock that stands still and moves the value back out;
 * CheckCases loops over tables of such cases. TestConfig goes through SetDefaults and so the
 * process-wide filler. The look-up tests build fillers of their own and change their tables or tag
 * before filling.
 */
#include "config/defaults.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/local_time.h"

namespace config {
namespace {

using std::chrono::minutes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A filler whose text templates see 2024-01-31 12:00:00 local time.
const Filler& TestFiller() {
  static const Filler filler =
      newDefaultFiller([] { return platform::FromLocalTime(2024, 1, 31, 12, 0, 0); });
  return filler;
}

// A record of one field of type T with a default text chosen at run time.
template <class T>
struct One {
  T value{};
  std::string text;
  void DescribeFields(FieldList& f) { f.Add("Value", value, {{"default", text}}); }
};

// The field's value after filling `text` into a field that held `prior`.
template <class T>
T Filled(std::string_view text, T prior = T{}) {
  // Moving prior in lets T be a type that cannot be copied, such as a list of unique_ptr.
  One<T> record{std::move(prior), std::string(text)};
  TestFiller().Fill(record);
  // A member of a local is not moved by return alone, so the move is spelled out.
  return std::move(record.value);
}

template <class T>
struct Case {
  std::string_view text;
  T prior;
  T want;
};

template <class T>
void CheckCases(std::initializer_list<Case<T>> cases) {
  for (const auto& c : cases) {
    // The unary plus turns an int8 into an int, so it prints as a number and not as a character. T
    // must support it, so texts go through Filled directly.
    EXPECT_EQ(Filled<T>(c.text, c.prior), c.want)
        << "default \"" << c.text << "\", prior " << +c.prior;
  }
}

// --- The record this program fills ------------------------------------------

struct TestDB {
  std::string host, user, password, name;
  void DescribeFields(FieldList& f) {
    f.Add("Host", host, {{"json", "host"}, {"default", R"(hostname\instanz)"}});
    f.Add("User", user, {{"json", "user"}, {"default", "sa"}});
    f.Add("Password", password, {{"json", "password"}});
    f.Add("Name", name, {{"json", "name"}, {"default", "eazybusiness"}});
  }
};

struct TestImport {
  // Listed without a default; nested records are walked whatever their own tag says.
  TestDB db;
  std::int64_t kuser = 0;
  std::string watch_path, delimiter;
  void DescribeFields(FieldList& f) {
    f.Add("DB", db, {{"json", "db"}});
    f.Add("KUser", kuser, {{"json", "kuser"}, {"default", "1"}});
    f.Add("WatchPath", watch_path, {{"json", "watchpath"}, {"default", "./import"}});
    f.Add("Delimiter", delimiter, {{"json", "delimiter"}, {"default", ","}});
  }
};

struct TestGlobal {
  std::vector<std::string> error_mail_to;
  std::string error_mail_level;
  void DescribeFields(FieldList& f) {
    f.Add("ErrorMailTo", error_mail_to,
          {{"json", "errormailto"}, {"default", "[support@keldmark.example]"}});
    f.Add("ErrorMailLevel", error_mail_level, {{"json", "errormaillevel"}, {"default", "error"}});
  }
};

// Two levels of nesting: the host name is reached through TrackingImport and then DB.
struct TestConfig {
  TestGlobal global;
  TestImport tracking_import;
  int private_state = 7;  // not listed: generic code never sees it
  void DescribeFields(FieldList& f) {
    f.Add("Global", global, {{"json", "global"}});
    f.Add("TrackingImport", tracking_import, {{"json", "trackingimport"}});
  }
};

TEST(SetDefaults, FreshConfigTakesEveryDeclaredDefault) {
  TestConfig config;
  SetDefaults(config);
  EXPECT_THAT(config.global.error_mail_to, ElementsAre("support@keldmark.example"));
  EXPECT_EQ(config.global.error_mail_level, "error");
  EXPECT_EQ(config.tracking_import.db.host, "hostname\\instanz");
  EXPECT_EQ(config.tracking_import.db.user, "sa");
  EXPECT_EQ(config.tracking_import.db.password, "");
  EXPECT_EQ(config.tracking_import.db.name, "eazybusiness");
  EXPECT_EQ(config.tracking_import.kuser, 1);
  EXPECT_EQ(config.tracking_import.watch_path, "./import");
  EXPECT_EQ(config.tracking_import.delimiter, ",");
  EXPECT_EQ(config.private_state, 7);
}

TEST(SetDefaults, SetFieldsKeepTheirValuesAtEveryDepth) {
  TestConfig config;
  config.global.error_mail_to = {"ops@example.org", "it@example.org"};
  config.tracking_import.db.host = "db01\\SQL";
  // Only zero counts as empty, so a negative number is a set value.
  config.tracking_import.kuser = -3;
  config.tracking_import.delimiter = ";";
  SetDefaults(config);
  EXPECT_THAT(config.global.error_mail_to, ElementsAre("ops@example.org", "it@example.org"));
  EXPECT_EQ(config.tracking_import.db.host, "db01\\SQL");
  EXPECT_EQ(config.tracking_import.kuser, -3);
  EXPECT_EQ(config.tracking_import.delimiter, ";");
  // Their empty neighbours still take the defaults.
  EXPECT_EQ(config.global.error_mail_level, "error");
  EXPECT_EQ(config.tracking_import.db.user, "sa");
  EXPECT_EQ(config.tracking_import.watch_path, "./import");
}

TEST(SetDefaults, OneProcessWideFillerWithTheDefaultTag) {
  EXPECT_EQ(&DefaultFiller(), &DefaultFiller());
  EXPECT_EQ(DefaultFiller().tag, "default");
}

TEST(SetDefaults, FieldsWithoutADefaultStayZero) {
  struct Bare {
    std::string text = "";
    std::int32_t number = 0;
    bool flag = false;
    double real = 0;
    // An optional list can tell "never set" from "set but empty"; both lists have to stay never
    // set here.
    std::optional<std::vector<std::string>> list;
    std::optional<std::vector<std::uint8_t>> bytes;
    void DescribeFields(FieldList& f) {
      f.Add("Text", text, {{"json", "text"}});
      f.Add("Number", number);
      f.Add("Flag", flag);
      f.Add("Real", real);
      f.Add("List", list);
      f.Add("Bytes", bytes);
    }
  } bare;
  // The empty scalars are still written, but an empty text reads as false, zero or empty again.
  // For the lists an empty text makes no list at all, not even an empty one.
  SetDefaults(bare);
  EXPECT_EQ(bare.text, "");
  EXPECT_EQ(bare.number, 0);
  EXPECT_FALSE(bare.flag);
  EXPECT_EQ(bare.real, 0);
  EXPECT_FALSE(bare.list.has_value());
  EXPECT_FALSE(bare.bytes.has_value());
}

// --- Scalars ----------------------------------------------------------------

TEST(FillerScalars, Bool) {
  CheckCases<bool>({
      {"true", false, true},
      {"1", false, true},
      {"T", false, true},
      {"yes", false, false},
      {"", false, false},
      {"false", true, true},  // true is not empty, so it stays
  });
}

TEST(FillerScalars, SignedIntegersAreClampedThenCut) {
  // The cut keeps the low byte: 300 is 256 + 44, and -129 has the low byte 0x7F, which is 127. The
  // last case holds 3 beforehand, so its default is not read.
  CheckCases<std::int8_t>({
      {"+5", 0, 5},
      {"-128", 0, -128},
      {"300", 0, 44},
      {"-129", 0, 127},
      {"99999999999999999999", 0, -1},  // int64 maximum, low byte
      {"-99999999999999999999", 0, 0},  // int64 minimum, low byte
      {"12abc", 0, 0},
      {" 5", 0, 0},
      {"9", 3, 3},
  });
  CheckCases<std::int16_t>({{"70000", 0, 4464}, {"-32768", 0, -32768}});
  // 4294967297 is 2^32 + 1 and leaves 1; 2147483648 is 2^31 and becomes the smallest int32,
  // written as a subtraction because 2147483648 does not fit an int.
  CheckCases<std::int32_t>({{"4294967297", 0, 1}, {"2147483648", 0, -2147483647 - 1}});
  // At full width nothing is cut, so the clamping itself shows: one past either limit gives the
  // limit.
  CheckCases<std::int64_t>({
      {"9223372036854775808", 0, std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775809", 0, std::numeric_limits<std::int64_t>::min()},
      {"1", 0, 1},
      {"", 0, 0},
      {"1h", 0, 0},  // a plain integer is not a duration
  });
}

TEST(FillerScalars, UnsignedIntegersTakeNoSign) {
  // 511 is 256 + 255, so 255 remains. 2^64 is first clamped to the 64-bit maximum, whose low byte
  // is again 255.
  CheckCases<std::uint8_t>({
      {"255", 0, 255},
      {"256", 0, 0},
      {"511", 0, 255},
      {"18446744073709551616", 0, 255},
      {"-5", 0, 0},
      {"+5", 0, 0},
      {"9", 3, 3},
  });
  CheckCases<std::uint16_t>({{"65537", 0, 1}});
  CheckCases<std::uint32_t>({{"4294967296", 0, 0}});
  CheckCases<std::uint64_t>(
      {{"99999999999999999999", 0, std::numeric_limits<std::uint64_t>::max()}});
}

TEST(FillerScalars, FloatsReadAtDoubleThenRoundedForFloat) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  CheckCases<double>({
      {"0x1.8p1", 0, 3},
      {"-2.5e3", 0, -2500},
      {"1.5", 2.5, 2.5},
      {"abc", 0, 0},
  });
  CheckCases<float>({
      {"0.1", 0, 0.1f},
      {"3.4e39", 0, kInf},  // a double, but beyond float
      {"-INF", 0, -kInf},
      // Exactly halfway between 1 and the next float once read as a double,
      // so rounding to even gives 1; read straight as a float it would not.
      {"1.0000000596046447753906251", 0, 1.0f},
  });
  // NaN differs from itself, so it cannot go into a table compared with EXPECT_EQ.
  EXPECT_TRUE(std::isnan(Filled<float>("nan")));
}

TEST(FillerScalars, FloatEmptinessNegativeZeroYesNanNo) {
  EXPECT_EQ(Filled<double>("7", -0.0), 7);
  EXPECT_TRUE(std::isnan(Filled<double>("7", std::numeric_limits<double>::quiet_NaN())));
  EXPECT_EQ(Filled<float>("7", -0.0f), 7);
}

TEST(FillerScalars, TextsWithTemplates) {
  // The raw string holds one backslash, which has to pass through the template step unchanged.
  EXPECT_EQ(Filled<std::string>(R"(hostname\instanz)"), R"(hostname\instanz)");
  EXPECT_EQ(Filled<std::string>("from {{date:0,0,1}} at {{time:1,,}}"),
            "from 2024-02-01 at 13:00:00");
  EXPECT_EQ(Filled<std::string>("{{Date:0,0,1}}"), "{{Date:0,0,1}}");
  EXPECT_EQ(Filled<std::string>("{{date:0,0,1}}", "kept"), "kept");
}

TEST(FillerScalars, DurationsByTheirDeclaredType) {
  // A duration has the kind kInt64, so these readings show that the type table is asked first.
  EXPECT_EQ(Filled<util::Duration>("1h30m"), minutes(90));
  EXPECT_EQ(Filled<util::Duration>("-1.5h"), -minutes(90));
  // 1.5 microseconds make a count of 1500, so the count is in nanoseconds; the escape is a Greek
  // mu.
  EXPECT_EQ(Filled<util::Duration>("1.5\u03bcs"), util::Duration(1500));
  EXPECT_EQ(Filled<util::Duration>("90"), util::Duration::zero());  // no unit: not a duration
  EXPECT_EQ(Filled<util::Duration>("1h", minutes(5)), minutes(5));
}

// --- Lists ------------------------------------------------------------------

using Texts = std::optional<std::vector<std::string>>;

// The optional separates a list left alone (nullopt) from one made with no items. Only the outer
// brackets come off, so "[[x]]" gives "[x]", and one comma makes two items, even in "[,]".
TEST(FillerLists, BracketRuleForTexts) {
  struct ListCase {
    std::string_view text;
    Texts want;
  } cases[] = {
      {"[a,b]", std::vector<std::string>{"a", "b"}},
      {"[a, b]", std::vector<std::string>{"a", " b"}},  // nothing trimmed
      {"[ a ]", std::vector<std::string>{" a "}},
      {"[a,,b]", std::vector<std::string>{"a", "", "b"}},
      {"[,]", std::vector<std::string>{"", ""}},
      {"[\"a,b\"]", std::vector<std::string>{"\"a", "b\""}},  // no quoting
      {"[[x]]", std::vector<std::string>{"[x]"}},
      {"[a]]", std::vector<std::string>{"a]"}},
      // Splitting comes first, so a placeholder never survives whole in a list.
      {"[{{date:0,0,1}},x]", std::vector<std::string>{"{{date:0", "0", "1}}", "x"}},
      {"[]", std::vector<std::string>{}},  // present but empty
      {"a,b", std::nullopt},
      {"[a,b", std::nullopt},
      {" [a]", std::nullopt},
      {"[a]\n", std::nullopt},
      {"[a\nb]", std::nullopt},
      {"[", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Filled<Texts>(c.text), c.want) << c.text;
  }
}

TEST(FillerLists, NonEmptyListsStay) {
  EXPECT_THAT(Filled<std::vector<std::string>>("[a,b]", {"x"}), ElementsAre("x"));
  EXPECT_THAT(Filled<std::vector<std::string>>("[a,b]"), ElementsAre("a", "b"));
  EXPECT_THAT(Filled<std::vector<std::string>>("a,b"), IsEmpty());
}

TEST(FillerLists, ElementsReadByTheirKindAlone) {
  // x and " 4" cannot be read and give 0 in their places, so one bad item does not spoil the list;
  // 300 is cut to 44.
  EXPECT_THAT(Filled<std::vector<std::int8_t>>("[1,+2,x,300, 4]"), ElementsAre(1, 2, 0, 44, 0));
  EXPECT_THAT(Filled<std::vector<std::uint16_t>>("[1,-1,65536]"), ElementsAre(1, 0, 0));
  EXPECT_THAT(Filled<std::vector<bool>>("[true,0,T,yes]"), ElementsAre(true, false, true, false));
  EXPECT_THAT(Filled<std::vector<double>>("[0x1p-1,-inf,x]"),
              ElementsAre(0.5, -std::numeric_limits<double>::infinity(), 0));
  // Durations in a list are read as integers: the type table is not consulted.
  EXPECT_THAT(Filled<std::vector<util::Duration>>("[1h,2]"),
              ElementsAre(util::Duration(0), util::Duration(2)));
}

TEST(FillerLists, NestedListsFollowTheSameRule) {
  using Nested = std::vector<std::vector<int>>;
  // No inner list holds a comma, so the outer split yields "[1]", "[2]" and "[]", each a complete
  // list.
  EXPECT_EQ(Filled<Nested>("[[1],[2],[]]"), (Nested{{1}, {2}, {}}));
  // Commas split the outer list first, so "[1" and "2]" are not lists.
  EXPECT_EQ(Filled<Nested>("[[1,2]]"), (Nested{{}, {}}));
  using NestedBytes = std::vector<std::vector<std::uint8_t>>;
  // Each inner list is new and so never set, which is why it takes the bytes of its item: "ab"
  // gives two.
  EXPECT_EQ(Filled<NestedBytes>("[ab,c]"), (NestedBytes{{'a', 'b'}, {'c'}}));
}

TEST(FillerLists, BytesTakeTheTextOnlyWhenNeverSet) {
  using Bytes = std::optional<std::vector<std::uint8_t>>;
  using V = std::vector<std::uint8_t>;
  // prior covers the three states of a byte list: null, empty and filled. Only null takes the
  // text.
  struct BytesCase {
    std::string_view text;
    Bytes prior;
    Bytes want;
  } cases[] = {
      {"abc", std::nullopt, V{'a', 'b', 'c'}},
      {"[1,2]", std::nullopt, V{'[', '1', ',', '2', ']'}},  // no list rule for bytes
      {"abc", V{}, V{}},                                    // set, even if empty
      {"abc", V{'x'}, V{'x'}},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Filled<Bytes>(c.text, c.prior), c.want) << c.text;
  // A plain vector cannot be null: empty counts as never set.
  EXPECT_EQ(Filled<V>("ab"), (V{'a', 'b'}));
}

struct Contact {
  std::string name, mail;
  int priority = 0;
  void DescribeFields(FieldList& f) {
    f.Add("Name", name, {{"default", "anonymous"}});
    f.Add("Mail", mail);
    f.Add("Priority", priority, {{"default", "5"}});
  }
};

TEST(FillerLists, RecordElementsAreWalkedInPlace) {
  // One element starts empty and one has its name and priority set, so both outcomes show in one
  // list.
  std::vector<Contact> prior(2);
  prior[1].name = "Ada";
  prior[1].priority = 1;
  auto got = Filled<std::vector<Contact>>("[ignored,text]", prior);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "anonymous");
  EXPECT_EQ(got[0].priority, 5);
  EXPECT_EQ(got[1].name, "Ada");
  EXPECT_EQ(got[1].priority, 1);
  // Walking adds no elements: an empty list of records stays empty whatever its text says.
  EXPECT_THAT(Filled<std::vector<Contact>>("[x,y]"), IsEmpty());
}

TEST(FillerLists, ElementsWithoutAReadingLeaveTheListAlone) {
  using Maps = std::vector<std::map<std::string, int>>;
  EXPECT_THAT(Filled<Maps>("[a,b]"), IsEmpty());
  using Pointers = std::optional<std::vector<std::unique_ptr<int>>>;
  // Null rather than empty: the test for an element reading comes before the list is made.
  EXPECT_FALSE(Filled<Pointers>("[1]").has_value());
}

// --- Other kinds ------------------------------------------------------------

TEST(FillerOtherKinds, StayAsTheyAre) {
  int target = 4;
  struct Others {
    std::map<std::string, int> map;
    int* pointer = nullptr;
    std::unique_ptr<util::Duration> duration;
    std::array<int, 2> array{1, 0};
    std::complex<double> complex;
    void DescribeFields(FieldList& f) {
      f.Add("Map", map, {{"default", "{a:1}"}});
      f.Add("Pointer", pointer, {{"default", "5"}});
      f.Add("Duration", duration, {{"default", "1h"}});
      f.Add("Array", array, {{"default", "[7,8]"}});
      f.Add("Complex", complex, {{"default", "1+2i"}});
    }
  } others;
  TestFiller().Fill(others);
  EXPECT_TRUE(others.map.empty());
  EXPECT_EQ(others.pointer, nullptr);
  EXPECT_EQ(others.duration, nullptr);
  EXPECT_EQ(others.array, (std::array<int, 2>{1, 0}));
  EXPECT_EQ(others.complex, std::complex<double>());

  // In this second round the pointers have targets, and the zero duration would take "1h" if the
  // filler wrote through the pointer.
  others.pointer = &target;
  others.duration = std::make_unique<util::Duration>(0);
  TestFiller().Fill(others);
  EXPECT_EQ(others.pointer, &target);
  EXPECT_EQ(target, 4);
  // The type hash does look through the pointer and finds ReadDuration, which stops because the
  // value itself is not of kind kInt64.
  EXPECT_EQ(*others.duration, util::Duration::zero());
}

// --- Look-up order ----------------------------------------------------------

struct Named {
  static constexpr std::string_view kTypePackage = "test";
  static constexpr std::string_view kTypeName = "Named";
  int x = 0;
  void DescribeFields(FieldList& f) { f.Add("X", x); }
};

TEST(GetTypeHash, PackageAndNameOfTheDeclaredType) {
  EXPECT_EQ(GetTypeHash(TypeOf<util::Duration>()), "util.Duration");
  // Every level of pointer is taken off, raw or unique_ptr, before the name is read.
  EXPECT_EQ(GetTypeHash(TypeOf<util::Duration*>()), "util.Duration");
  EXPECT_EQ(GetTypeHash(TypeOf<std::unique_ptr<util::Duration>>()), "util.Duration");
  EXPECT_EQ(GetTypeHash(TypeOf<util::Duration**>()), "util.Duration");
  EXPECT_EQ(GetTypeHash(TypeOf<std::int64_t>()), ".int64");
  EXPECT_EQ(GetTypeHash(TypeOf<Named>()), "test.Named");
  // A list has neither package nor name here; types like that share the hash ".".
  EXPECT_EQ(GetTypeHash(TypeOf<std::vector<util::Duration>>()), ".");
}

struct Timeouts {
  // connect and read share a type, so a function registered for just one of them has to be found
  // by name.
  util::Duration connect{}, read{};
  std::int64_t retries = 0;
  std::string host;
  TestDB db;
  void DescribeFields(FieldList& f) {
    f.Add("Connect", connect, {{"default", "5s"}});
    f.Add("Read", read, {{"default", "7s"}});
    f.Add("Retries", retries, {{"default", "3"}});
    f.Add("Host", host, {{"default", "declared"}});
    f.Add("DB", db);
  }
};

TEST(FillerLookup, NameBeforeTypeBeforeKind) {
  Filler filler = newDefaultFiller();
  std::vector<const FieldData*> parents;
  filler.func_by_name["Read"] = [](const FieldData& f) { f.value.SetInt(1); };
  // Collects the parent of every call, which also counts the calls.
  filler.func_by_name["Host"] = [&parents](const FieldData& f) {
    parents.push_back(f.parent);
    f.value.SetString("by name: " + f.tag_value);
  };
  // Keyed ".int64", so durations do not match it although their kind is kInt64.
  filler.func_by_type[GetTypeHash(TypeOf<std::int64_t>())] = [](const FieldData& f) {
    f.value.SetInt(-1);
  };
  Timeouts t;
  filler.Fill(t);
  EXPECT_EQ(t.read, util::Duration(1));
  EXPECT_EQ(t.connect, std::chrono::seconds(5));  // type table: util.util::Duration
  EXPECT_EQ(t.retries, -1);                       // type table beats the int64 kind
  EXPECT_EQ(t.host, "by name: declared");
  // One entry only: the Host of the nested DB never reached the function above, and the walk
  // passed no parent.
  EXPECT_THAT(parents, ElementsAre(nullptr));
  // Nested records are walked by the process-wide filler, which has no
  // function for "Host".
  EXPECT_EQ(t.db.host, "hostname\\instanz");
}

TEST(FillerLookup, NoFunctionLeavesTheField) {
  Filler filler = newDefaultFiller();
  filler.func_by_kind.erase(Kind::kString);
  filler.func_by_type.clear();
  filler.func_by_name["Retries"] = nullptr;  // an empty entry counts as none
  Timeouts t;
  filler.Fill(t);
  EXPECT_EQ(t.host, "");
  EXPECT_EQ(t.connect, util::Duration::zero());  // read as a plain integer: "5s" is not one
  EXPECT_EQ(t.retries, 3);
}

TEST(FillerLookup, CustomTag) {
  Filler filler = newDefaultFiller();
  // The json names now serve as default texts. TestDB is filled directly because a nested record
  // would still be walked under "default".
  filler.tag = "json";
  TestDB db;
  filler.Fill(db);
  EXPECT_EQ(db.host, "host");
  // Password has a json tag but no default one, so this value can only come from the changed tag.
  EXPECT_EQ(db.password, "password");
}

}  // namespace
}  // namespace config
