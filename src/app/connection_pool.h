// The IMAP connections that one account's message actions share: a few per account, reused while they
// work, closed after a quiet minute. Shared by workers; it locks itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/secrets.h"
#include "base/context.h"
#include "base/error.h"
#include "mail/imap/imap.h"

namespace app {

// A login with no secret to give (signed out, or no OAuth token to be had): nothing was dialled.
[[nodiscard]] const base::Error& ErrNoSecret();  // "app: no login secret"

class ConnectionPool final : public std::enable_shared_from_this<ConnectionPool> {
 public:
  using Clock = std::chrono::steady_clock;
  // Opens a logged-in client for login's account. Called on the borrowing worker, never under the lock.
  using Dialer =
      std::function<base::Result<std::unique_ptr<mail::Client>>(const base::Context&, const LoginSecret&)>;
  // Runs fn once, after delay, somewhere other than the caller's stack (a worker reached through the main
  // loop's delayed post). fn may block briefly: closing sends LOGOUT.
  using Scheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)>;

  struct Options {
    // Servers refuse connections past a per-user limit (Dovecot's default is 10 per user and address),
    // and a sync or a second device of the user needs some of them.
    std::size_t maxPerAccount = 4;
    std::chrono::milliseconds idleClose{60000};
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
  };

  // The production dialer: the secret from secretForAccount (ErrNoSecret when there is none), then
  // mail::Connect with options.
  [[nodiscard]] static Dialer connectDialer(mail::ConnectOptions options);

  [[nodiscard]] static std::shared_ptr<ConnectionPool> create(Dialer dial, Scheduler schedule, Options options);
  // Closes every idle client; leased ones close when their lease ends.
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // A borrowed client. It goes back to the pool when the lease ends, unless it was discarded: a client
  // whose operation failed may be closed (time-out) or out of step with the server, and the next
  // borrower must not inherit that.
  class Lease final {
   public:
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&& other) noexcept;
    ~Lease();

    [[nodiscard]] mail::Client& client() const { return *client_; }
    // Whether the client served an earlier lease.
    [[nodiscard]] bool reused() const { return reused_; }
    // Closes the client when the lease ends instead of giving it back.
    void discard() { discard_ = true; }

   private:
    friend class ConnectionPool;
    Lease(std::shared_ptr<ConnectionPool> pool, std::string accountID, std::uint64_t generation,
          std::unique_ptr<mail::Client> client, bool reused);
    void giveBack();

    std::shared_ptr<ConnectionPool> pool_;
    std::string accountID_;
    std::uint64_t generation_ = 0;
    std::unique_ptr<mail::Client> client_;
    bool reused_ = false;
    bool discard_ = false;
  };

  // An idle client of login's account, else a new one while fewer than maxPerAccount are open, else the
  // first one given back. Fails with the context's error when it ends first, or with the dial's error.
  [[nodiscard]] base::Result<Lease> borrow(const base::Context& ctx, const LoginSecret& login);

  // Borrows, runs op and gives the client back; a failed op discards it. op's error is the result. When
  // op fails on a client that had been idle, it runs again on the next one: op must be safe to repeat.
  base::Error run(const base::Context& ctx, const LoginSecret& login,
                  const std::function<base::Error(mail::Client&)>& op);

  // Closes the account's idle clients now and those on loan when they come back (the account was
  // removed, or its settings or password changed).
  void drop(const std::string& accountID);
  void dropAll();

  // Clients of the account that are open, dialling, idle or on loan.
  [[nodiscard]] std::size_t openCount(const std::string& accountID) const;
  [[nodiscard]] std::size_t idleCount(const std::string& accountID) const;

  // Closes the clients idle for idleClose or longer; the scheduler calls it.
  void closeIdle();

 private:
  struct Idle {
    std::unique_ptr<mail::Client> client;
    Clock::time_point since;
  };
  struct Entry {
    std::optional<Account> account;  // the record the open clients logged in with
    std::uint64_t generation = 0;    // bumped by a drop: clients of an older one are not taken back
    std::vector<Idle> idle;          // oldest first
    std::size_t busy = 0;            // on loan or dialling
  };

  ConnectionPool(Dialer dial, Scheduler schedule, Options options);
  void giveBack(const std::string& accountID, std::uint64_t generation, std::unique_ptr<mail::Client> client,
                bool discard);
  // Moves the entry's idle clients into `closing` and bumps its generation. Under the lock.
  static void retire(Entry& entry, std::vector<std::unique_ptr<mail::Client>>& closing);
  // When idle clients wait and no sweep is due: marks one due and returns its delay (the oldest idle
  // client's time left). Under the lock; the caller schedules it after unlocking.
  [[nodiscard]] std::optional<std::chrono::milliseconds> sweepDue();
  void scheduleSweep(std::optional<std::chrono::milliseconds> delay);

  const Dialer dial_;
  const Scheduler schedule_;
  const Options options_;
  mutable std::mutex mutex_;
  std::condition_variable released_;  // a slot or an idle client became free
  std::map<std::string, Entry> entries_;
  bool sweepArmed_ = false;
};

}  // namespace app
