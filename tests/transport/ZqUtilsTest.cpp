// Errors and their texts, persistent lists, collections, stream references and the text and
// time routines of the transport base.
#include "transport/base/ZqUtils.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "common/TestTools.h"
#include "core/CLRClasses.h"
#include "transport/base/ZqCompression.h"

namespace tvx {
namespace {

using test::MessageOf;

TEST(ZqError, CodeTextsAndNames) {
  struct TCase {
    TZqErrorCode Code;
    std::vector<TFormatArg> Args;
    const char* Name;
    const char* Message;
  };
  const TCase cases[] = {
      {TZqErrorCode::seUnknownExtensionClass,
       {"X"},
       "zqconsts.sunknownextensionclass",
       "Unknown extension class type: X"},
      {TZqErrorCode::seFailureAlert,
       {40},
       "zqconsts.sfailurealert",
       "The other side has sent a failure alert: [40]"},
      {TZqErrorCode::seStorageNoSet, {}, "zqconsts.sstoragenoset", "Storage is no set"},
      {TZqErrorCode::seSesionTicketTimeExpired,
       {},
       "zqconsts.ssesiontickettimeexpired",
       "Sesion ticket time expired"},
      {TZqErrorCode::seInternalError, {}, "zqconsts.sinternalerror", "Internal Error"},
      {TZqErrorCode::sePositionMoreSize,
       {},
       "zqconsts.spositionmoresize",
       "Position can not be more than Size"},
      {TZqErrorCode::seErrorEncryptingData,
       {},
       "zqconsts.serrorencryptingdata",
       "Error encrypting data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_STREQ(ZqErrorText(c.Code).Name, c.Name);
    EZqError e = c.Args.empty() ? EZqError(c.Code) : EZqError(c.Code, {c.Args[0]});
    EXPECT_EQ(e.Message, c.Message);
    EXPECT_EQ(e.Code, c.Code);
  }
}

TEST(ZqError, EveryCodeHasItsOwnNamedText) {
  std::set<std::string> names;
  for (int32_t i = 0; i < cZqErrorCodeCount; ++i) {
    const TResString& r = ZqErrorText(static_cast<TZqErrorCode>(i));
    EXPECT_TRUE(std::string_view(r.Name).starts_with("zqconsts.s")) << r.Name;
    EXPECT_FALSE(std::string_view(r.Default).empty()) << r.Name;
    EXPECT_TRUE(names.insert(r.Name).second) << "duplicate " << r.Name;
  }
  // The last five follow the codes the constants unit lists.
  EXPECT_EQ(static_cast<int32_t>(TZqErrorCode::sePositionMoreSize), cZqErrorCodeCount - 6);
}

TEST(ZqError, ReplacedTextIsUsed) {
  ReplaceResText("zqconsts.swronghostname", "Falscher Hostname");
  EXPECT_EQ(EZqError(TZqErrorCode::seWrongHostname).Message, "Falscher Hostname");
  ReplaceResText("zqconsts.swronghostname", "");
  EXPECT_EQ(EZqError(TZqErrorCode::seWrongHostname).Message, "Wrong host name");
}

TEST(ZqError, CloneKeepsClassMessageAndCode) {
  EZqError zq(TZqErrorCode::seWrongPort);
  SocketException sock("Connection refused", 111);
  auto zc = CloneException(zq);
  auto sc = CloneException(sock);
  ASSERT_NE(dynamic_cast<EZqError*>(zc.get()), nullptr);
  EXPECT_EQ(dynamic_cast<EZqError*>(zc.get())->Code, TZqErrorCode::seWrongPort);
  EXPECT_EQ(zc->Message, "Wrong port number");
  ASSERT_NE(dynamic_cast<SocketException*>(sc.get()), nullptr);
  EXPECT_EQ(dynamic_cast<SocketException*>(sc.get())->ErrorCode, 111);
  EXPECT_EQ(sc->Message, "Connection refused");
  EXPECT_TRUE(IsClass<Exception>(sc.get()));
  EXPECT_TRUE(IsClass<SocketException>(sc.get()));
}

// ---- Persistent objects and lists ----

class TTest : public TZqPersistent {
 public:
  static constexpr const char* StaticClassName = "TTest";
  explicit TTest(int32_t AValue = 0) : Value(AValue) {}
  const char* ClassName() const noexcept override { return StaticClassName; }
  std::unique_ptr<TZqPersistent> Clone() const override {
    auto c = std::make_unique<TTest>();
    c->Assign(this);
    return c;
  }
  void Assign(const TZqPersistent* Source) override {
    auto* s = dynamic_cast<const TTest*>(Source);
    if (!s) RaiseAssignError(Source);
    Value = s->Value;
  }
  int32_t Value;
};

class TTestChild : public TTest {
 public:
  static constexpr const char* StaticClassName = "TTestChild";
  using TTest::TTest;
  const char* ClassName() const noexcept override { return StaticClassName; }
};

class TOther : public TZqPersistent {
 public:
  static constexpr const char* StaticClassName = "TOther";
  const char* ClassName() const noexcept override { return StaticClassName; }
  std::unique_ptr<TZqPersistent> Clone() const override { return std::make_unique<TOther>(); }
  void Assign(const TZqPersistent* Source) override { RaiseAssignError(Source); }
};

class TTestList : public TZqPersistentObjectList {
 public:
  const TZqPersistentClass& GetItemClassType() const override {
    return TZqPersistentClassOf<TTest>::Instance();
  }
};

TEST(ZqPersistent, AssignErrorNamesBothClasses) {
  TTest t;
  TOther o;
  auto nilMsg = MessageOf<EZqError>([&] { t.Assign(nullptr); });
  EXPECT_EQ(nilMsg, "Cannot assign a nil to a TTest");
  EXPECT_EQ(MessageOf<EZqError>([&] { t.Assign(&o); }), "Cannot assign a TOther to a TTest");
  try {
    t.Assign(&o);
  } catch (const EZqError& e) {
    EXPECT_EQ(e.Code, TZqErrorCode::seAssignError);
  }
}

TEST(ZqPersistentObjectList, AcceptsItemClassAndDescendantsOnly) {
  TTestList list;
  EXPECT_EQ(list.Add(std::make_unique<TTest>(1)), 0);
  EXPECT_EQ(list.Add(std::make_unique<TTestChild>(2)), 1);
  try {
    list.Add(std::make_unique<TOther>());
    FAIL() << "a foreign class was accepted";
  } catch (const EZqError& e) {
    EXPECT_EQ(e.Code, TZqErrorCode::seInvalidObjectClass);
  }
  EXPECT_THROW(list.SetItem(0, std::make_unique<TOther>()), EZqError);
  EXPECT_THROW(list.Add(nullptr), EZqError);
  EXPECT_EQ(list.GetCount(), 2);
  EXPECT_EQ(static_cast<TTest*>(list.GetItem(0))->Value, 1);
}

TEST(ZqPersistentObjectList, BadIndexRaisesPlainListIndexError) {
  TTestList list;
  list.Add(std::make_unique<TTest>(1));
  list.Add(std::make_unique<TTest>(2));
  for (int32_t index : {5, 2, -1}) {
    SCOPED_TRACE(index);
    try {
      list.GetItem(index);
      FAIL() << "no exception";
    } catch (const EZqError&) {
      FAIL() << "an EZqError instead of the plain exception";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.ClassName(), "Exception");
      EXPECT_EQ(e.Message, "List index out of bounds (" + std::to_string(index) + ")");
    }
  }
  EXPECT_THROW(list.Delete(2), Exception);
  EXPECT_THROW(list.SetItem(-1, std::make_unique<TTest>()), Exception);
}

TEST(ZqPersistentObjectList, SetDeleteRemoveAndAssignOwnTheirItems) {
  TTestList list;
  list.Add(std::make_unique<TTest>(1));
  list.Add(std::make_unique<TTestChild>(2));
  list.Add(std::make_unique<TTest>(3));
  list.SetItem(0, std::make_unique<TTest>(10));
  EXPECT_EQ(static_cast<TTest*>(list.GetItem(0))->Value, 10);
  TZqPersistent* third = list.GetItem(2);
  EXPECT_EQ(list.Remove(third), 2);
  EXPECT_EQ(list.Remove(third), -1);
  TTestList copy;
  copy.Add(std::make_unique<TTest>(99));
  copy.Assign(list);
  ASSERT_EQ(copy.GetCount(), 2);
  EXPECT_NE(copy.GetItem(0), list.GetItem(0));
  EXPECT_EQ(static_cast<TTest*>(copy.GetItem(1))->Value, 2);
  list.Delete(0);
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(static_cast<TTest*>(copy.GetItem(0))->Value, 10);
}

// ---- Collections ----

class TUpperItem : public TZqCollectionItem {
 public:
  using TZqCollectionItem::TZqCollectionItem;
  std::string GetAsString() const override { return Text; }
  void SetAsString(std::string_view Value) override {
    Text.clear();
    for (char c : Value) Text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  std::string Text;
};

TEST(ZqCollection, TextRoundTrip) {
  TZqCollection coll(nullptr, TCollectionItemClassOf<TUpperItem>::Instance());
  struct TCase {
    const char* Text;
    int32_t Count;
    const char* Joined;
  };
  const TCase cases[] = {
      {" a , b ", 2, "A,B"},
      {"x", 1, "X"},
      {" , ,c,,", 1, "C"},
      {"", 0, ""},
      {"\tone\r\n,two words ", 2, "ONE,TWO WORDS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    coll.SetAsString(c.Text);
    EXPECT_EQ(coll.Count(), c.Count);
    EXPECT_EQ(coll.GetAsString(), c.Joined);
  }
}

TEST(ZqStreamInfo, AssignCopiesAndRefusesNil) {
  TZqStreamInfo a(nullptr, 10, 20), b;
  b.Assign(&a);
  EXPECT_EQ(b.Position, 10);
  EXPECT_EQ(b.Count, 20);
  EXPECT_THROW(b.Assign(nullptr), EZqError);
  b.Init();
  EXPECT_EQ(b.Count, 0);
}

// ---- Routines ----

TEST(ZqRoutines, SplitText) {
  struct TCase {
    const char* Text;
    char Delimiter;
    bool Trim;
    std::vector<std::string> Items;
  };
  const TCase cases[] = {
      {" a, ,b ", ',', true, {"a", "b"}},
      {" a, ,b ", ',', false, {" a", " ", "b "}},
      {"", ',', true, {}},
      {";;x;", ';', true, {"x"}},
      {"\t\r\n", ',', true, {}},
      {"p q", ' ', false, {"p", "q"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    std::vector<std::string> list{"kept"};
    SplitText(list, c.Text, c.Delimiter, c.Trim);
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.Items.begin(), c.Items.end());
    EXPECT_EQ(list, expected);
  }
}

TEST(ZqRoutines, TextMatchesMask) {
  struct TCase {
    const char* Text;
    const char* Mask;
    bool Match;
  };
  const TCase cases[] = {
      {"WWW.Example.COM", "*.example.com", true},
      {"example.com", "*.example.com", false},
      {".example.com", "*.example.com", true},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"", "*", true},
      {"", "", true},
      {"a", "", false},
      {"", "?", false},
      {"abcbcd", "a*bcd", true},
      {"abcbce", "a*bcd", false},
      {"host.sub.example.com", "*.example.com", true},
      {"mississippi", "m*iss*ppi", true},
      {"mississippi", "m*iss*ppx", false},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*c", false},
      {"\xC3\x84", "\xC3\xA4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Text) + " ~ " + c.Mask);
    EXPECT_EQ(TextMatchesMask(c.Text, c.Mask), c.Match);
  }
}

TEST(ZqRoutines, CompressionIsRefused) {
  TZqZCompression z;
  const uint8_t data[4] = {1, 2, 3, 4};
  EXPECT_EQ(MessageOf<NotSupportedException>([&] { z.Compress(data, 0, 4); }),
            "Operation is not implemented");
  EXPECT_EQ(MessageOf<NotSupportedException>([&] { z.Decompress(data, 0, 4); }),
            "Operation is not implemented");
}

TEST(ZqSet, MembersAreBitsOfTheirValues) {
  enum class E : uint8_t { a, b, c, last = 63 };
  TZqSet<E> s{E::a, E::c, E::last};
  EXPECT_EQ(s.Bits(), (uint64_t{1} << 63) | 5u);
  EXPECT_TRUE(s.Contains(E::c));
  EXPECT_FALSE(s.Contains(E::b));
  s.Exclude(E::c);
  EXPECT_FALSE(s.Contains(E::c));
  EXPECT_TRUE(TZqSet<E>().Empty());
}

}  // namespace
}  // namespace tvx
