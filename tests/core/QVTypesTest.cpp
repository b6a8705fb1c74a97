#include "core/QVTypes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "common/TestTools.h"
#include "core/QVFunctionsSafeArray.h"

namespace tvx {
namespace {

// ---------------------------------------------------------------------------------------------
// Owning list

struct TTracked {
  explicit TTracked(int id, int* alive) : Id(id), Alive(alive) { ++*Alive; }
  ~TTracked() { --*Alive; }
  int Id;
  int* Alive;
};

TEST(QVObjectList, OwnsItems) {
  int alive = 0;
  {
    TQVObjectList<TTracked> list;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(list.Add(std::make_unique<TTracked>(i, &alive)), i);
    EXPECT_EQ(alive, 5);
    list.Delete(0);  // frees 0
    EXPECT_EQ(alive, 4);
    EXPECT_EQ(list[0]->Id, 1);
    list.Put(0, std::make_unique<TTracked>(10, &alive));  // frees 1
    EXPECT_EQ(alive, 4);
    EXPECT_EQ(list.Items(0)->Id, 10);
    TTracked* three = list[2];
    EXPECT_EQ(list.Remove(three), 2);  // frees 3
    EXPECT_EQ(alive, 3);
    std::unique_ptr<TTracked> kept = list.Extract(list[1]);  // 2 leaves unfreed
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->Id, 2);
    EXPECT_EQ(alive, 3);
    EXPECT_EQ(list.Count(), 2);  // 10, 4
    list.Add(std::make_unique<TTracked>(5, &alive));
    list.Move(0, 2);  // 4, 5, 10
    EXPECT_EQ(list[0]->Id, 4);
    EXPECT_EQ(list[2]->Id, 10);
    list.Add(nullptr);
    EXPECT_EQ(list.IndexOf(nullptr), 3);
    list.Clear();
    EXPECT_EQ(alive, 1);  // only the extracted one
    list.Add(std::make_unique<TTracked>(6, &alive));
  }
  EXPECT_EQ(alive, 0);  // destroying the list freed item 6; the extracted one went with `kept`
}

TEST(QVObjectList, IndexErrors) {
  TQVObjectList<int> list;
  list.Add(std::make_unique<int>(1));
  struct TCase {
    std::function<void()> Call;
    const char* Message;
  } cases[] = {
      {[&] { list.Items(1); }, "List index (1) out of bounds"},
      {[&] { list.Items(-1); }, "List index (-1) out of bounds"},
      {[&] { list.Delete(5); }, "List index (5) out of bounds"},
      {[&] { list.Put(1, nullptr); }, "List index (1) out of bounds"},
      {[&] { list.Move(0, 1); }, "List index (1) out of bounds"},
      {[&] { list.Insert(2, nullptr); }, "List index (2) out of bounds"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    try {
      c.Call();
      ADD_FAILURE() << "no exception";
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message, c.Message);
    }
  }
  EXPECT_EQ(list.Count(), 1);
}

// ---------------------------------------------------------------------------------------------
// Integer keyed list

class TCountingIntList : public TIntValueStringList {
 public:
  int ChangedCount = 0;

 protected:
  void Changed() override { ++ChangedCount; }
};

TEST(IntValueStringList, SortedRejectsKeyDifferingOnlyInCase) {
  TCountingIntList list;
  list.Sort();
  EXPECT_EQ(list.Add("abc", 1), 0);
  try {
    list.Add("ABC", 2);
    ADD_FAILURE() << "no exception";
  } catch (const EListError&) {
    ADD_FAILURE() << "wrong class";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "Exception");
    EXPECT_EQ(e.Message, "String \"ABC\" is already in the list");
  }
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Values(0), 1);
}

TEST(IntValueStringList, FindSortedAndUnsorted) {
  TCountingIntList list;
  int32_t index = 99;
  list.Sort();
  EXPECT_FALSE(list.Find("x", index));
  EXPECT_EQ(index, 0);  // empty list: insertion point 0
  for (const char* k : {"delta", "Alpha", "charlie", "Bravo"})
    list.Add(k, static_cast<int32_t>(strlen(k)));
  // Kept in order without regard to case.
  EXPECT_EQ(list.Keys(0), "Alpha");
  EXPECT_EQ(list.Keys(1), "Bravo");
  EXPECT_EQ(list.Keys(3), "delta");
  struct TCase {
    const char* Key;
    bool Found;
    int32_t Index;
  } cases[] = {{"ALPHA", true, 0}, {"bravo", true, 1}, {"Charlie", true, 2}, {"DELTA", true, 3},
               {"a", false, 0},    {"c", false, 2},    {"zulu", false, 4},   {"_", false, 4}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Key);
    EXPECT_EQ(list.Find(c.Key, index), c.Found);
    EXPECT_EQ(index, c.Index);
    EXPECT_EQ(list.IndexOf(c.Key), c.Found ? c.Index : -1);
  }
  int32_t v = -1;
  EXPECT_TRUE(list.TryGetValue("CHARLIE", v));
  EXPECT_EQ(v, 7);
  EXPECT_FALSE(list.TryGetValue("echo", v));
  EXPECT_EQ(v, 0);

  TCountingIntList unsorted;
  unsorted.Add("k", 1);
  unsorted.Add("K", 2);  // duplicates allowed while unsorted
  EXPECT_TRUE(unsorted.Find("k", index));
  EXPECT_EQ(index, 0);  // the first of two equal keys
  EXPECT_FALSE(unsorted.Find("z", index));
  EXPECT_EQ(index, -1);
}

TEST(IntValueStringList, ChangedAndAssign) {
  TCountingIntList source;
  source.Add("b", 2);
  source.Add("a", 1);
  source.Add("b", 3);
  EXPECT_EQ(source.ChangedCount, 3);
  source.SetValue(0, 20);  // no Changed
  EXPECT_EQ(source.ChangedCount, 3);
  source.Sort();  // stable: the two "b" keep their order
  EXPECT_EQ(source.ChangedCount, 4);
  EXPECT_EQ(source.Keys(0), "a");
  EXPECT_EQ(source.Values(1), 20);
  EXPECT_EQ(source.Values(2), 3);

  TCountingIntList copy;
  copy.Add("old", 0);
  copy.Assign(source);
  ASSERT_EQ(copy.Count(), 3);
  EXPECT_EQ(copy.Keys(0), "a");
  EXPECT_EQ(copy.Values(2), 3);
  copy.Delete(0);
  copy.Insert(0, "zz", 9);
  EXPECT_EQ(copy.Keys(0), "zz");
  copy.Clear();
  EXPECT_EQ(copy.Count(), 0);
  EXPECT_THROW(copy.Delete(0), EListError);
  try {
    source.Keys(3);
    ADD_FAILURE() << "no exception";
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message, "List index (3) out of bounds");
  }
}

// ---------------------------------------------------------------------------------------------
// String keyed list

class THookedStrList : public TStrValueStringList {
 public:
  std::vector<std::string> Inserted;

 protected:
  void Inserting(std::string_view Key, std::string_view Value) override {
    Inserted.push_back(std::string(Key) + "=" + std::string(Value));
  }
};

TEST(StrValueStringList, ValuesAndChangeEvents) {
  THookedStrList list;
  int changes = 0;
  list.OnChange = [&](TStrValueStringList* sender) {
    EXPECT_EQ(sender, &list);
    ++changes;
  };
  EXPECT_EQ(list.GetValue("Host"), "");
  list.SetValue("Host", "a");  // new key: appended, one event
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(list.Inserted, std::vector<std::string>{"Host=a"});
  list.SetValue("HOST", "b");  // existing key: replaced
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.GetValue("host"), "b");

  list.BeginUpdate();
  list.SetValue("Port", "1");
  list.SetValue("User", "u");
  list.SetValue("Port", "2");
  EXPECT_EQ(changes, 2);
  list.EndUpdate();
  EXPECT_EQ(changes, 3);  // once, at EndUpdate

  list.Sort();  // no event
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(list.GetKey(0), "Host");
  EXPECT_EQ(list.GetKey(1), "Port");
  list.SetValueFromIndex(1, "3");
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(list.GetValueFromIndex(1), "3");
  std::string v;
  EXPECT_TRUE(list.TryGetValue("user", v));
  EXPECT_EQ(v, "u");
  EXPECT_FALSE(list.TryGetValue("none", v));
  EXPECT_EQ(v, "");
  list.Remove("PORT");
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(changes, 5);
  list.Remove("absent");
  EXPECT_EQ(changes, 5);
}

TEST(StrValueStringList, SortedSetValueInsertsAtSortedPlace) {
  TStrValueStringList list;
  list.Add("b", "2");
  list.Add("d", "4");
  list.Sort();
  list.SetValue("c", "3");
  list.SetValue("A", "1");
  list.SetValue("e", "5");
  ASSERT_EQ(list.Count(), 5);
  const char* order[] = {"A", "b", "c", "d", "e"};
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(list.GetKey(i), order[i]);
  for (const char* k : order) {
    SCOPED_TRACE(k);
    EXPECT_EQ(list.IndexOf(k), static_cast<int32_t>(k[0] == 'A' ? 0 : k[0] - 'a'));
  }
  EXPECT_THROW(list.Add("C", "x"), Exception);
  EXPECT_EQ(list.GetValue("c"), "3");
}

TEST(StrValueStringList, AddStringsAddListAndAssign) {
  TStrValueStringList list;
  int changes = 0;
  list.OnChange = [&](TStrValueStringList*) { ++changes; };
  const std::vector<std::string> lines = {"Database=a.db", "Mode=", "x=y=z", "plain"};
  list.AddStrings(lines);
  EXPECT_EQ(changes, 1);
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.GetKey(0), "Database");
  EXPECT_EQ(list.GetValueFromIndex(0), "a.db");
  EXPECT_EQ(list.GetValueFromIndex(1), "");
  EXPECT_EQ(list.GetKey(2), "x");
  EXPECT_EQ(list.GetValueFromIndex(2), "y=z");
  EXPECT_EQ(list.GetKey(3), "");
  EXPECT_EQ(list.GetValueFromIndex(3), "");

  TStrValueStringList other;
  other.Add("k", "v");
  list.AddList(other);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(list.GetValue("K"), "v");

  TStrValueStringList dest;
  int destChanges = 0;
  dest.OnChange = [&](TStrValueStringList*) { ++destChanges; };
  dest.Add("old", "1");
  destChanges = 0;
  dest.Assign(list);
  EXPECT_EQ(destChanges, 1);
  EXPECT_EQ(dest.Count(), 5);
  EXPECT_EQ(dest.IndexOf("old"), -1);

  // A failing Add inside Assign still ends the update.
  TStrValueStringList sortedDest;
  sortedDest.Sort();
  TStrValueStringList dupes;
  dupes.Add("a", "1");
  dupes.Add("A", "2");
  EXPECT_THROW(sortedDest.Assign(dupes), Exception);
  int after = 0;
  sortedDest.OnChange = [&](TStrValueStringList*) { ++after; };
  sortedDest.SetValue("z", "1");
  EXPECT_EQ(after, 1);
}

class TOtherPersistent : public TPersistent {
 public:
  const char* ClassName() const noexcept override { return "TOtherPersistent"; }
};

TEST(StrValueStringList, AssignToOtherClassesFails) {
  TStrValueStringList list;
  list.Add("a", "1");
  TOtherPersistent other;
  struct TCase {
    std::function<void()> Call;
    const char* Message;
  } cases[] = {
      {[&] { other.Assign(list); }, "Cannot assign a TStrValueStringList to a TOtherPersistent"},
      {[&] { list.Assign(other); }, "Cannot assign a TOtherPersistent to a TStrValueStringList"},
      {[&] { AssignPersistent(nullptr, list); }, "Cannot assign a nil to a TStrValueStringList"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    try {
      c.Call();
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message, c.Message);
    }
  }
  list.Assign(list);  // itself: unchanged
  EXPECT_EQ(list.Count(), 1);
  TStrValueStringList copy;
  AssignPersistent(&list, copy);
  EXPECT_EQ(copy.GetValue("A"), "1");
}

TEST(StrValueStringList, DestroyFiresNoEvent) {
  int changes = 0;
  {
    TStrValueStringList list;
    list.Add("a", "1");
    list.OnChange = [&](TStrValueStringList*) { ++changes; };
  }
  EXPECT_EQ(changes, 0);
}

// ---------------------------------------------------------------------------------------------
// Exceptions and safe-array checks

TEST(QVErrors, CodesAndMessages) {
  EQVError e(5, "database is locked");
  EXPECT_EQ(e.ErrorCode, 5);
  EXPECT_EQ(e.Message, "database is locked");
  std::unique_ptr<Exception> copy = e.Clone();
  EXPECT_EQ(dynamic_cast<EQVError&>(*copy).ErrorCode, 5);
  EXPECT_TRUE(copy->InheritsFromName("Exception"));

  EXPECT_EQ(SafeArrayCheck(0), 0);
  EXPECT_EQ(SafeArrayCheck(7), 7);
  struct TCase {
    uint32_t Code;
    const char* ClassName;
    const char* Message;
  } cases[] = {
      {0x8002000B, "ESafeArrayBoundsError", "Variant array bounds error"},
      {0x8002000D, "ESafeArrayLockedError", "Variant array locked"},
      {0x80020009, "ESafeArrayError", "Unexpected variant or safe array error: 80020009"},
      {0xFFFFFFFF, "ESafeArrayError", "Unexpected variant or safe array error: FFFFFFFF"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.ClassName);
    try {
      SafeArrayCheck(static_cast<int32_t>(c.Code));
      ADD_FAILURE() << "no exception";
    } catch (const ESafeArrayError& e) {
      EXPECT_STREQ(e.ClassName(), c.ClassName);
      EXPECT_EQ(e.Message, c.Message);
      EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode), c.Code);
      EXPECT_EQ(static_cast<uint32_t>(dynamic_cast<ESafeArrayError&>(*e.Clone()).ErrorCode),
                c.Code);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Buffered file stream

std::string ReadWholeFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

enum TOpKind : uint8_t { opSeek, opSeekCur, opSeekEnd, opWrite, opRead, opSetSize, opFlush };
struct TOp {
  TOpKind Kind;
  int64_t Arg;
};

// Runs the script on a stream; reads are recorded, writes use a byte pattern of the step.
std::string RunScript(TStream& s, const std::vector<TOp>& ops) {
  std::string reads;
  int step = 0;
  for (const TOp& op : ops) {
    ++step;
    switch (op.Kind) {
      case opSeek:
        s.Seek(op.Arg, soBeginning);
        break;
      case opSeekCur:
        s.Seek(op.Arg, soCurrent);
        break;
      case opSeekEnd:
        try {
          s.Seek(op.Arg, soEnd);
        } catch (const EStreamError&) {  // before the start: both streams refuse
          reads += "seek failed;";
        }
        break;
      case opWrite: {
        std::string data(static_cast<size_t>(op.Arg), '\0');
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('A' + (step + i) % 26);
        EXPECT_EQ(s.Write(data.data(), op.Arg), op.Arg);
        break;
      }
      case opRead: {
        std::string data(static_cast<size_t>(op.Arg), '\0');
        int64_t n = s.Read(data.data(), op.Arg);
        reads += std::to_string(n) + ":" + data.substr(0, static_cast<size_t>(n)) + ";";
        break;
      }
      case opSetSize:
        s.SetSize(op.Arg);
        break;
      case opFlush:
        if (auto* b = dynamic_cast<TBufferedFileStream*>(&s)) b->Flush();
        break;
    }
    reads += "@" + std::to_string(s.GetPosition()) + " ";
  }
  return reads;
}

void CompareWithPlainStream(const std::vector<TOp>& ops, int32_t bufSize,
                            const std::string& initial) {
  test::TTempDir dir;
  auto plainPath = dir / "plain.bin";
  auto bufPath = dir / "buffered.bin";
  for (const auto& p : {plainPath, bufPath}) {
    std::ofstream out(p, std::ios::binary);
    out << initial;
  }
  std::string plainReads, bufReads;
  {
    TFileStream plain(plainPath.string(), fmOpenReadWrite);
    plainReads = RunScript(plain, ops);
  }
  {
    TBufferedFileStream buffered(bufPath.string(), fmOpenReadWrite, bufSize);
    bufReads = RunScript(buffered, ops);
  }
  EXPECT_EQ(bufReads, plainReads);
  EXPECT_EQ(test::ToHex(ReadWholeFile(bufPath)), test::ToHex(ReadWholeFile(plainPath)));
}

TEST(BufferedFileStream, ScriptedSequencesMatchPlainFileStream) {
  const std::string initial = "0123456789abcdefghijklmnopqrstuvwxyz";
  struct TScript {
    const char* Name;
    std::vector<TOp> Ops;
  } scripts[] = {
      {"seek past buffer end, then small write",  // stale bytes between old end and position
       {{opRead, 4}, {opSeek, 12}, {opWrite, 3}, {opSeek, 0}, {opRead, 20}}},
      {"direct large write, then small write nearby",
       {{opRead, 2},
        {opSeek, 4},
        {opWrite, 20},
        {opSeek, 6},
        {opWrite, 2},
        {opSeek, 0},
        {opRead, 40}}},
      {"write beyond end of file leaves a zero gap",
       {{opSeek, 50}, {opWrite, 3}, {opSeek, 40}, {opRead, 16}}},
      {"interleaved reads and writes",
       {{opWrite, 3},
        {opRead, 3},
        {opWrite, 5},
        {opSeekCur, -4},
        {opRead, 6},
        {opWrite, 7},
        {opSeekEnd, -3},
        {opRead, 10},
        {opWrite, 1}}},
      {"many small writes crossing buffer edges",
       {{opWrite, 5},
        {opWrite, 5},
        {opWrite, 5},
        {opWrite, 7},
        {opWrite, 1},
        {opSeek, 3},
        {opWrite, 9},
        {opSeek, 0},
        {opRead, 15},
        {opRead, 15},
        {opRead, 15}}},
      {"shrink and grow",
       {{opSeek, 10},
        {opWrite, 4},
        {opSetSize, 12},
        {opWrite, 2},
        {opSetSize, 30},
        {opSeek, 8},
        {opRead, 30}}},
      {"read at end minus one", {{opSeekEnd, -1}, {opRead, 1}, {opRead, 1}, {opRead, 1}}},
      {"flush in the middle",
       {{opSeek, 2},
        {opWrite, 3},
        {opFlush, 0},
        {opSeek, 30},
        {opWrite, 4},
        {opFlush, 0},
        {opSeek, 1},
        {opRead, 8},
        {opSeekEnd, 0},
        {opWrite, 2}}},
  };
  for (const TScript& s : scripts) {
    for (int32_t bufSize : {1, 4, 8, 16, 64}) {
      SCOPED_TRACE(std::string(s.Name) + " / buffer " + std::to_string(bufSize));
      CompareWithPlainStream(s.Ops, bufSize, initial);
    }
  }
}

TEST(BufferedFileStream, RandomSequencesMatchPlainFileStream) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 40; ++round) {
    std::vector<TOp> ops;
    for (int i = 0; i < 60; ++i) {
      int k = static_cast<int>(rng() % 10);
      int64_t n = static_cast<int64_t>(rng() % 40);
      if (k < 3)
        ops.push_back({opWrite, n + 1});
      else if (k < 6)
        ops.push_back({opRead, n + 1});
      else if (k < 8)
        ops.push_back({opSeek, n * 2});
      else if (k == 8)
        ops.push_back({opSeekEnd, -(n % 10)});
      else
        ops.push_back({opSetSize, n * 2});
    }
    SCOPED_TRACE(round);
    CompareWithPlainStream(ops, static_cast<int32_t>(4 + rng() % 30),
                           "initial content of the file");
  }
}

TEST(BufferedFileStream, CreateAndErrors) {
  test::TTempDir dir;
  auto path = (dir / "new.bin").string();
  {
    TBufferedFileStream s(path, fmCreate, 8);
    s.WriteBuffer("hello world", 11);
    EXPECT_EQ(s.GetSize(), 11);
    EXPECT_EQ(s.GetPosition(), 11);
  }
  EXPECT_EQ(ReadWholeFile(path), "hello world");
  {
    TBufferedFileStream s(path, fmOpenRead, 4);
    char buf[16] = {};
    EXPECT_THROW(s.ReadBuffer(buf, 12), EReadError);
    // A write to a read-only stream fails at once, with the plain stream's error, small or
    // large, instead of being buffered and lost at the flush.
    TFileStream plain(path, fmOpenRead);
    std::string plainError;
    try {
      plain.Write("x", 1);
    } catch (const EStreamError& e) {
      plainError = e.Message;
    }
    ASSERT_FALSE(plainError.empty());
    for (int64_t n : {1, 8}) {
      SCOPED_TRACE(n);
      try {
        s.Write("abcdefgh", n);
        ADD_FAILURE() << "no exception";
      } catch (const EStreamError& e) {
        EXPECT_EQ(e.Message, plainError);
      }
    }
    s.Flush();
  }
  EXPECT_EQ(ReadWholeFile(path), "hello world");
  try {
    TBufferedFileStream s((dir / "missing" / "x.bin").string(), fmOpenRead, 16);
    ADD_FAILURE() << "no exception";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message.rfind("Cannot open file \"", 0), 0u);
  }
  EXPECT_THROW(TBufferedFileStream((dir / "missing" / "x.bin").string(), fmCreate, 16),
               EFCreateError);
  EXPECT_THROW(TBufferedFileStream(path, fmOpenRead, 0), EArgumentOutOfRangeException);
  // An exclusive create refuses an existing file and leaves it alone.
  const auto exclusive = static_cast<uint16_t>(fmCreate | fmExclusive);
  EXPECT_THROW(TFileStream(path, exclusive), EFCreateError);
  EXPECT_EQ(ReadWholeFile(path), "hello world");
  TFileStream fresh((dir / "fresh.bin").string(), exclusive);
  EXPECT_EQ(fresh.GetSize(), 0);
}

TEST(BufferedFileStream, CopyFromAnotherStream) {
  test::TTempDir dir;
  auto src = (dir / "src.bin").string();
  auto dst = (dir / "dst.bin").string();
  std::string data(100000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  {
    TFileStream s(src, fmCreate);
    s.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  }
  {
    TFileStream s(src, fmOpenRead);
    TBufferedFileStream d(dst, fmCreate, 4096);
    s.Seek(5, soBeginning);
    EXPECT_EQ(d.CopyFrom(s, 0), 100000);  // 0: the whole source from its start
    s.Seek(10, soBeginning);
    EXPECT_EQ(d.CopyFrom(s, 3), 3);
    std::vector<char> rest(data.size());
    EXPECT_THROW(s.ReadBuffer(rest.data(), static_cast<int64_t>(rest.size())), EReadError);
  }
  EXPECT_EQ(ReadWholeFile(dst), data + data.substr(10, 3));
}

}  // namespace
}  // namespace tvx
