// Connection strings: parsing, assigning by priority, conversions, quoting, writing, the
// extension builder, protected values and a round trip of random values.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "access/QVConnectionString.h"
#include "common/TestTools.h"
#include "core/RtlStrings.h"

namespace tvx {
namespace {

using test::MessageOf;

constexpr int32_t cDatabase = 1001;
constexpr int32_t cDirect = 1002;
constexpr int32_t cTimeout = 1003;
constexpr int32_t cMode = 1004;
constexpr int32_t cKey = 1005;
constexpr int32_t cFlag = 1006;
constexpr int32_t cExtra = 2001;
// The builder knows a parameter with this code by name but neither sets nor writes its value.
constexpr int32_t cIgnored = -8;

// The position of a name is its ordinal, so lmShared is 2. The "lm" prefix is handed to
// AddEnumParam, which makes it optional on reading and drops it on writing.
constexpr std::string_view cModeNames[] = {"lmNormal", "lmExclusive", "lmShared"};
constexpr TEnumTypeInfo cModeType{"TLockingMode", cModeNames};

// The settings a builder reads and writes, with a journal of the set calls.
struct TOwner {
  std::map<int32_t, Variant> Values;
  std::vector<std::string> Journal;
  // A set of this code raises.
  int32_t FailOn = 0;

  TGetConnectionStringParamMethod Getter() {
    // The lambda keeps a pointer to this owner, so the owner must outlive the builder and stay
    // where it is in memory.
    return [this](int32_t Code) {
      auto it = Values.find(Code);
      // A code that was never set reads as Null, which the builder skips on writing.
      return it == Values.end() ? Variant::Null() : it->second;
    };
  }
  TSetConnectionStringParamMethod Setter() {
    return [this](int32_t Code, const Variant& Value) {
      // The refusal comes before the store, so a refused value shows up neither in Values nor in
      // Journal.
      if (Code == FailOn) throw Exception("refused");
      Values[Code] = Value;
      Journal.push_back(IntToStr(Code) + "=" + Value.AsString());
    };
  }
};

class TTestBuilder : public TQVConnectionStringBuilder {
 protected:
  // The table mixes priorities with an order of adding. Assigning and writing go by priority
  // first, then by position in this table for writing, so moving an entry changes the strings the
  // tests expect.
  void InitParams() override {
    TQVConnectionStringBuilder::InitParams();
    static constexpr std::string_view databaseSynonyms[] = {"Data Source"};
    static constexpr std::string_view keySynonyms[] = {"PWD", "Password"};
    AddParam(ppNormal, "Database", databaseSynonyms, cDatabase, cParamString, Variant(""));
    AddParam(ppHighest, "Direct", {}, cDirect, cParamBoolean, Variant(true));
    AddParam(ppLow, "Busy Timeout", {}, cTimeout, cParamInteger, Variant(int32_t{0}));
    // Two values of this parameter stay out of the written string: the default 0 and the omitted
    // value 2. Ordinal 1 is thus the one that can be seen in the output.
    AddEnumParam(ppNormal, "Locking Mode", {}, cMode, cParamEnum, Variant(int32_t{0}), &cModeType,
                 "lm", Variant(int32_t{2}));
    // AddParam returns the new entry, and marking it Secret keeps its value and the cause of a
    // failure out of messages.
    AddParam(ppNormal, "Encryption Key", keySynonyms, cKey, cParamString, Variant("")).Secret =
        true;
    AddParam(ppLowest, "Flag", {}, cFlag, cParamBoolean, Variant::Null());
    AddParam(ppNormal, "Ignored", {}, cIgnored, cParamString, Variant(""));
  }
};

class TExtBuilder : public TQVConnectionStringBuilder {
 protected:
  // The single parameter has a code of its own, so it does not collide with the table of the main
  // builder.
  void InitParams() override { AddParam(ppNormal, "Extra", {}, cExtra, cParamString, Variant("")); }
};

class ConnectionString : public ::testing::Test {
 protected:
  void SetUp() override {
    Builder = TConnectionStringBuilder::Create<TTestBuilder>(Owner.Getter(), Owner.Setter());
    // Setting the defaults goes through the setter and fills the journal, so it is cleared
    // afterwards and a test sees its own calls alone.
    Builder->InitDefaults();
    Owner.Journal.clear();
  }
  std::string Str(int32_t Code) { return Owner.Values[Code].AsString(); }

  // Members are destroyed in reverse order, so the builder, whose methods point to Owner, goes
  // first. Owner must stay declared above it.
  TOwner Owner;
  std::unique_ptr<TTestBuilder> Builder;
};

TEST_F(ConnectionString, HigherPriorityIsAssignedFirstAndTheLaterOfTwoNamesWins) {
  // Direct is second in the text but has the highest priority, so it is set first. The two
  // Database entries keep their text order, a.db then b.db, so b.db remains. Busy Timeout has low
  // priority and comes last.
  Builder->SetConnectionString("Database=a.db;Direct=False;Busy Timeout=5;database=b.db");
  EXPECT_EQ(Owner.Journal,
            (std::vector<std::string>{"1002=False", "1001=a.db", "1001=b.db", "1003=5"}));
  // A parameter of the ignored code is accepted and never set.
  Owner.Journal.clear();
  Builder->SetConnectionString("Ignored=x");
  EXPECT_TRUE(Owner.Journal.empty());
}

TEST_F(ConnectionString, NamesMatchInAnyCaseAndBySynonym) {
  struct TCase {
    const char* Text;
    int32_t Code;
    const char* Value;
  };
  // Blanks around a name and around an unquoted value are dropped, and a synonym stores under the
  // code of its parameter.
  const TCase cases[] = {
      {"DATABASE=x", cDatabase, "x"},
      {"data source=y", cDatabase, "y"},
      {"  Data Source  =  z  ", cDatabase, "z"},
      {"pwd=k1", cKey, "k1"},
      {"PassWord=k2", cKey, "k2"},
      {"encryption key=k3", cKey, "k3"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    Builder->SetConnectionString(c.Text);
    EXPECT_EQ(Str(c.Code), c.Value);
  }
}

TEST_F(ConnectionString, ParsingKeepsTheTextAsWritten) {
  struct TCase {
    const char* Text;
    std::vector<std::pair<std::string, std::string>> Pairs;
  };
  // The first "=" splits name from value, so k=a=b=c gives a=b=c. A quoted value loses its outer
  // quotes and its doubled quotes become single, with inner blanks kept. A quote in the middle, as
  // in a"b;c"d, still hides the semicolon but stays in the text, and a quoted name keeps its
  // quotes. Words such as and, or comment starts such as //, have no meaning here.
  const TCase cases[] = {
      {"", {}},
      {" ;; ; ", {}},
      {"a=1;;b=2;", {{"a", "1"}, {"b", "2"}}},
      {"Database=/d/rock and roll.db", {{"Database", "/d/rock and roll.db"}}},
      {"x=not or and;y = a AND b", {{"x", "not or and"}, {"y", "a AND b"}}},
      {"Database=\" a;b=\"\"c\"\" \"", {{"Database", " a;b=\"c\" "}}},
      {"k=a=b=c", {{"k", "a=b=c"}}},
      {"k=\"\"", {{"k", ""}}},
      {"k=a\"b;c\"d;m=1", {{"k", "a\"b;c\"d"}, {"m", "1"}}},
      {"k=//x;m=/*y", {{"k", "//x"}, {"m", "/*y"}}},
      {"\"n;m\"=v", {{"\"n;m\"", "v"}}},
      {"k=a\x01"
       "b",
       {{"k",
         "a\x01"
         "b"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // The second argument allows a name to occur twice; with false a repeat raises an error, as
    // the next test shows.
    auto list = Builder->ParseConnectionString(c.Text, true);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int32_t i = 0; i < list->Count(); ++i)
      pairs.emplace_back(list->GetKey(i), list->GetValueFromIndex(i));
    EXPECT_EQ(pairs, c.Pairs);
  }
}

TEST_F(ConnectionString, SyntaxAndNameErrors) {
  struct TCase {
    const char* Text;
    const char* Message;
  };
  // Of several unknown names the first in the text is reported, spelled as written: "fOO bar" and
  // not Baz. A segment without "=" is reported without its text.
  const TCase cases[] = {
      {"=x", "Connection parameter name missing"},
      {"Database=a; =x", "Connection parameter name missing"},
      {"Foo=1", "Connection parameter name is unknown: Foo"},
      {"Database=a;fOO bar=1;Baz=2", "Connection parameter name is unknown: fOO bar"},
      {"PWD secret;Database=x", "Connection parameter value missing"},
      {"Database=x;PWD secret", "Connection parameter value missing"},
      // A single quote is no string quote: "b'" is a segment without "=".
      {"Database='a;b'", "Connection parameter value missing"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(MessageOf<EConnectionStringError>([&] { Builder->SetConnectionString(c.Text); }),
              c.Message);
  }
  // Names are compared without regard to case, so A repeats a, and the message shows the second
  // spelling.
  EXPECT_EQ(MessageOf<EConnectionStringError>(
                [&] { (void)Builder->ParseConnectionString("a=1;A=2", false); }),
            "Connection parameter can't be added twice: A");
  EXPECT_EQ(Builder->ParseConnectionString("a=1;A=2", true)->Count(), 2);
}

TEST_F(ConnectionString, ValueConversionFailuresNameTheParameterAndTheCause) {
  // The message has three parts parted by CR LF: the heading, the parameter with its value, and
  // the text of the exception that caused the failure.
  EXPECT_EQ(MessageOf<EConnectionStringError>([&] { Builder->SetConnectionString("Direct=yes"); }),
            "Invalid connection parameter or value:\r\n  Direct=yes\r\n"
            "'yes' is not a valid boolean value");
  EXPECT_EQ(
      MessageOf<EConnectionStringError>([&] { Builder->SetConnectionString("Busy Timeout=1x"); }),
      "Invalid connection parameter or value:\r\n  Busy Timeout=1x\r\n"
      "'1x' is not a valid integer value");
  // An exception from the set method is wrapped in the same way as a failed conversion, so callers
  // see one exception type.
  Owner.FailOn = cDatabase;
  EXPECT_EQ(MessageOf<EConnectionStringError>([&] { Builder->SetConnectionString("Database=q"); }),
            "Invalid connection parameter or value:\r\n  Database=q\r\nrefused");
}

TEST_F(ConnectionString, BooleanIntegerAndEnumerationTexts) {
  struct TCase {
    const char* Text;
    int32_t Code;
    Variant Expected;
  };
  // A boolean takes True and False in any case, or a number, where nonzero such as -3 means true.
  // An enumeration name matches with or without its prefix. An unknown name raises nothing and
  // gives the default 0, unlike bad text for a boolean or an integer.
  const TCase cases[] = {
      {"Direct=TRUE", cDirect, Variant(true)},
      {"Direct=false", cDirect, Variant(false)},
      {"Direct=0", cDirect, Variant(false)},
      {"Direct=-3", cDirect, Variant(true)},
      {"Busy Timeout=-12", cTimeout, Variant(int32_t{-12})},
      {"Locking Mode=lmExclusive", cMode, Variant(int32_t{1})},
      {"Locking Mode=shared", cMode, Variant(int32_t{2})},
      {"Locking Mode=EXCLUSIVE", cMode, Variant(int32_t{1})},
      {"Locking Mode=nonsense", cMode, Variant(int32_t{0})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // 77 is none of the expected results, so a value the builder failed to set cannot pass by
    // luck.
    Owner.Values[c.Code] = Variant(int32_t{77});
    Builder->SetConnectionString(c.Text);
    // The kind is checked besides the value, since Direct=0 has to be stored as a boolean and not
    // as the integer that was written.
    EXPECT_EQ(Owner.Values[c.Code].VarType(), c.Expected.VarType());
    EXPECT_TRUE(Owner.Values[c.Code] == c.Expected);
  }
}

TEST_F(ConnectionString, ProtectedValuesNeverAppearInMessages) {
  // A decrypt method that fails with the text in its message, and a set method that echoes.
  Builder->SetDecryptMethod([](int32_t Code, const std::string& Value) -> std::string {
    if (Code == cKey) throw EConvertError("cannot decrypt " + Value);
    return Value;
  });
  // The text uses the synonym PWD, but the message shows the main name with *** for the value. The
  // third part with the cause is missing, because the exception here repeats the secret.
  const std::string message = MessageOf<EConnectionStringError>(
      [&] { Builder->SetConnectionString("Database=d;PWD=s3cr3t"); });
  EXPECT_EQ(message, "Invalid connection parameter or value:\r\n  Encryption Key=***");
  EXPECT_EQ(message.find("s3cr3t"), std::string::npos);

  // A failing write of the protected value keeps its cause out as well.
  Builder->SetDecryptMethod(nullptr);
  Builder->SetEncryptMethod([](int32_t Code, const std::string& Value) -> std::string {
    if (Code == cKey) throw EConvertError("cannot encrypt " + Value);
    return Value;
  });
  Owner.Values[cKey] = Variant("s3cr3t");
  // For an ordinary parameter a third part would give the cause; here it is left out because the
  // encrypt method puts the value into its message.
  EXPECT_EQ(MessageOf<EConnectionStringError>([&] { (void)Builder->GetConnectionString(); }),
            "Internal error\r\nConnection parameter: Encryption Key");
}

TEST_F(ConnectionString, QuotingAndDequoting) {
  struct TCase {
    std::string Value;
    std::string Quoted;
  };
  // Quotes are added when the value holds a semicolon, an equals sign or a quote, or when it
  // starts or ends with a blank or tab. Inner blanks alone need none. Quotes inside are doubled,
  // so a single quote character becomes four: two doubled ones between the outer pair.
  const TCase cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a b", "a b"},
      {"a;b", "\"a;b\""},
      {"a=b", "\"a=b\""},
      {"a\"b", "\"a\"\"b\""},
      {"\"x\"", "\"\"\"x\"\"\""},
      {" edge", "\" edge\""},
      {"edge\t", "\"edge\t\""},
      {"\"", "\"\"\"\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Value);
    EXPECT_EQ(Builder->QuoteValue(c.Value), c.Quoted);
    bool wasQuoted = false;
    EXPECT_EQ(Builder->Dequote(c.Quoted, wasQuoted), c.Value);
    // Since quoting changes the text whenever it applies, a difference between the two columns
    // tells whether Dequote must report quotes.
    EXPECT_EQ(wasQuoted, c.Quoted != c.Value);
  }
  // Starting from true shows that Dequote resets the flag. One lone quote has no closing partner,
  // so it is ordinary text and comes back as it is.
  bool wasQuoted = true;
  EXPECT_EQ(Builder->Dequote("\"", wasQuoted), "\"");
  EXPECT_FALSE(wasQuoted);
}

TEST_F(ConnectionString, WritingSkipsNullEmptyDefaultAndOmittedValues) {
  // Right after SetUp the settings equal their defaults, so there is nothing to write.
  EXPECT_EQ(Builder->GetConnectionString(), "");
  Owner.Values[cFlag] = Variant::Null();      // Null
  Owner.Values[cTimeout] = Variant("");       // empty text of an integer
  Owner.Values[cMode] = Variant(int32_t{2});  // omitted
  Owner.Values[cDirect] = Variant(true);      // default
  Owner.Values[cIgnored] = Variant("never");  // ignored code
  EXPECT_EQ(Builder->GetConnectionString(), "");

  Owner.Values[cDirect] = Variant(false);
  Owner.Values[cTimeout] = Variant(int32_t{30});
  Owner.Values[cMode] = Variant(int32_t{1});
  Owner.Values[cDatabase] = Variant("a;b.db");
  Owner.Values[cFlag] = Variant(true);
  // The order follows priority and table position, not the order of the assignments above: Direct
  // is highest, Database and Locking Mode are normal in table order, then Busy Timeout and Flag.
  // The enumeration loses its prefix, and the semicolon forces quotes on the file name.
  EXPECT_EQ(Builder->GetConnectionString(),
            "Direct=False;Database=\"a;b.db\";Locking Mode=Exclusive;Busy Timeout=30;Flag=True");
}

TEST_F(ConnectionString, WrongVariantKindsAreInternalErrors) {
  struct TCase {
    int32_t Code;
    Variant Value;
    const char* Message;
  };
  // Writing does not convert between kinds: an integer 1 is refused for a boolean and 2.0 for an
  // enumeration. Ordinal 9 has no name among the three. An Empty value is an error, whereas Null
  // is skipped.
  const TCase cases[] = {
      {cTimeout, Variant(1.5),
       "Internal error\r\nConnection parameter: Busy Timeout\r\n"
       "Could not convert into ordinal value"},
      {cDirect, Variant(int32_t{1}),
       "Internal error\r\nConnection parameter: Direct\r\n"
       "Could not convert into boolean value"},
      {cMode, Variant(2.0),
       "Internal error\r\nConnection parameter: Locking Mode\r\n"
       "Could not convert into enumeration"},
      {cMode, Variant(int32_t{9}),
       "Internal error\r\nConnection parameter: Locking Mode\r\n"
       "Could not convert into enumeration"},
      {cDatabase, Variant(),
       "Internal error\r\nConnection parameter: Database\r\n"
       "Value can't be Empty"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    // A fresh set of defaults removes the wrong value of the previous row. Otherwise the bad
    // Direct value, which is written first, would hide the Locking Mode errors that follow.
    SetUp();
    Owner.Values[c.Code] = c.Value;
    EXPECT_EQ(MessageOf<EConnectionStringError>([&] { (void)Builder->GetConnectionString(); }),
              c.Message);
  }
}

TEST_F(ConnectionString, ScramblerProtectsStoredValues) {
  // Reverses the text of the protected code on writing and back on reading.
  const auto reverse = [](int32_t Code, const std::string& Value) {
    // The method is called for other codes as well, so it must hand their values back unchanged.
    return Code == cKey ? std::string(Value.rbegin(), Value.rend()) : Value;
  };
  Builder->SetEncryptMethod(reverse);
  Builder->SetDecryptMethod(reverse);
  // Decryption runs between parsing and storing, so abc is stored as cba; writing reverses it back
  // to abc.
  Builder->SetConnectionString("PWD=abc;Database=d");
  EXPECT_EQ(Str(cKey), "cba");
  EXPECT_EQ(Builder->GetConnectionString(), "Database=d;Encryption Key=abc");
  // Encryption comes before quoting: k;1 is first reversed to 1;k and then quoted for its
  // semicolon. The other way round, the quotes would be reversed along with the text.
  Owner.Values[cKey] = Variant("k;1");
  EXPECT_EQ(Builder->GetConnectionString(), "Database=d;Encryption Key=\"1;k\"");
}

TEST_F(ConnectionString, ExtensionBuilderReadsAndWritesAfterThisOne) {
  // The method is set before the extension builder exists, yet Extra is written as <e1> below, so
  // the extension has to take over the methods of its parent.
  Builder->SetEncryptMethod([](int32_t, const std::string& V) { return "<" + V + ">"; });
  Builder->SetExtBuilderClass(&TConnectionStringBuilderClassOf<TExtBuilder>::Instance());
  ASSERT_NE(Builder->GetExtBuilder(), nullptr);
  EXPECT_NE(Builder->FindParamByName("extra"), nullptr);
  EXPECT_EQ(Builder->FindParamByCode(cExtra)->Name, "Extra");
  // Seven parameters of the main table and one of the extension.
  EXPECT_EQ(Builder->GetAllParams().size(), 8u);

  // Extra stands first in the text and has the same priority as Database, but the extension
  // assigns its parameters after the main builder.
  Builder->SetConnectionString("Extra=e1;Database=d");
  EXPECT_EQ(Owner.Journal, (std::vector<std::string>{"1001=d", "2001=e1"}));
  EXPECT_EQ(Builder->GetConnectionString(), "Database=<d>;Extra=<e1>");

  // Passing null removes the extension, and its names become unknown again.
  Builder->SetExtBuilderClass(nullptr);
  EXPECT_EQ(Builder->GetExtBuilder(), nullptr);
  EXPECT_EQ(MessageOf<EConnectionStringError>([&] { Builder->SetConnectionString("Extra=1"); }),
            "Connection parameter name is unknown: Extra");
}

TEST_F(ConnectionString, IfChangedRestoresThePreviousSettingsOnFailure) {
  Builder->SetConnectionString("Database=first.db;Busy Timeout=7");
  // The plain form keeps what was set before the failure.
  EXPECT_THROW(Builder->SetConnectionString("Database=second.db;Nope=1"), EConnectionStringError);
  // Database was assigned before the unknown name was reported, and nothing takes it back.
  EXPECT_EQ(Str(cDatabase), "second.db");

  Builder->SetConnectionString("Database=first.db");
  const std::string before = Builder->GetConnectionString();
  EXPECT_EQ(before, "Database=first.db;Busy Timeout=7");
  // Here the old settings return as a whole: the text written afterwards equals the one taken
  // before the call, including the timeout of 7.
  EXPECT_THROW(Builder->SetConnectionStringIfChanged("Database=third.db;Nope=1"),
               EConnectionStringError);
  EXPECT_EQ(Builder->GetConnectionString(), before);

  // A text equal to the current one changes nothing, not even the defaults.
  Owner.Journal.clear();
  Builder->SetConnectionStringIfChanged(before);
  EXPECT_TRUE(Owner.Journal.empty());
  // A new text starts from the defaults.
  Builder->SetConnectionStringIfChanged("Database=x.db");
  // Busy Timeout=7 is gone because the new text does not mention it and the defaults were set
  // first.
  EXPECT_EQ(Builder->GetConnectionString(), "Database=x.db");
}

TEST_F(ConnectionString, TableReplacesByCodeAndFindsTheLast) {
  EXPECT_EQ(Builder->IndexOfCode(cTimeout), 2);
  // Adding a known code replaces the entry in place: index 2 and the count stay, while name and
  // priority become the new ones. The old name is then no longer found.
  Builder->AddParam(ppHigh, "Timeout", {}, cTimeout, cParamInteger, Variant(int32_t{1}));
  EXPECT_EQ(Builder->IndexOfCode(cTimeout), 2);
  EXPECT_EQ(Builder->GetParam(2)->Name, "Timeout");
  EXPECT_EQ(Builder->IndexOfParamName("busy timeout"), -1);
  EXPECT_EQ(Builder->FindParamByPriorityName(ppHigh, "TIMEOUT"), Builder->GetParam(2));
  // The lookup needs both parts to match, and the replaced entry now has priority ppHigh.
  EXPECT_EQ(Builder->FindParamByPriorityName(ppLow, "TIMEOUT"), nullptr);
  const int32_t count = Builder->GetParamCount();
  Builder->DeleteParam(cTimeout);
  EXPECT_EQ(Builder->GetParamCount(), count - 1);
  EXPECT_EQ(Builder->FindParamByCode(cTimeout), nullptr);
}

// Both methods are required at creation, so a builder without one of them never comes into being.
TEST_F(ConnectionString, MissingMethodsAreAnAssertion) {
  TOwner owner;
  EXPECT_THROW((void)TConnectionStringBuilder::Create<TTestBuilder>(owner.Getter(), nullptr),
               EAssertionFailed);
  EXPECT_THROW((void)TConnectionStringBuilder::Create<TTestBuilder>(nullptr, owner.Setter()),
               EAssertionFailed);
}

TEST_F(ConnectionString, CheckDefValueAdjustsDefaults) {
  TOwner owner;
  auto builder = TConnectionStringBuilder::CreateWithCheck<TTestBuilder>(
      owner.Getter(), owner.Setter(), [](int32_t Code, Variant& Value) {
        // The callback gets the default by reference and may change it before it is set.
        if (Code == cDatabase) Value = Variant("default.db");
      });
  builder->InitDefaults();
  EXPECT_EQ(owner.Values[cDatabase].AsString(), "default.db");
  // The adjusted default counts as the default on writing too, so default.db is left out and the
  // string is empty.
  EXPECT_EQ(builder->GetConnectionString(), "");
}

// Random values with the characters that need care survive writing and reading.
TEST_F(ConnectionString, RandomValuesSurviveWritingAndReading) {
  // A fixed seed makes the same values come up in each run, so a failing round can be repeated.
  std::mt19937 random(20261227);
  // These pieces are rare among random characters but are the ones that could upset parsing:
  // separators, quotes, blanks at the edges, word operators and comment starts.
  const std::vector<std::string> fragments = {"\"",  ";",    "=", " ",  "and", "or", "not",
                                              "AND", "\"\"", "x", "/*", "//",  "'",  "\t"};
  for (int round = 0; round < 1000; ++round) {
    std::string value;
    // Zero to seven parts, so empty values occur as well.
    const int parts = static_cast<int>(random() % 8);
    for (int i = 0; i < parts; ++i) {
      if (random() % 2)
        value += fragments[random() % fragments.size()];
      else
        value += static_cast<char>(' ' + random() % 95);  // printable ASCII
    }
    SCOPED_TRACE(value);
    Owner.Values[cDatabase] = Variant(value);
    // The added k keeps this value from being empty, so the protected parameter is written in each
    // round even when the database name is left out.
    Owner.Values[cKey] = Variant(value + "k");
    const std::string text = Builder->GetConnectionString();
    // Without clearing, a value missing from the text would still be found from before and the
    // comparison would prove nothing.
    Owner.Values.clear();
    Builder->SetConnectionString(text);
    ASSERT_EQ(Str(cDatabase), value) << text;
    ASSERT_EQ(Str(cKey), value + "k") << text;
  }
}

}  // namespace
}  // namespace tvx
