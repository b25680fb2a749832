// Borrowing, giving back and closing the shared IMAP clients of each account.
#include "app/connection_pool.h"

#include <algorithm>

namespace app {

const base::Error& ErrNoSecret() {
  static const base::Error& e = base::newSentinel("app: no login secret");
  return e;
}

std::shared_ptr<ConnectionPool> ConnectionPool::create(Dialer dial, Scheduler schedule, Options options) {
  return std::shared_ptr<ConnectionPool>(new ConnectionPool(std::move(dial), std::move(schedule), std::move(options)));
}

ConnectionPool::ConnectionPool(Dialer dial, Scheduler schedule, Options options)
    : dial_(std::move(dial)), schedule_(std::move(schedule)), options_(std::move(options)) {}

ConnectionPool::~ConnectionPool() = default;  // the idle clients close (LOGOUT) as they go

ConnectionPool::Dialer ConnectionPool::connectDialer(mail::ConnectOptions options) {
  return [options = std::move(options)](const base::Context& ctx,
                                        const LoginSecret& login) -> base::Result<std::unique_ptr<mail::Client>> {
    if (!login.account) return base::fail(mail::invalidAccount("no account"));
    const std::string secret = secretForAccount(ctx, login);
    if (secret.empty()) return base::fail(ErrNoSecret());
    return mail::Connect(ctx, secret, *login.account, options);
  };
}

ConnectionPool::Lease::Lease(std::shared_ptr<ConnectionPool> pool, std::string accountID, std::uint64_t generation,
                             std::unique_ptr<mail::Client> client, bool reused)
    : pool_(std::move(pool)),
      accountID_(std::move(accountID)),
      generation_(generation),
      client_(std::move(client)),
      reused_(reused) {}

ConnectionPool::Lease& ConnectionPool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    giveBack();
    pool_ = std::move(other.pool_);
    accountID_ = std::move(other.accountID_);
    generation_ = other.generation_;
    client_ = std::move(other.client_);
    reused_ = other.reused_;
    discard_ = other.discard_;
  }
  return *this;
}

ConnectionPool::Lease::~Lease() { giveBack(); }

void ConnectionPool::Lease::giveBack() {
  if (!pool_) return;
  std::shared_ptr<ConnectionPool> pool = std::move(pool_);
  pool->giveBack(accountID_, generation_, std::move(client_), discard_);
}

base::Result<ConnectionPool::Lease> ConnectionPool::borrow(const base::Context& ctx, const LoginSecret& login) {
  if (!login.account) return base::fail(mail::invalidAccount("no account"));
  const std::string id = login.account->ID;
  std::vector<std::unique_ptr<mail::Client>> closing;
  // A cancel must wake the wait below; taking the lock before notifying keeps the wake from being lost.
  const base::Context::Subscription wake = ctx.onCancel([this] {
    std::lock_guard lock(mutex_);
    released_.notify_all();
  });
  std::unique_lock lock(mutex_);
  Entry& entry = entries_[id];
  if (entry.account != login.account) {
    // New settings or another server: what is open belongs to the old ones.
    retire(entry, closing);
    entry.account = login.account;
  }
  for (;;) {
    // Clients idle past the limit are treated as closed already: the sweep may simply not have run yet.
    const Clock::time_point now = options_.now();
    while (!entry.idle.empty() && now - entry.idle.front().since >= options_.idleClose) {
      closing.push_back(std::move(entry.idle.front().client));
      entry.idle.erase(entry.idle.begin());
    }
    if (!entry.idle.empty()) {
      // The most recently used one: the likeliest to be alive, and it lets the older ones age out.
      std::unique_ptr<mail::Client> client = std::move(entry.idle.back().client);
      entry.idle.pop_back();
      ++entry.busy;
      const std::uint64_t generation = entry.generation;
      lock.unlock();
      closing.clear();
      return Lease(shared_from_this(), id, generation, std::move(client), true);
    }
    if (entry.busy < options_.maxPerAccount) break;
    if (base::Error e = ctx.err()) return base::fail(e);
    if (const auto deadline = ctx.deadline()) {
      released_.wait_until(lock, *deadline);
    } else {
      released_.wait(lock);
    }
  }
  ++entry.busy;
  const std::uint64_t generation = entry.generation;
  lock.unlock();
  closing.clear();

  auto client = dial_(ctx, login);
  if (!client) {
    lock.lock();
    --entries_[id].busy;
    released_.notify_one();
    return base::fail(client.error());
  }
  return Lease(shared_from_this(), id, generation, std::move(*client), false);
}

base::Error ConnectionPool::run(const base::Context& ctx, const LoginSecret& login,
                                const std::function<base::Error(mail::Client&)>& op) {
  for (;;) {
    BASE_TRY(Lease lease, borrow(ctx, login));
    base::Error err = op(lease.client());
    if (!err) return err;
    lease.discard();
    // A client that waited in the pool may have been hung up on meanwhile (a server restart, a NAT that
    // forgot the flow); its failure says nothing about the operation. Each pass discards one such client
    // and the pool holds at most maxPerAccount, so the last try is on a new one.
    if (!lease.reused() || ctx.err()) return err;
  }
}

void ConnectionPool::giveBack(const std::string& accountID, std::uint64_t generation,
                              std::unique_ptr<mail::Client> client, bool discard) {
  std::unique_lock lock(mutex_);
  Entry& entry = entries_[accountID];
  --entry.busy;
  std::optional<std::chrono::milliseconds> sweep;
  if (!discard && client && generation == entry.generation) {
    entry.idle.push_back({std::move(client), options_.now()});
    sweep = sweepDue();
  }
  released_.notify_one();
  lock.unlock();
  client.reset();  // a client not taken back closes here, outside the lock
  scheduleSweep(sweep);
}

void ConnectionPool::retire(Entry& entry, std::vector<std::unique_ptr<mail::Client>>& closing) {
  for (Idle& idle : entry.idle) closing.push_back(std::move(idle.client));
  entry.idle.clear();
  ++entry.generation;
}

void ConnectionPool::drop(const std::string& accountID) {
  std::vector<std::unique_ptr<mail::Client>> closing;
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(accountID); it != entries_.end()) retire(it->second, closing);
  // `closing` goes after the lock: it is declared first.
}

void ConnectionPool::dropAll() {
  std::vector<std::unique_ptr<mail::Client>> closing;
  std::lock_guard lock(mutex_);
  for (auto& [id, entry] : entries_) retire(entry, closing);
}

std::size_t ConnectionPool::openCount(const std::string& accountID) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(accountID);
  return it == entries_.end() ? 0 : it->second.busy + it->second.idle.size();
}

std::size_t ConnectionPool::idleCount(const std::string& accountID) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(accountID);
  return it == entries_.end() ? 0 : it->second.idle.size();
}

void ConnectionPool::closeIdle() {
  std::vector<std::unique_ptr<mail::Client>> closing;
  std::unique_lock lock(mutex_);
  sweepArmed_ = false;
  const Clock::time_point now = options_.now();
  for (auto& [id, entry] : entries_) {
    auto fresh = std::stable_partition(entry.idle.begin(), entry.idle.end(),
                                       [&](const Idle& idle) { return now - idle.since >= options_.idleClose; });
    for (auto it = entry.idle.begin(); it != fresh; ++it) closing.push_back(std::move(it->client));
    entry.idle.erase(entry.idle.begin(), fresh);
  }
  const std::optional<std::chrono::milliseconds> sweep = sweepDue();
  lock.unlock();
  closing.clear();
  scheduleSweep(sweep);
}

std::optional<std::chrono::milliseconds> ConnectionPool::sweepDue() {
  if (sweepArmed_) return std::nullopt;
  std::optional<Clock::time_point> oldest;
  for (const auto& [id, entry] : entries_) {
    if (!entry.idle.empty() && (!oldest || entry.idle.front().since < *oldest)) oldest = entry.idle.front().since;
  }
  if (!oldest) return std::nullopt;
  sweepArmed_ = true;
  const auto left = *oldest + options_.idleClose - options_.now();
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(left), std::chrono::milliseconds(0));
}

void ConnectionPool::scheduleSweep(std::optional<std::chrono::milliseconds> delay) {
  if (!delay || !schedule_) return;
  std::weak_ptr<ConnectionPool> weak = weak_from_this();
  schedule_(*delay, [weak] {
    if (auto pool = weak.lock()) pool->closeIdle();
  });
}

}  // namespace app
