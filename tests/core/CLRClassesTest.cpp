/*
 * Checks the exception classes, which carry a message and a class name, and a one-based UTF-8
 * character reader. Class tests go by type or by name along the inheritance chain. Conversion and
 * cloning must produce independent objects, because each exception is owned through a unique_ptr
 * and may outlive its source.
 */
#include "core/CLRClasses.h"

#include <gtest/gtest.h>

namespace tvx {
namespace {

TVX_DECLARE_EXCEPTION(ETestInvalidOp, InvalidOperationException);

TEST(CLRClasses, ExceptionClassesAndNames) {
  EXPECT_EQ(ArgumentException().Message, "");
  EXPECT_EQ(ArgumentException("ProxyOptions").Message, "ProxyOptions");
  // The second argument holds the format values; the single-argument form above takes its text as
  // it is.
  OperationCanceledException formatted("Step %d of %s", {3, "copy"});
  EXPECT_EQ(formatted.Message, "Step 3 of copy");
  EXPECT_EQ(OperationCanceledException(SOperationCanceled).Message, "Operation canceled");

  ETestInvalidOp derived("m");
  EXPECT_TRUE(IsClass<InvalidOperationException>(&derived));
  EXPECT_TRUE(IsClass<Exception>(&derived));
  EXPECT_FALSE(IsClass<ArgumentException>(&derived));
  EXPECT_TRUE(InheritsFromName(&derived, "ETestInvalidOp"));
  EXPECT_TRUE(InheritsFromName(&derived, "InvalidOperationException"));
  // Names match case-sensitively, at the class itself or at an ancestor.
  EXPECT_FALSE(InheritsFromName(&derived, "invalidoperationexception"));
  EXPECT_FALSE(InheritsFromName(nullptr, "Exception"));
  // The temporary lives until the end of the full expression, so taking its address through the
  // reference is valid here. The cast to the base shows that the test uses the dynamic type.
  EXPECT_TRUE(IsClass<EArgumentException>(
      &static_cast<const Exception&>(EArgumentOutOfRangeException("x"))));
}

TEST(CLRClasses, ConvertExceptionKeepsMessageAndKnownClass) {
  struct TCase {
    std::unique_ptr<Exception> Source;
    const char* ClassName;
  };
  std::vector<TCase> cases;
  cases.push_back({std::make_unique<ArgumentException>("a"), "ArgumentException"});
  cases.push_back({std::make_unique<InvalidDataException>("b"), "InvalidDataException"});
  // A class the conversion does not know becomes its nearest known ancestor: ETestInvalidOp turns
  // into InvalidOperationException, and the last two rows fall back to plain Exception.
  cases.push_back({std::make_unique<ETestInvalidOp>("c"), "InvalidOperationException"});
  cases.push_back({std::make_unique<JSONException>("d"), "JSONException"});
  cases.push_back(
      {std::make_unique<OperationCanceledException>("e"), "OperationCanceledException"});
  cases.push_back({std::make_unique<NotSupportedException>("f"), "Exception"});
  cases.push_back({std::make_unique<EConvertError>("g"), "Exception"});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Source->ClassName());
    std::unique_ptr<Exception> copy = ConvertException(c.Source.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->ClassName(), c.ClassName);
    EXPECT_EQ(copy->Message, c.Source->Message);
  }
  EXPECT_EQ(ConvertException(nullptr), nullptr);
}

TEST(CLRClasses, AggregateExceptionOwnsAndJoins) {
  std::vector<std::unique_ptr<Exception>> inner;
  inner.push_back(std::make_unique<InvalidOperationException>("first"));
  inner.push_back(std::make_unique<ArgumentException>("second"));
  // The vector is moved in, so the aggregate owns the inner exceptions and inner must not be used
  // afterwards.
  AggregateException agg(std::move(inner));
  EXPECT_EQ(agg.Message, "first\r\nsecond");
  ASSERT_EQ(agg.InnerExceptions.size(), 2u);

  std::unique_ptr<Exception> clone = agg.Clone();
  auto* copy = dynamic_cast<AggregateException*>(clone.get());
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->InnerExceptions.size(), 2u);
  // A clone holds copies of the inner exceptions; sharing the pointers would delete them twice.
  EXPECT_NE(copy->InnerExceptions[0].get(), agg.InnerExceptions[0].get());
  EXPECT_STREQ(copy->InnerExceptions[0]->ClassName(), "InvalidOperationException");
  EXPECT_EQ(copy->InnerExceptions[1]->Message, "second");

  std::vector<std::unique_ptr<Exception>> one;
  one.push_back(std::make_unique<Exception>("m"));
  // With a single inner exception no line break is added.
  EXPECT_EQ(AggregateException(std::move(one)).Message, "m");
}

TEST(CLRClasses, ConvertToUtf32) {
  int32_t len = 0;
  // Index 2 is one-based and names the byte E9, which starts no complete UTF-8 sequence here. It
  // comes back as its own value with length 1.
  EXPECT_EQ(ConvertToUtf32("a\xE9", 2, len), 0xE9u);
  EXPECT_EQ(len, 1);
  // Valid indexes for "abc" are 1 to 3, so 4 and 0 are the nearest misses on either side.
  const int32_t bad[] = {4, 0, -1};
  for (int32_t index : bad) {
    SCOPED_TRACE(index);
    try {
      ConvertToUtf32("abc", index, len);
      // ADD_FAILURE records the miss and lets the loop go on with the next index.
      ADD_FAILURE() << "no exception";
    } catch (const EArgumentOutOfRangeException& e) {
      EXPECT_EQ(e.Message,
                Format("String index out of range (%d).  Must be >= 1 and <= 3", {index}));
    }
  }
}

}  // namespace
}  // namespace tvx
