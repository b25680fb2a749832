// What the outbox decides by itself: the queued message's JSON (and hostile payloads), recipients parsed
// from typed text, the HTML body, retry delays, and how failures are judged.
#include <gtest/gtest.h>

#include "app/outbox_payload.h"
#include "base/text.h"
#include "mail/smtp/smtp.h"

namespace {

using namespace std::chrono_literals;

mail::Outgoing sample() {
  mail::Outgoing m;
  m.From = {"我", "me@home.example"};
  m.To = {{"Bob \"B\"", "bob@x.example"}};
  m.Bcc = {{"", "hidden@x.example"}};
  m.Subject = "计划 <1>";
  m.Text = "line\nnext";
  m.HTML = "<div>x</div>";
  m.InReplyTo = {"parent@x.example"};
  m.References = {"root@x.example", "parent@x.example"};
  m.MessageID = "abc123@host.example";
  m.Date = base::Time::fromUnix(1'700'000'000, 8 * 3600);
  return m;
}

// Pins the exact JSON: keys come in a fixed order, the empty Cc is written as null rather than [],
// quotes and newlines are escaped, and the date is Unix seconds with its offset (8 * 3600 =
// 28800). Decoding the same text must give back every field that was checked.
TEST(QueuedMessage, IsWrittenWithItsKeysInOrder) {
  const std::string json = app::encodeQueuedMessage({"acct", sample()});
  EXPECT_EQ(json,
            "{\"account_id\":\"acct\",\"from\":{\"Name\":\"我\",\"Email\":\"me@home.example\"},"
            "\"to\":[{\"Name\":\"Bob \\\"B\\\"\",\"Email\":\"bob@x.example\"}],\"cc\":null,"
            "\"bcc\":[{\"Name\":\"\",\"Email\":\"hidden@x.example\"}],\"subject\":\"计划 <1>\","
            "\"text\":\"line\\nnext\",\"html\":\"<div>x</div>\",\"in_reply_to\":[\"parent@x.example\"],"
            "\"references\":[\"root@x.example\",\"parent@x.example\"],\"message_id\":\"abc123@host.example\","
            "\"date\":1700000000,\"date_offset\":28800}");
  // The null Cc must come back as an empty list, not as an error.
  auto back = app::decodeQueuedMessage(json);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->accountID, "acct");
  EXPECT_EQ(back->message.To, sample().To);
  EXPECT_TRUE(back->message.Cc.empty());
  EXPECT_EQ(back->message.References, sample().References);
  EXPECT_EQ(back->message.MessageID, "abc123@host.example");
  EXPECT_EQ(back->message.Date, sample().Date);
}

// ok says whether decoding must succeed; a text date is expected to be accepted.
TEST(QueuedMessage, ReadsOlderAndHostilePayloads) {
  struct Case {
    std::string name;
    std::string json;
    bool ok;
  };
  // A fragment without braces, so each case can wrap it and add its own keys; "not JSON" is just
  // this fragment with no closing brace.
  const std::string base = R"("account_id":"a","from":{"Name":"","Email":"me@x"})";
  const std::vector<Case> cases = {
      {"written before Message-ID and Date", "{" + base + R"(,"to":[{"Name":"","Email":"b@x"}]})", true},
      {"empty lists as arrays", "{" + base + R"(,"to":[],"cc":[],"in_reply_to":[]})", true},
      {"not JSON", "{" + base, false},
      {"an array", "[1,2]", false},
      {"no account", R"({"from":{"Email":"me@x"}})", false},
      {"to is an object", "{" + base + R"(,"to":{"Email":"b@x"}})", false},
      {"an address without Email", "{" + base + R"(,"to":[{"Name":"b"}]})", false},
      {"an Email that is a number", "{" + base + R"(,"cc":[{"Email":5}]})", false},
      {"references holding a number", "{" + base + R"(,"references":["a@x",7]})", false},
      {"a Message-ID that would end its header", "{" + base + R"(,"message_id":"a@x\r\nBcc: v@evil.example"})", false},
      {"a Message-ID in brackets", "{" + base + R"(,"message_id":"<a@x>"})", false},
      {"a date that is text", "{" + base + R"(,"date":"yesterday"})", true},
  };
  // SCOPED_TRACE names the failing case, since all cases share one loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = app::decodeQueuedMessage(c.json);
    EXPECT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().message());
    // Only the payload from before Message-ID and Date checks that the missing keys decode to an
    // empty ID and a zero time.
    if (got && c.name == "written before Message-ID and Date") {
      EXPECT_TRUE(got->message.MessageID.empty());
      EXPECT_TRUE(got->message.Date.isZero());
    }
  }
}

// A quoted name keeps its comma, an encoded word is decoded to its text, and a trailing comma is
// tolerated. One bad entry, or any CR or LF, fails the whole input.
TEST(ParseAddresses, Cases) {
  struct Case {
    std::string input;
    std::vector<mail::Address> expected;  // empty: an error
  };
  const std::vector<Case> cases = {
      {"bob@x.example", {{"", "bob@x.example"}}},
      {"  Bob <bob@x.example>, c@y.example ", {{"Bob", "bob@x.example"}, {"", "c@y.example"}}},
      {"\"Doe, John\" <j@x.example>", {{"Doe, John", "j@x.example"}}},
      {"=?UTF-8?B?5byg5LiJ?= <z@x.example>", {{"张三", "z@x.example"}}},
      {"a@x.example,", {{"", "a@x.example"}}},
      {"", {}},
      {"   ", {}},
      {"not an address", {}},
      {"a@x.example, garbage", {}},
      {"a@x.example\r\nBcc: v@evil.example", {}},
      {"Bob <bob@x.example>\nx", {}},
  };
  for (const Case& c : cases) {
    auto got = app::parseAddresses(c.input);
    // Every rejected input must also carry a message, because that text is shown to the user.
    if (c.expected.empty()) {
      EXPECT_FALSE(got) << base::quoted(c.input);
      if (!got) {
        EXPECT_FALSE(got.error().message().empty());
      }
    } else {
      ASSERT_TRUE(got) << base::quoted(c.input) << ": " << got.error().message();
      EXPECT_EQ(*got, c.expected) << base::quoted(c.input);
    }
  }
}

// &, < and > are escaped but double quotes are not. Each \n becomes <br> while a \r before it is
// kept, and the pre-wrap div keeps runs of spaces.
TEST(TextToHTML, EscapesOnceAndKeepsLines) {
  EXPECT_EQ(app::textToHTML("a & b <c> \"q\"\r\nnext\n"),
            "<div style=\"white-space: pre-wrap\">a &amp; b &lt;c&gt; \"q\"\r<br>next<br></div>");
  // Input that is already an entity is escaped again, so typed text is always shown literally.
  EXPECT_EQ(app::textToHTML("&amp;"), "<div style=\"white-space: pre-wrap\">&amp;amp;</div>");
  EXPECT_EQ(app::textToHTML(""), "<div style=\"white-space: pre-wrap\"></div>");
}

// Attempts of 1 or fewer wait one minute, 5 to 7 wait six hours, and 8 or more stay at one day.
TEST(OutboxBackoff, FollowsTheTable) {
  const std::vector<std::pair<std::int64_t, std::chrono::minutes>> cases = {
      {-1, 1min}, {0, 1min}, {1, 1min}, {2, 5min}, {3, 15min}, {4, 60min},
      {5, 360min}, {6, 360min}, {7, 360min}, {8, 1440min}, {30, 1440min},
  };
  // The attempt count is streamed on failure, so the failing row is visible.
  for (const auto& [attempts, wait] : cases) EXPECT_EQ(app::outboxBackoff(attempts), wait) << attempts;
}

TEST(SendErrors, TransientAndRefusedAreToldApart) {
  struct Case {
    std::string name;
    base::Error error;
    bool transient;
    app::SendFailure failure;
  };
  // Wraps an SMTP reply carrying its code and login flag inside an outer context message.
  // Classification therefore has to find the payload through the wrapping, not from the outer
  // text.
  const auto refusal = [](std::string text, int code, bool login = false) {
    return base::errorf("mail: send message via smtp.x: {}",
                        base::Error::withPayload(std::move(text), mail::SMTPRefusal{code, login}));
  };
  // Plain errors with network wording, in any case, are transient Network failures. 5xx replies
  // are Refused, 4xx outside login are Server and not transient, 535 at login is Login, and 454 at
  // login is transient.
  const std::vector<Case> cases = {
      {"EOF", base::Error("mail: send message via h: EOF"), true, app::SendFailure::Network},
      {"deadline", base::Error("context deadline exceeded"), true, app::SendFailure::Network},
      {"refused connection", base::Error("dial: Connection Refused"), true, app::SendFailure::Network},
      {"unknown host", base::Error("lookup smtp.x: no such host"), true, app::SendFailure::Network},
      {"spam filter", refusal("smtp: message refused: 554 DT:SPM", 554), false, app::SendFailure::Refused},
      {"no such user", refusal("smtp: RCPT TO a@x: 550 no such user", 550), false, app::SendFailure::Refused},
      {"greylisted", refusal("smtp: RCPT TO a@x: 451 try later", 451), false, app::SendFailure::Server},
      {"shutting down mid-session", refusal("smtp: message refused: 421 closing", 421), false,
       app::SendFailure::Server},
      {"wrong password", refusal("smtp: authentication failed: 535 bad", 535, true), false, app::SendFailure::Login},
      {"temporary login trouble", refusal("smtp: authentication failed: 454 temporary failure", 454, true), true,
       app::SendFailure::Server},
      {"no recipients", base::errorf("{}: no recipients", mail::ErrInvalidAccount()), false,
       app::SendFailure::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::isTransientSendError(c.error), c.transient);
    EXPECT_EQ(app::classifySendFailure(c.error), c.failure);
  }
  // A default-constructed Error is not transient.
  EXPECT_FALSE(app::isTransientSendError(base::Error()));
}

// The reply goes from the account to the sender under the same subject, with the HTML body made by
// textToHTML.
TEST(QuickReplyOutgoing, ContinuesTheThread) {
  app::Account account;
  account.Name = "Me";
  account.Email = "me@home.example";
  app::Message m;
  m.ID = "<child@x.example>";
  m.FromName = "Bob";
  m.FromEmail = "bob@x.example";
  m.Subject = "RE: plan";
  // Brackets and spaces are trimmed, the empty entry is dropped, and ROOT is dropped as a
  // case-insensitive duplicate of root. The child ID, which becomes In-Reply-To, ends the list
  // only once.
  m.References = {" <root@x.example> ", "", "<ROOT@x.example>", "child@x.example"};
  const mail::Outgoing out = app::quickReplyOutgoing(account, m, "好的 & ok");
  EXPECT_EQ(out.From, (mail::Address{"Me", "me@home.example"}));
  EXPECT_EQ(out.To, (std::vector<mail::Address>{{"Bob", "bob@x.example"}}));
  EXPECT_EQ(out.Subject, "RE: plan");
  EXPECT_EQ(out.Text, "好的 & ok");
  EXPECT_EQ(out.HTML, app::textToHTML("好的 & ok"));
  EXPECT_EQ(out.InReplyTo, std::vector<std::string>{"child@x.example"});
  EXPECT_EQ(out.References, (std::vector<std::string>{"root@x.example", "child@x.example"}));

  // An ID that is empty once its brackets are removed drops both thread headers, even though
  // References is still set.
  m.ID = "<>";
  const mail::Outgoing noThread = app::quickReplyOutgoing(account, m, "x");
  EXPECT_TRUE(noThread.InReplyTo.empty());
  EXPECT_TRUE(noThread.References.empty());
}

}  // namespace
