// The store fixture: an open store with a fixed clock in a scratch directory, summary builders and a
// second raw connection for looking at the file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/time.h"
#include "mail/messages.h"
#include "scratch.h"
#include "store/database.h"
#include "store/store.h"

namespace storetest {

// The clock of every test store: writes made by the store itself carry this instant.
inline base::Time fixedNow() { return base::Time::fromUnix(1'700'000'000); }

inline mail::MessageSummary summary(std::uint32_t uid, std::string subject, std::int64_t date = 0) {
  mail::MessageSummary s;
  s.UID = uid;
  s.MessageID = "m" + std::to_string(uid) + "@example.com";
  s.From = {"Sender " + std::to_string(uid), "sender" + std::to_string(uid) + "@example.com"};
  s.Subject = std::move(subject);
  s.Preview = "preview of " + std::to_string(uid);
  s.Date = date == 0 ? base::Time::fromUnix(1'600'000'000 + uid) : base::Time::fromUnix(date);
  s.Size = 1000 + uid;
  return s;
}

// A store in a scratch directory, opened with the fixed clock.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }

  void reopen() {
    store_.reset();
    auto opened = store::Store::Open(ctx_, dir_.sub("cache"), &fixedNow);
    ASSERT_TRUE(opened) << opened.error();
    store_ = std::move(*opened);
  }

  [[nodiscard]] std::string databasePath() const { return dir_.sub("cache") + "/ostra-mail.db"; }

  // A second connection to the same file, for checks the store's own operations cannot make.
  [[nodiscard]] std::unique_ptr<store::Database> raw() const {
    auto db = store::Database::open(databasePath());
    if (!db) ADD_FAILURE() << db.error();
    return db ? std::move(*db) : nullptr;
  }

  [[nodiscard]] std::int64_t count(const std::string& sql) const {
    auto db = raw();
    auto rows = db->query(ctx_, sql);
    if (!rows || rows->empty()) {
      ADD_FAILURE() << sql << ": " << (rows ? base::Error("no row") : rows.error());
      return -1;
    }
    return store::asInteger(rows->front().front());
  }

  void save(std::string_view account, std::string_view folder, const std::vector<mail::MessageSummary>& summaries) {
    auto err = store_->SaveSummaries(ctx_, account, folder, summaries);
    ASSERT_FALSE(err) << err;
  }

  [[nodiscard]] std::vector<std::uint32_t> uids(const base::Result<std::vector<store::CachedMessage>>& messages) {
    std::vector<std::uint32_t> out;
    if (!messages) {
      ADD_FAILURE() << messages.error();
      return out;
    }
    for (const auto& m : *messages) out.push_back(m.UID);
    return out;
  }

  base::Context ctx_;
  ScratchDir dir_;
  std::unique_ptr<store::Store> store_;
};

}  // namespace storetest
