// Error values: wrapping keeps the chain, sentinels compare by identity, payloads are found through wraps.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/error.h"
#include "base/text.h"

namespace {

const base::Error kSentinel = base::Error::sentinel("pkg: sentinel");

struct Partial {
  bool sent = false;
};

TEST(Error, EmptyMeansSuccess) {
  base::Error none;
  EXPECT_FALSE(none);
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(none.message(), "");
  EXPECT_EQ(fmt::format("{}", none), "<nil>");
}

TEST(Error, WrapKeepsTextAndChain) {
  const base::Error inner = base::errorf("dial tcp: {}", "connection refused");
  const base::Error outer = base::errorf("mail: select folder {}: {}", base::quoted("Inbox"), inner);
  EXPECT_EQ(outer.message(), "mail: select folder \"Inbox\": dial tcp: connection refused");
  EXPECT_TRUE(outer.cause().sameAs(inner));
  EXPECT_TRUE(base::is(outer, inner));
}

TEST(Error, SentinelIdentityNotText) {
  const base::Error wrapped = base::errorf("{}: folder name is empty", kSentinel);
  const base::Error twice = base::errorf("app: {}", wrapped);
  EXPECT_TRUE(base::is(twice, kSentinel));
  // An error with the same text is a different error.
  EXPECT_FALSE(base::is(twice, base::Error::sentinel("pkg: sentinel")));
  EXPECT_FALSE(base::is(base::errorf("pkg: sentinel"), kSentinel));
  EXPECT_FALSE(base::is(base::Error{}, kSentinel));
  EXPECT_TRUE(base::is(base::Error{}, base::Error{}));
}

TEST(Error, PayloadFoundThroughWraps) {
  const base::Error partial = base::Error::withPayload("smtp: append sent copy failed", Partial{true});
  const base::Error outer = base::errorf("app: send: {}", partial);
  const Partial* found = base::as<Partial>(outer);
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(found->sent);
  EXPECT_EQ(base::as<int>(outer), nullptr);
}

TEST(Error, ResultCarriesValueOrError) {
  auto parse = [](bool good) -> base::Result<int> {
    if (!good) return base::fail(base::errorf("bad input"));
    return 7;
  };
  EXPECT_EQ(parse(true).value(), 7);
  ASSERT_FALSE(parse(false).has_value());
  EXPECT_EQ(parse(false).error().message(), "bad input");
}

// BASE_TRY hands the value on, or returns the very same error (identity kept) from a function that
// returns a Result of another type or a plain Error; the expression is evaluated once.
TEST(Error, TryUnwrapsOrReturnsTheSameError) {
  int calls = 0;
  auto source = [&](bool good) -> base::Result<std::string> {
    ++calls;
    if (!good) return base::fail(kSentinel);
    return std::string("abc");
  };
  auto length = [&](bool good) -> base::Result<std::size_t> {
    BASE_TRY(const std::string text, source(good));
    return text.size();
  };
  auto check = [&](bool good) -> base::Error {
    BASE_TRY(std::size_t n, length(good));
    return n == 3 ? base::Error() : base::errorf("wrong length {}", n);
  };

  EXPECT_EQ(length(true).value(), 3u);
  EXPECT_FALSE(check(true));
  EXPECT_EQ(calls, 2);

  const base::Result<std::size_t> failed = length(false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().sameAs(kSentinel));
  EXPECT_TRUE(check(false).sameAs(kSentinel));
  EXPECT_EQ(calls, 4);
}

// Move-only values come out of the result without a copy.
TEST(Error, TryMovesTheValueOut) {
  auto make = []() -> base::Result<std::unique_ptr<int>> { return std::make_unique<int>(5); };
  auto read = [&]() -> base::Result<int> {
    BASE_TRY(auto owned, make());
    return *owned;
  };
  EXPECT_EQ(read().value(), 5);
}

}  // namespace
