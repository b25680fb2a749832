// The shorter summary sync against the real Dovecot gives what the longer command sequence gave: the
// UIDs asked for first and their summaries fetched by UID, with the folder examined after the login.
#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "base/text.h"
#include "integration/testenv.h"
#include "mail/imap/imap_summary.h"

namespace {

using namespace std::chrono_literals;
using testenv::Profile;

// The summaries without previews, asked for the way the client used to: the UIDs of the newest `wanted`
// by sequence number, then those UIDs' data by UID; newest first, \Deleted hidden.
std::vector<mail::MessageSummary> twoStepSummaries(mail::Client& client, const base::Context& ctx,
                                                   const std::string& folder, std::uint32_t wanted) {
  std::vector<mail::MessageSummary> out;
  // Do hands the callback the raw connection, so this oracle issues its own commands without the
  // client's sync logic.
  const base::Error err = client.Do(ctx, [&](mail::imap::Conn& conn) -> base::Error {
    std::uint32_t exists = 0;
    // EXAMINE opens the folder read-only, so the oracle cannot change flags. Its EXISTS count
    // sizes the range.
    if (base::Error e = conn.run(ctx, mail::imap::Command("EXAMINE").mailbox(folder), [&](mail::imap::Response& r) {
          if (const auto* n = std::get_if<mail::imap::NumberData>(&r); n && n->name == "EXISTS") exists = n->number;
        })) {
      return e;
    }
    // With 7 messages and 5 wanted, first is 3 and the range is 3:7. When the folder holds no more
    // than wanted, the range starts at 1.
    const std::uint32_t first = exists > wanted ? exists - wanted + 1 : 1;
    std::vector<std::uint32_t> uids;
    if (base::Error e = conn.run(ctx, mail::imap::Command("FETCH").raw(fmt::format("{}:{}", first, exists)).raw("(UID)"),
                                 [&](mail::imap::Response& r) {
                                   const auto* f = std::get_if<mail::imap::FetchData>(&r);
                                   if (f && f->uid) uids.push_back(*f->uid);
                                 })) {
      return e;
    }
    // Sorted highest first so the output is newest first whatever order the FETCH replies came in.
    std::sort(uids.begin(), uids.end(), std::greater<>());
    std::string set;
    // Builds a comma-separated UID set such as "7,6,5,4,3".
    for (std::uint32_t uid : uids) set += (set.empty() ? "" : ",") + std::to_string(uid);
    std::unordered_map<std::uint32_t, mail::imap::FetchData> byUID;
    if (base::Error e = conn.run(
            ctx,
            mail::imap::Command("UID FETCH").raw(set).raw("(UID ENVELOPE FLAGS INTERNALDATE RFC822.SIZE BODYSTRUCTURE "
                                                          "BODY.PEEK[HEADER.FIELDS (References)])"),
            [&](mail::imap::Response& r) {
              auto* f = std::get_if<mail::imap::FetchData>(&r);
              // Responses are keyed by UID because their order is not tied to the set's order.
              if (f && f->uid) byUID[*f->uid] = std::move(*f);
            })) {
      return e;
    }
    for (std::uint32_t uid : uids) {
      // at throws std::out_of_range if the server returned no data for a UID it listed.
      const mail::imap::FetchData& f = byUID.at(uid);
      // Deleted messages are dropped here, matching the client's sync, which hides them.
      if (f.flags && mail::hasFlag(*f.flags, "\\Deleted")) continue;
      mail::MessageSummary s = mail::summaryFromFetchBuffer(f);
      for (const auto& section : f.sections) {
        // References come from the fetched header section and replace whatever the summary held.
        if (section.data) s.References = mail::parseReferencesHeader(*section.data);
      }
      out.push_back(std::move(s));
    }
    return {};
  });
  EXPECT_FALSE(err) << err.message();
  return out;
}

TEST(ImapRoundTrip, OneFetchAndTheLoginFlightGiveTheSameSummaries) {
  for (Profile profile : {Profile::Full, Profile::Basic}) {
    SCOPED_TRACE(profile == Profile::Full ? "full" : "basic");
    const base::Context ctx = base::Context().withTimeout(30s);
    const mail::Account account = testenv::account(testenv::uniqueUser("roundtrip"), "ssl", profile);
    const std::string folder = "Runde/已发送";
    {
      auto seeder = testenv::connect(account, ctx);
      ASSERT_TRUE(seeder);
      ASSERT_FALSE(seeder->CreateFolder(ctx, folder));
      // i runs 0 to 6, giving UIDs 1 to 7. Odd i gets \Seen, and each message after the first
      // references its predecessor and m0.
      for (int i = 0; i < 7; ++i) {
        const std::string refs = i > 0 ? fmt::format("References: <m{}@x> <m0@x>\r\n", i - 1) : "";
        ASSERT_FALSE(seeder->Append(ctx, folder,
                                    testenv::message(fmt::format("第{}封", i), fmt::format("body {}\r\n", i), refs),
                                    i % 2 ? std::vector<std::string>{"\\Seen"} : std::vector<std::string>{}));
      }
      // UID 6 is i=5. UID 4, flagged on the next line, is i=3 and therefore also seen.
      ASSERT_FALSE(seeder->SetFlag(ctx, folder, 6, "\\Deleted", true));
      ASSERT_FALSE(seeder->SetFlag(ctx, folder, 4, "\\Flagged", true));
    }
    // Step by step: no folder to examine in the login's flight.
    auto plain = testenv::connect(account, ctx);
    ASSERT_TRUE(plain);
    auto stepwise = plain->SyncFolder(ctx, folder, 5);
    ASSERT_TRUE(stepwise.has_value()) << stepwise.error().message();
    // The oracle runs on the same connection after the sync, and its result must equal the sync's
    // apart from previews.
    const std::vector<mail::MessageSummary> oracle = twoStepSummaries(*plain, ctx, folder, 5);

    mail::ConnectOptions options = testenv::options();
    // Setting examine makes Connect send the EXAMINE in the login's flight instead of as a later
    // step.
    options.examine = folder;
    auto flight = mail::Connect(ctx, testenv::env().password, account, options);
    ASSERT_TRUE(flight.has_value()) << flight.error().message();
    auto flown = (*flight)->SyncFolder(ctx, folder, 5);
    ASSERT_TRUE(flown.has_value()) << flown.error().message();

    // Newest 5 of 7 is UIDs 7..3; UID 6 is flagged \Deleted and hidden.
    std::vector<std::uint32_t> uids;
    for (const auto& s : *flown) uids.push_back(s.UID);
    EXPECT_EQ(uids, (std::vector<std::uint32_t>{7, 5, 4, 3}));
    EXPECT_EQ(*flown, *stepwise);
    ASSERT_EQ(flown->size(), oracle.size());
    for (std::size_t i = 0; i < oracle.size(); ++i) {
      mail::MessageSummary withoutPreview = (*flown)[i];
      // The oracle fetches no previews, so each must be present here and is then cleared before
      // the comparison.
      EXPECT_FALSE(withoutPreview.Preview.empty());
      withoutPreview.Preview.clear();
      EXPECT_EQ(withoutPreview, oracle[i]) << "UID " << oracle[i].UID;
    }
    // Index 1 is UID 5, from i=4, which is even and so unread. Index 2 is UID 4, from i=3, which
    // is seen and flagged.
    EXPECT_FALSE((*flown)[1].Seen);
    EXPECT_TRUE((*flown)[2].Seen);
    EXPECT_TRUE((*flown)[2].Flagged);
    // UID 7 comes from i=6, whose header lists m5 then m0.
    EXPECT_EQ((*flown)[0].References, (std::vector<std::string>{"m5@x", "m0@x"}));
    EXPECT_FALSE(plain->Close());
    EXPECT_FALSE((*flight)->Close());

    // A wrong password in the flight is reported as the login's refusal, not as the EXAMINE behind it.
    auto refused = mail::Connect(ctx, "wrong", account, options);
    ASSERT_FALSE(refused.has_value());
    const std::string text = refused.error().message();
    EXPECT_TRUE(text.starts_with("mail: IMAP authentication for " + account.Username + " failed: imap: NO")) << text;
  }
}

}  // namespace
