// The shared IMAP clients of an account against the test Dovecot: the cap on open connections seen from
// the server, reuse, clients that broke or timed out, idle closing, and dropping an account's clients.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "app/connection_pool.h"
#include "integration/testenv.h"
#include "support/run_command.h"

namespace {

using namespace std::chrono_literals;
using app::ConnectionPool;

// The IMAP sessions the server holds for user, as its own process list tells them.
int serverSessions(const std::string& user) {
  // Counting newlines and subtracting the heading line gives the number of sessions. -c makes
  // doveadm read the test server's configuration instead of a system one.
  const auto run = testing_support::runCommand("doveadm -c '" + testenv::env().fullConf + "' who -1 '" + user + "'");
  EXPECT_EQ(run.status, 0) << run.out;
  return static_cast<int>(std::count(run.out.begin(), run.out.end(), '\n')) - 1;  // the first line is a heading
}

// The server takes a moment to notice a closed connection: waits for the count to reach `expected`.
bool serverSessionsReach(const std::string& user, int expected) {
  // Polls every 20ms for up to 10 seconds. False means the count never matched.
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (serverSessions(user) == expected) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// A pool on the real dialer that counts its dials, with a hand-moved clock and a scheduler that only
// records what it is given.
class ConnectionPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = testenv::uniqueUser("pool");
    login_.account = testenv::account(user_);
    // The pool keys its clients by account ID, so the ID is fixed to "acct", and openCount and
    // idleCount below ask for that key.
    login_.account->ID = "acct";
    login_.password = testenv::env().password;
  }

  std::shared_ptr<ConnectionPool> makePool(std::size_t max = 4) {
    ConnectionPool::Options options;
    options.maxPerAccount = max;
    // The pool reads time from now_, so tests move the clock by hand instead of sleeping.
    options.now = [this] { return now_.load(); };
    auto real = ConnectionPool::connectDialer(testenv::options());
    // The dialer wraps the real connect with a counter, so dials_ counts logins. The scheduler
    // only stores each delay and callback, so runScheduled decides when sweeps actually run.
    return ConnectionPool::create(
        [this, real](const base::Context& ctx, const app::LoginSecret& login) {
          ++dials_;
          return real(ctx, login);
        },
        [this](std::chrono::milliseconds delay, std::function<void()> fn) {
          std::lock_guard lock(scheduledMutex_);
          scheduled_.push_back({delay, std::move(fn)});
        },
        options);
  }

  // Runs the sweeps handed to the scheduler so far; returns how many ran.
  int runScheduled() {
    // The queue is swapped out under the lock before anything runs. A sweep that schedules its
    // follow-up while running then locks the mutex freely and adds to the fresh queue, not the one
    // being walked.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> due;
    {
      std::lock_guard lock(scheduledMutex_);
      due.swap(scheduled_);
    }
    for (auto& [delay, fn] : due) fn();
    return static_cast<int>(due.size());
  }

  std::string user_;
  app::LoginSecret login_;
  base::Context ctx_ = base::Context().withTimeout(60s);
  std::atomic<int> dials_{0};
  std::atomic<ConnectionPool::Clock::time_point> now_{ConnectionPool::Clock::time_point{} + 1000h};
  std::mutex scheduledMutex_;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> scheduled_;
};

// Thirty threads borrow at once under the default cap of 4. Each records the peak number of loans,
// the server's session count and the pool's open count, and every peak must stay at or under four.
TEST_F(ConnectionPoolTest, ThirtyConcurrentBorrowersNeverHoldMoreThanFourConnections) {
  auto pool = makePool();
  std::atomic<int> onLoan{0}, mostOnLoan{0}, mostOnServer{0}, mostOpen{0}, done{0};
  std::vector<std::thread> borrowers;
  for (int i = 0; i < 30; ++i) {
    borrowers.emplace_back([&] {
      auto lease = pool->borrow(ctx_, login_);
      ASSERT_TRUE(lease) << lease.error().message();
      const int now = ++onLoan;
      mostOnLoan = std::max(mostOnLoan.load(), now);
      // The server's own count, taken while this client is on loan and others are likely to be.
      mostOnServer = std::max(mostOnServer.load(), serverSessions(user_));
      mostOpen = std::max(mostOpen.load(), static_cast<int>(pool->openCount("acct")));
      auto folders = lease->client().ListFolders(ctx_);
      EXPECT_TRUE(folders) << folders.error().message();
      --onLoan;
      ++done;
    });
  }
  for (std::thread& t : borrowers) t.join();
  EXPECT_EQ(done, 30);
  EXPECT_LE(mostOnServer, 4);
  EXPECT_GE(mostOnServer, 1);
  EXPECT_LE(mostOnLoan, 4);
  EXPECT_LE(mostOpen, 4);
  EXPECT_LE(dials_, 4) << "nothing failed, so every client was reused";
  // Once all leases are back, each dialed client sits idle, so the idle count equals the number of
  // dials.
  EXPECT_EQ(pool->idleCount("acct"), static_cast<std::size_t>(dials_.load()));
}

TEST_F(ConnectionPoolTest, AClientGivenBackIsReusedWithoutANewLogin) {
  auto pool = makePool();
  for (int round = 0; round < 3; ++round) {
    auto lease = pool->borrow(ctx_, login_);
    ASSERT_TRUE(lease) << lease.error().message();
    // Only the first round dials. Later rounds get the returned client, which leaves one login and
    // one server session in total.
    EXPECT_EQ(lease->reused(), round > 0) << round;
    auto folders = lease->client().ListFolders(ctx_);
    EXPECT_TRUE(folders) << folders.error().message();
  }
  EXPECT_EQ(dials_, 1);
  EXPECT_EQ(pool->idleCount("acct"), 1u);
  EXPECT_EQ(serverSessions(user_), 1);
}

TEST_F(ConnectionPoolTest, AClientWhoseOperationFailedIsClosedNotReused) {
  auto pool = makePool();
  struct Case {
    const char* name;
    std::function<base::Error(mail::Client&)> op;
  };
  const std::vector<Case> cases = {
      {"time-out",
       [](mail::Client& c) {
         // A zero timeout makes the listing fail on the client's side. Setting a flag in a folder
         // that does not exist makes the server refuse.
         auto folders = c.ListFolders(base::Context().withTimeout(0s));
         return folders ? base::Error("listed in no time at all") : folders.error();
       }},
      {"server refusal",
       [this](mail::Client& c) { return c.SetFlag(ctx_, "No Such Folder", 1, "\\Seen", true); }},
  };
  for (const Case& c : cases) {
    // A successful run leaves one idle client. The failing run must take that client, return the
    // op's error and close the client, so nothing is idle afterwards.
    ASSERT_FALSE(pool->run(ctx_, login_, [](mail::Client&) { return base::Error(); })) << c.name;
    EXPECT_TRUE(pool->run(ctx_, login_, c.op)) << c.name << ": the failure is the result";
    EXPECT_EQ(pool->idleCount("acct"), 0u) << c.name;
    const int before = dials_;
    auto lease = pool->borrow(ctx_, login_);
    ASSERT_TRUE(lease) << lease.error().message();
    EXPECT_FALSE(lease->reused()) << c.name;
    EXPECT_EQ(dials_, before + 1) << c.name;
    auto folders = lease->client().ListFolders(ctx_);
    EXPECT_TRUE(folders) << c.name << ": " << folders.error().message();
  }
  // Each case ends with a freshly dialed client given back, so once the closed ones are gone only
  // one session is left.
  EXPECT_TRUE(serverSessionsReach(user_, 1)) << "the failed clients were closed";
}

TEST_F(ConnectionPoolTest, AnIdleClientTheServerHungUpOnIsReplacedOnce) {
  auto pool = makePool();
  ASSERT_FALSE(pool->run(ctx_, login_, [](mail::Client&) { return base::Error(); }));
  // doveadm kick drops the session on the server while the pool still holds the client as idle.
  const auto kick = testing_support::runCommand("doveadm -c '" + testenv::env().fullConf + "' kick '" + user_ + "'");
  ASSERT_EQ(kick.status, 0) << kick.out;
  ASSERT_TRUE(serverSessionsReach(user_, 0));
  int attempts = 0;
  // The op fails on the dead client, so run retries once on a new dial. attempts counts both
  // tries.
  const base::Error err = pool->run(ctx_, login_, [&](mail::Client& c) {
    ++attempts;
    auto folders = c.ListFolders(ctx_);
    return folders ? base::Error() : folders.error();
  });
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(attempts, 2) << "once on the dead client, once on a new one";
  EXPECT_EQ(dials_, 2);
  EXPECT_EQ(pool->openCount("acct"), 1u);
}

TEST_F(ConnectionPoolTest, IdleClientsCloseAfterAMinuteByTheSweep) {
  auto pool = makePool();
  // Giving back the client schedules a sweep 60s out.
  ASSERT_FALSE(pool->run(ctx_, login_, [](mail::Client&) { return base::Error(); }));
  {
    std::lock_guard lock(scheduledMutex_);
    ASSERT_EQ(scheduled_.size(), 1u);
    EXPECT_EQ(scheduled_[0].first, 60s);
  }
  // At 59s the sweep keeps the client and schedules itself again for the remaining second. At 60s
  // it closes the client and, with nothing idle, schedules nothing more.
  now_ = now_.load() + 59s;
  EXPECT_EQ(runScheduled(), 1);
  EXPECT_EQ(pool->idleCount("acct"), 1u) << "not yet idle for a minute";
  {
    std::lock_guard lock(scheduledMutex_);
    ASSERT_EQ(scheduled_.size(), 1u) << "the sweep comes back for it";
    EXPECT_EQ(scheduled_[0].first, 1s);
  }
  now_ = now_.load() + 1s;
  EXPECT_EQ(runScheduled(), 1);
  EXPECT_EQ(pool->openCount("acct"), 0u);
  EXPECT_EQ(runScheduled(), 0) << "nothing idle: no sweep is kept waiting";
  EXPECT_TRUE(serverSessionsReach(user_, 0));
}

TEST_F(ConnectionPoolTest, AClientIdleForAMinuteIsNotLentEvenBeforeTheSweepRuns) {
  auto pool = makePool();
  ASSERT_FALSE(pool->run(ctx_, login_, [](mail::Client&) { return base::Error(); }));
  // A minute after it was given back the client is stale, so borrow closes it and dials a new one
  // instead of lending it, without waiting for the sweep.
  now_ = now_.load() + 60s;
  auto lease = pool->borrow(ctx_, login_);
  ASSERT_TRUE(lease) << lease.error().message();
  EXPECT_FALSE(lease->reused());
  EXPECT_EQ(dials_, 2);
  EXPECT_TRUE(serverSessionsReach(user_, 1)) << "the stale one was closed, not left open";
}

TEST_F(ConnectionPoolTest, DroppingAnAccountClosesItsIdleClientsAndThoseOnLoanWhenTheyComeBack) {
  auto pool = makePool();
  auto first = pool->borrow(ctx_, login_);
  auto second = pool->borrow(ctx_, login_);
  ASSERT_TRUE(first && second);
  { auto gone = std::move(*second); }
  EXPECT_EQ(pool->idleCount("acct"), 1u);
  // drop closes the idle client at once. The one on loan stays open until its lease ends, and then
  // it closes instead of going idle.
  pool->drop("acct");
  EXPECT_EQ(pool->openCount("acct"), 1u) << "only the one on loan is left";
  { auto gone = std::move(*first); }
  EXPECT_EQ(pool->openCount("acct"), 0u);
  EXPECT_TRUE(serverSessionsReach(user_, 0));
}

TEST_F(ConnectionPoolTest, ChangedAccountSettingsRetireTheOldClients) {
  auto pool = makePool();
  ASSERT_FALSE(pool->run(ctx_, login_, [](mail::Client&) { return base::Error(); }));
  app::LoginSecret changed = login_;
  // The account ID stays the same but the settings change to STARTTLS. The idle client made with
  // the old settings is not lent; a new one is dialed and the old one closed, leaving one open.
  changed.account->IMAP = testenv::account(user_, "starttls").IMAP;
  auto lease = pool->borrow(ctx_, changed);
  ASSERT_TRUE(lease) << lease.error().message();
  EXPECT_FALSE(lease->reused());
  EXPECT_EQ(lease->client().account().IMAP.TLS, "starttls");
  EXPECT_EQ(pool->openCount("acct"), 1u);
}

TEST_F(ConnectionPoolTest, ABorrowerWaitingForAFreeClientStopsAtItsDeadline) {
  // A cap of 1, with the only client held, makes every further borrow wait.
  auto pool = makePool(1);
  auto held = pool->borrow(ctx_, login_);
  ASSERT_TRUE(held) << held.error().message();
  const base::Context cancelled = base::Context().withCancel();
  // The cancel may land before or during the wait; either way borrow must return ErrCanceled.
  std::thread canceller([&] { cancelled.cancel(); });
  auto waited = pool->borrow(cancelled, login_);
  canceller.join();
  ASSERT_FALSE(waited);
  EXPECT_TRUE(base::is(waited.error(), base::ErrCanceled())) << waited.error().message();
  // A 50ms deadline ends the wait with ErrDeadlineExceeded. Neither waiting borrower dialed, so
  // there was still only one dial.
  auto late = pool->borrow(base::Context().withTimeout(50ms), login_);
  ASSERT_FALSE(late);
  EXPECT_TRUE(base::is(late.error(), base::ErrDeadlineExceeded())) << late.error().message();
  EXPECT_EQ(dials_, 1);
}

TEST_F(ConnectionPoolTest, AWaitingBorrowerGetsTheClientGivenBack) {
  auto pool = makePool(1);
  auto held = pool->borrow(ctx_, login_);
  ASSERT_TRUE(held) << held.error().message();
  std::optional<base::Result<ConnectionPool::Lease>> waited;
  // The waiter blocks on the cap. Giving back the held client wakes it with that same client,
  // reused, so there is only ever one dial.
  std::thread waiter([&] { waited.emplace(pool->borrow(ctx_, login_)); });
  { auto back = std::move(*held); }
  waiter.join();
  ASSERT_TRUE(waited && *waited) << (waited && !*waited ? waited->error().message() : "");
  EXPECT_TRUE((*waited)->reused());
  EXPECT_EQ(dials_, 1);
}

}  // namespace
