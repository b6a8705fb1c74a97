// The asynchronous result seen from a thread other than the one completing it.
#include <gtest/gtest.h>

#include <thread>

#include "transport/tls/ZqSSLTypes.h"

namespace tvx {
namespace {

TEST(ZqAsyncResultThreads, ErrorIsInPlaceOnceTheResultShowsCompleted) {
  for (int round = 0; round < 200; ++round) {
    auto result = TZqAsyncResult::Create(nullptr, nullptr, nullptr);
    std::thread completer([&] {
      result->Complete(std::make_exception_ptr(EZqError(TZqErrorCode::seConnectionClosed)));
    });
    // A poller that sees the completion must also see the failure.
    bool completed = false;
    for (int spin = 0; spin < 50'000'000 && !completed; ++spin) completed = result->IsCompleted();
    const bool failed = result->HasError();
    completer.join();
    ASSERT_TRUE(completed);
    ASSERT_TRUE(failed) << "round " << round;
    EXPECT_THROW(result->CheckError(), EZqError);
  }
}

}  // namespace
}  // namespace tvx
