// The body of a shown message on screen against the test server over loopback TLS: from the App call
// (ensureBody, as the reading pane's first draw makes it) to the body applied on the main loop and its
// display HTML made, with no shared connection open yet (the first message after start), with one open
// (the next messages), and from the cache. Prints medians of --runs (default 3), each run a new App.
//
//   <build-dir>/bench/body_bench [--runs=N] [--messages=N]   (a running test environment; bench/body_bench.sh)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "app/app.h"
#include "app/html_display.h"
#include "app/message_model.h"
#include "bench_testenv.h"
#include "store/store.h"
#include "support/fake_shell.h"

namespace {

using benchenv::median;
using benchenv::ms;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "body_bench: %s\n", what.c_str());
  std::exit(1);
}

// A newsletter-like message: a plain part of about 6 KB and an HTML part of about 60 KB; every fourth one
// also carries a 256 KiB attachment.
std::string newsletter(int n) {
  std::string text, html = "<html><head><style>p{margin:0}</style></head><body><table>";
  for (int i = 0; i < 120; ++i) text += fmt::format("第 {} 封，第 {} 段：本周要闻与活动安排。\r\n", n, i);
  for (int i = 0; i < 400; ++i) {
    html += fmt::format("<tr><td style=\"color:#333\"><a href=\"https://example.test/{}/{}\">第 {} 段</a>"
                        "<p>本周要闻与活动安排，详见链接。</p></td></tr>\r\n",
                        n, i, i);
  }
  html += "</table></body></html>";
  std::string parts = "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + text +
                      "\r\n--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n--alt--\r\n";
  std::string contentType = "multipart/alternative; boundary=\"alt\"";
  if (n % 4 == 0) {
    std::string attachment;
    for (int line = 0; line < 4600; ++line) attachment += std::string(76, 'A') + "\r\n";
    parts = "--mix\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n" + parts +
            "\r\n--mix\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=\"report.pdf\"\r\n\r\n" +
            attachment + "--mix--\r\n";
    contentType = "multipart/mixed; boundary=\"mix\"";
  }
  return fmt::format("From: News <news@example.test>\r\nTo: bench@example.test\r\nSubject: newsletter {}\r\n"
                     "Date: Mon, 02 Jan 2006 15:04:05 +0800\r\nMessage-ID: <news-{}@example.test>\r\n"
                     "MIME-Version: 1.0\r\nContent-Type: {}\r\n\r\n{}",
                     n, n, contentType, parts);
}

app::Account benchAccount(const std::map<std::string, std::string>& env, const std::string& user) {
  app::Account account;
  account.ID = user;
  account.Email = user + "@example.test";
  account.Username = user;
  account.IMAP.Host = env.at("OSTRA_TEST_IMAP_HOST");
  account.IMAP.Port = std::stoi(env.at("OSTRA_TEST_IMAP_SSL_PORT"));
  account.IMAP.TLS = "ssl";
  return account;
}

std::vector<mail::MessageSummary> seed(const std::map<std::string, std::string>& env, const app::Account& account,
                                       int count) {
  mail::ConnectOptions options;
  options.extraCAFile = env.at("OSTRA_TEST_CA_FILE");
  const base::Context ctx = base::Context().withTimeout(120s);
  auto client = mail::Connect(ctx, env.at("OSTRA_TEST_IMAP_PASSWORD"), account, options);
  if (!client) fail("connect: " + client.error().message());
  for (int n = 1; n <= count; ++n) {
    if (auto err = (*client)->Append(ctx, "INBOX", newsletter(n), {})) fail("append: " + err.message());
  }
  auto list = (*client)->SyncFolder(ctx, "INBOX", 500);
  if (!list) fail("list: " + list.error().message());
  return *list;
}

struct Run {
  double cold = 0;                  // the first body after start: a connection is opened for it
  std::vector<double> warm;         // the next ones, over the connection left open
  std::vector<double> cached;       // shown again after the list was reloaded: from the cache
  std::vector<double> displayPart;  // of the warm ones: the display HTML made after the apply
};

// ensureBody for the message at index i until its body is applied and its display HTML made.
double showBody(testing_support::FakeShell& shell, app::App& a, std::size_t i, double* displayPart) {
  const Clock::time_point start = Clock::now();
  a.ensureBody(a.messages[i]);
  while (a.loadingBody.contains(a.keyOf(a.messages[i]))) {
    shell.runNextWorker();
    shell.drain();
  }
  const Clock::time_point applied = Clock::now();
  const app::Message& m = a.messages[i];
  if (m.HTML.empty() || !a.bodyErr.empty()) fail("no body for " + m.Subject + ": " + a.bodyErr.begin()->second);
  const app::SanitizedHTML& display = app::displayHTML(a, m, nullptr);
  (void)display;
  const Clock::time_point shown = Clock::now();
  if (displayPart != nullptr) *displayPart = ms(shown - applied);
  return ms(shown - start);
}

Run measure(const std::map<std::string, std::string>& env, const app::Account& account,
            const std::vector<mail::MessageSummary>& rows, const std::string& dir) {
  testing_support::FakeShell shell;
  shell.dataDir = dir;
  auto a = app::newApp(shell, false);
  a->setup.reset();
  a->accounts = {account};
  a->activeAccount = account.ID;
  a->secrets[account.ID] = env.at("OSTRA_TEST_IMAP_PASSWORD");
  a->network.connect.extraCAFile = env.at("OSTRA_TEST_CA_FILE");
  a->win = shell.createWindow(app::WindowRole::Main, app::mainWindowOptions());
  a->openCache();
  if (!a->store) fail(a->cacheErr);
  const base::Context ctx = base::Context().withTimeout(30s);
  if (auto err = app::cacheSummaries(ctx, a->store.get(), account.ID, "inbox", rows)) fail(err.message());
  a->messages = app::messagesFromSummaries(account.ID, "inbox", rows);

  Run run;
  run.cold = showBody(shell, *a, 0, nullptr);
  for (std::size_t i = 1; i < a->messages.size(); ++i) {
    double display = 0;
    run.warm.push_back(showBody(shell, *a, i, &display));
    run.displayPart.push_back(display);
  }
  shell.runWorkers();  // the cache writes of the fetched bodies
  a->messages = app::messagesFromSummaries(account.ID, "inbox", rows);
  a->displayCache = {};
  for (std::size_t i = 0; i < a->messages.size(); ++i) run.cached.push_back(showBody(shell, *a, i, nullptr));
  shell.shutdown();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  int count = 20;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--runs=")) runs = std::atoi(argv[i] + 7);
    if (arg.starts_with("--messages=")) count = std::atoi(argv[i] + 11);
  }
  const auto env = benchenv::testenvSettings("body_bench");
  const app::Account account = benchAccount(env, fmt::format("bodybench{}", getpid()));
  const std::vector<mail::MessageSummary> rows = seed(env, account, count);
  const std::filesystem::path work = std::filesystem::temp_directory_path() / fmt::format("body-bench-{}", getpid());

  std::vector<double> cold, warm, cached, display;
  for (int i = 0; i < runs; ++i) {
    const Run r = measure(env, account, rows, (work / std::to_string(i)).string());
    cold.push_back(r.cold);
    warm.push_back(median(r.warm));
    cached.push_back(median(r.cached));
    display.push_back(median(r.displayPart));
  }
  fmt::print("body of a shown message on screen (loopback TLS, {} newsletters of ~70 KB, every 4th with a 256 KiB "
             "attachment), medians of {} runs:\n",
             rows.size(), runs);
  fmt::print("  first after start (connection opened): {:.1f} ms (runs {:.1f})\n", median(cold), fmt::join(cold, ", "));
  fmt::print("  next ones (shared connection warm):    {:.1f} ms (run medians {:.1f})\n", median(warm),
             fmt::join(warm, ", "));
  fmt::print("    of which the display HTML:           {:.1f} ms\n", median(display));
  fmt::print("  again from the cache:                  {:.1f} ms (run medians {:.1f})\n", median(cached),
             fmt::join(cached, ", "));
  std::filesystem::remove_all(work);
  return 0;
}
