// ostra sanitize as a whole process: hostile HTML in, the reading pane's display HTML or text out.
#include <gtest/gtest.h>

#include <string>

#include "support/run_command.h"

namespace {

testing_support::CommandRun sanitize(const std::string& args, const std::string& html) {
  // printf %s keeps the HTML's bytes; the single-quoted argument is made shell-safe here.
  std::string quoted = "'";
  for (char c : html) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  return testing_support::runCommand("printf %s " + quoted + " | " + std::string(OSTRA_CLI_PATH) + " sanitize " + args + " 2>&1");
}

TEST(CliSanitize, PrintsTheDisplayHTMLOrText) {
  const std::string html =
      "<head><title>T</title></head><p onclick='x()'>Hi &amp; <b>you</b></p><script>alert(1)</script>"
      "<img src=https://x.test/a.png><a href='javascript:alert(1)'>j</a><a href='https://ok.test/'>ok</a>";
  const std::string display = "<p>Hi &amp; <b>you</b></p>j<a href=\"https://ok.test/\" title=\"https://ok.test/\">ok</a>\n";
  auto run = sanitize("", html);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, display);
  // No network here: allowed images that were never downloaded are not shown either.
  run = sanitize("--allow-remote", html);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, display);
  run = sanitize("--text", html);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Hi & you\n\njok\n");
}

TEST(CliSanitize, RefusesUnknownOptions) {
  const auto run = sanitize("--frobnicate", "<p>x</p>");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.out.find("usage: ostra sanitize"), std::string::npos);
}

}  // namespace
