// The connection pool: hand-out and return, discarding dead and aged connections, validation
// after a close, the trimming passes, stale connections, freeing empty pools, a failing pass,
// stopping the manager, and plain TCP reuse through the pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "tests/transport/LoopbackServer.h"
#include "tests/transport/ZqSecureConnectionTestTools.h"
#include "transport/http/ZqSecureConnection.h"

namespace tvx {
namespace {

using M = TZqConnectionPoolManager;
using test::TKeepingAcceptor;
using test::TMemoryVio;

std::atomic<uint32_t> gNow{1000};
uint32_t FakeTick() { return gNow.load(); }

// Every test starts with no manager, fake ticks and connections over memory channels; the
// channels created are remembered in order.
class ZqConnectionPool : public ::testing::Test {
 protected:
  void SetUp() override {
    M::Finalize();
    gNow = 1000;
    M::SetTickSource(&FakeTick);
    M::SetConnectionFactory([this](const TZqSecureConnectionParameters& P) {
      TMemoryVio* vio = nullptr;
      TZqSecureConnection* c = test::NewMemoryConnection(P, &vio);
      std::lock_guard<std::mutex> lock(FLock);
      Channels.push_back(vio);
      return c;
    });
  }
  void TearDown() override {
    M::Finalize();
    M::SetConnectionFactory({});
    M::SetTickSource(nullptr);
  }

  struct TKey : TZqSecureConnectionParameters {
    explicit TKey(int32_t Max = 100) {
      Hostname = "pool.test";
      Port = 80;
      MaxPoolSize = Max;
    }
  };
  // A connected connection from the pool.
  static TZqSecureConnection* Take(const TZqSecureConnectionParameters& P) {
    TZqSecureConnection* c = M::GetConnection(P);
    if (!c->GetIsAlive()) c->Connect();
    return c;
  }
  size_t Created() {
    std::lock_guard<std::mutex> lock(FLock);
    return Channels.size();
  }
  static TZqConnectionPool* PoolOf(TZqSecureConnection* C) { return C->GetPool(); }

  std::mutex FLock;
  std::vector<TMemoryVio*> Channels;
};

TEST_F(ZqConnectionPool, ReturnedConnectionIsHandedOutAgain) {
  TKey key;
  TZqSecureConnection* a = Take(key);
  TZqConnectionPool* pool = PoolOf(a);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->GetInUseCount(), 1);
  a->ReturnToPool();
  EXPECT_EQ(a->GetPool(), nullptr);
  EXPECT_EQ(pool->GetIdleCount(), 1);
  EXPECT_EQ(pool->GetInUseCount(), 0);
  // A key equal but for Timeout and the host's case shares the pool.
  TKey same;
  same.Timeout = 30;
  same.Hostname = "POOL.test";
  TZqSecureConnection* b = M::GetConnection(same);
  EXPECT_EQ(b, a);
  EXPECT_TRUE(b->GetIsAlive());
  EXPECT_EQ(Created(), 1u);
  b->ReturnToPool();
  // A different key gets its own pool.
  TKey other;
  other.Port = 81;
  TZqSecureConnection* c = M::GetConnection(other);
  EXPECT_NE(c->GetPool(), pool);
  EXPECT_EQ(M::GetPoolCount(), 2);
  c->Close();
}

TEST_F(ZqConnectionPool, SecondGetBlocksAtMaxPoolSizeUntilAReturn) {
  TKey key(1);
  TZqSecureConnection* a = Take(key);
  auto second = std::async(std::launch::async, [&] { return M::GetConnection(key); });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  a->ReturnToPool();
  ASSERT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  TZqSecureConnection* b = second.get();
  EXPECT_EQ(b, a);
  // A close frees the slot as well.
  auto third = std::async(std::launch::async, [&] { return M::GetConnection(key); });
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  b->Close();
  ASSERT_EQ(third.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  TZqSecureConnection* c = third.get();
  EXPECT_FALSE(c->GetIsAlive());  // a new one
  c->Close();
}

TEST_F(ZqConnectionPool, DeadOrAgedReturnsAreDiscarded) {
  TKey key(1);
  key.ConnectionLifetime = 5000;
  // Never connected: not alive.
  TZqSecureConnection* a = M::GetConnection(key);
  TZqConnectionPool* pool = PoolOf(a);
  EXPECT_FALSE(pool->ReturnConnection(a));
  EXPECT_EQ(pool->GetTotalCount(), 0);
  // Connected at 1000, returned after the lifetime.
  TZqSecureConnection* b = Take(key);
  gNow = 1000 + 5001;
  EXPECT_FALSE(pool->ReturnConnection(b));
  EXPECT_EQ(pool->GetTotalCount(), 0);
  // Within the lifetime it is kept, also across the tick counter's wrap.
  gNow = 0xFFFFFF00u;
  TZqSecureConnection* c = Take(key);
  gNow = 4000;
  EXPECT_TRUE(pool->ReturnConnection(c));
  EXPECT_EQ(pool->GetIdleCount(), 1);
  EXPECT_EQ(Created(), 3u);
}

TEST_F(ZqConnectionPool, PooledCloseGoesThroughThePoolOnce) {
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "TLS client" : "plain channel");
    TKey key;
    key.IsSecure = secure;
    TZqSecureConnection* a = secure ? M::GetConnection(key) : Take(key);
    ASSERT_EQ(a->GetSSLClient() != nullptr, secure);
    TZqConnectionPool* pool = PoolOf(a);
    int closes = 0;
    a->SetOnClose({&closes, [](void* Self) { ++*static_cast<int*>(Self); }});
    int32_t version = pool->GetVersion();
    a->AddRef();  // keep it readable after the pool drops its reference
    a->Close();
    EXPECT_EQ(pool->GetVersion(), version + 1);
    EXPECT_EQ(pool->GetTotalCount(), 0);
    EXPECT_EQ(a->GetRefCount(), 1);
    EXPECT_EQ(a->GetPool(), nullptr);
    // Neither the pool nor Close disconnected the channel or TLS client: that happens when
    // the last reference goes.
    EXPECT_EQ(closes, 0);
    a->Close();
    EXPECT_EQ(pool->GetVersion(), version + 1);
    a->Release();
    EXPECT_EQ(closes, 1);
  }
}

TEST_F(ZqConnectionPool, CloseMakesIdleConnectionsBeTestedBeforeReuse) {
  TKey key;
  TZqSecureConnection* a = Take(key);
  TZqSecureConnection* b = Take(key);
  a->ReturnToPool();
  Channels[0]->Dead = true;  // a's peer went away while idle
  // Without an invalidation the idle one is handed out untested.
  TZqSecureConnection* again = M::GetConnection(key);
  EXPECT_EQ(again, a);
  again->ReturnToPool();
  b->Close();
  TZqSecureConnection* c = M::GetConnection(key);
  EXPECT_FALSE(c->GetIsAlive());  // a failed its test and was replaced
  EXPECT_EQ(Created(), 3u);
  EXPECT_EQ(PoolOf(c)->GetTotalCount(), 1);
  c->Close();
}

TEST_F(ZqConnectionPool, PassesTrimTheIdleCountTowardsMinPoolSize) {
  TKey key;
  std::vector<TZqSecureConnection*> out;
  for (int i = 0; i < 10; ++i) out.push_back(Take(key));
  TZqConnectionPool* pool = PoolOf(out[0]);
  for (auto* c : out) c->ReturnToPool();
  ASSERT_EQ(pool->GetIdleCount(), 10);
  // Closed per pass: 0 (no quota yet), then (10 + 6) / 8 = 2, then (8 + 6) / 8 = 1.
  const int32_t expectIdle[] = {10, 8, 7};
  for (int32_t idle : expectIdle) {
    M::RunValidationPass();
    EXPECT_EQ(pool->GetIdleCount(), idle);
  }
  EXPECT_EQ(pool->GetInUseCount(), 0);
}

TEST_F(ZqConnectionPool, StaleConnectionIsClosedAfterEightPassesDespiteMinPoolSize) {
  TKey key;
  key.MinPoolSize = 5;
  TZqSecureConnection* a = Take(key);
  TZqConnectionPool* pool = PoolOf(a);
  int closes = 0;
  a->SetOnClose({&closes, [](void* Self) { ++*static_cast<int*>(Self); }});
  a->ReturnToPool();
  int passes = 0;
  while (pool->GetIdleCount() == 1 && passes < 20) {
    M::RunValidationPass();
    ++passes;
  }
  // Eight passes see it returned within their window; the ninth closes it.
  EXPECT_EQ(passes, 9);
  EXPECT_EQ(pool->GetTotalCount(), 0);
  EXPECT_EQ(closes, 1);
}

TEST_F(ZqConnectionPool, PassFreesEmptyPoolsOnly) {
  TKey key;
  TZqSecureConnection* a = Take(key);
  TKey other;
  other.Port = 81;
  TZqSecureConnection* b = Take(other);
  b->Close();  // other's pool is now empty
  EXPECT_EQ(M::GetPoolCount(), 2);
  M::RunValidationPass();
  EXPECT_EQ(M::GetPoolCount(), 1);
  EXPECT_EQ(a->GetPool()->GetInUseCount(), 1);
  a->Close();
  M::RunValidationPass();
  EXPECT_EQ(M::GetPoolCount(), 0);
  // The next request makes a new pool.
  TZqSecureConnection* c = M::GetConnection(key);
  EXPECT_EQ(M::GetPoolCount(), 1);
  c->Close();
}

TEST_F(ZqConnectionPool, AFailingLivenessTestLeavesOtherPoolsAndLaterPassesRunning) {
  TKey bad;
  TZqSecureConnection* a = Take(bad);
  a->ReturnToPool();
  TKey good;
  good.Port = 81;
  std::vector<TZqSecureConnection*> out;
  for (int i = 0; i < 10; ++i) out.push_back(Take(good));
  TZqConnectionPool* goodPool = PoolOf(out[0]);
  for (auto* c : out) c->ReturnToPool();
  Channels[0]->Throws = true;
  for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(M::RunValidationPass());
  EXPECT_EQ(goodPool->GetIdleCount(), 7);
  // The connection that could not be tested was discarded, not lost with its slot.
  EXPECT_EQ(M::GetPoolCount(), 1);
}

TEST_F(ZqConnectionPool, FinalizeEndsTheThreadsWaitAtOnceAndHandedOutConnectionsSkipThePool) {
  TKey key;
  TZqSecureConnection* a = Take(key);
  auto start = std::chrono::steady_clock::now();
  M::Finalize();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(M::GetPoolCount(), 0);
  // The pool is gone: Close closes the channel itself and the caller keeps its reference.
  a->Close();
  EXPECT_FALSE(Channels[0]->TQVVio::GetConnected());
  a->Release();
}

TEST_F(ZqConnectionPool, ClearDiscardsIdleConnectionsAndFreesHandedOutSlotsSafely) {
  TKey key;
  TZqSecureConnection* a = Take(key);
  TZqSecureConnection* b = Take(key);
  int closes = 0;
  b->SetOnClose({&closes, [](void* Self) { ++*static_cast<int*>(Self); }});
  b->ReturnToPool();
  M::Clear();
  EXPECT_EQ(M::GetPoolCount(), 0);
  EXPECT_EQ(closes, 1);
  a->ReturnToPool();  // its pool is gone: nothing happens
  EXPECT_TRUE(Channels[0]->TQVVio::GetConnected());
  a->Close();
  a->Release();
}

TEST_F(ZqConnectionPool, ReleasingAHandedOutConnectionFreesItsSlot) {
  TKey key(1);
  TZqSecureConnection* a = Take(key);
  TZqConnectionPool* pool = PoolOf(a);
  a->Release();
  EXPECT_EQ(pool->GetTotalCount(), 0);
  TZqSecureConnection* b = M::GetConnection(key);  // does not block
  b->Close();
}

TEST_F(ZqConnectionPool, FailedInitializeGivesTheSlotBack) {
  M::SetConnectionFactory({});  // real connections
  TKey key(1);
  key.Hostname = "127.0.0.1";
  key.BindAddress = "not-an-address";
  EXPECT_ANY_THROW(M::GetConnection(key));
  EXPECT_ANY_THROW(M::GetConnection(key));  // would block if the slot were lost
}

// Plain TCP through the pool: a returned connection keeps its socket, a closed one does not.
TEST_F(ZqConnectionPool, PlainTcpConnectionIsReusedThroughThePool) {
  M::SetConnectionFactory({});
  TKeepingAcceptor acceptor;
  TZqSecureConnectionParameters key;
  key.Hostname = "127.0.0.1";
  key.Port = acceptor.Port();
  key.Timeout = 5;
  TZqSecureConnection* a = Take(key);
  int port = a->GetLocalPort();
  a->WriteLine("one");
  a->ReturnToPool();
  TZqSecureConnection* b = Take(key);
  EXPECT_EQ(b->GetLocalPort(), port);
  b->WriteLine("two");
  ASSERT_TRUE(acceptor.WaitAccepted(1));
  EXPECT_EQ(test::ReadUntil(acceptor.Fd(0), "two\r\n"), "one\r\ntwo\r\n");
  b->Close();
  TZqSecureConnection* c = Take(key);
  ASSERT_TRUE(acceptor.WaitAccepted(2));
  EXPECT_NE(c->GetLocalPort(), port);
  EXPECT_EQ(acceptor.Accepted(), 2u);
  c->Close();
}

}  // namespace
}  // namespace tvx
