// Benchmarks of the reading pane: showing a cached HTML message of 100 KB and of 2 MB (sanitise, read into
// the document, lay out and paint), the sanitising alone, and switching between two cached plain-text
// messages. Offscreen, on the deterministic test shell, at 1000 × 640. A 2 MB message is made ready on
// workers: its benchmark reports the time until the message's top shows, until the whole does, and the
// longest the main loop was held meanwhile and in the second after (while the toolkit lays the rest out),
// which is how long input waits. The iteration time is the time until the whole shows.
//
//   QT_QPA_PLATFORM=offscreen <build-dir>/bench/reading_bench [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "offscreen_main.h"
#include "app/html_display.h"
#include "support/fake_shell.h"
#include "ui/main_view.h"
#include "ui/reading_view.h"
#include "ui/rich_body_view.h"
#include "ui/root_view.h"

namespace {

app::Message base(std::uint32_t uid) {
  app::Message m;
  m.UID = uid;
  m.ID = "read-" + std::to_string(uid) + "@bench.example";
  m.AccountID = "acc";
  m.Folder = "inbox";
  m.FromName = "Newsletter";
  m.FromEmail = "news@example.com";
  m.Subject = "本周精选 · Weekly digest " + std::to_string(uid);
  m.Date = base::Time::fromUnix(1'765'000'000 - uid * 60);
  return m;
}

// A newsletter of about `bytes`: tables, inline styles, headings, links and remote images (blocked).
app::Message htmlMessage(std::uint32_t uid, std::size_t bytes) {
  app::Message m = base(uid);
  m.Body = "Weekly digest";
  std::string& h = m.HTML;
  h = "<html><head><style>.a{color:red}</style></head><body><table width=\"100%\" style=\"background:#f4f4f4\">";
  for (int i = 0; h.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    h += "<tr><td style=\"padding: 10px 20px; font-family: Arial; color: #333\"><img src=\"https://img.example.test/s" +
         n + ".jpg\" width=\"600\"><h2>第 " + n + " 篇 · Story " + n +
         "</h2><p style=\"line-height: 1.5\">Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod "
         "tempor incididunt ut labore et dolore magna aliqua. 我们本周整理了几篇值得一读的文章。 <a "
         "href=\"https://click.example.test/t?u=" + n + "\">Read more</a></p></td></tr>\n";
  }
  h += "</table></body></html>";
  return m;
}

app::Message plainMessage(std::uint32_t uid) {
  app::Message m = base(uid);
  for (int i = 0; i < 40; ++i) {
    m.Body += "第 " + std::to_string(i) + " 段：Please find the notes of the meeting at https://wiki.example.com/notes/" +
              std::to_string(i) + " and reply to bob@example.com before Monday.\n\n";
  }
  return m;
}

struct Window {
  testing_support::FakeShell shell;
  std::unique_ptr<app::App> app = app::newApp(shell, false);
  QWidget top;
  ui::RootView* root = nullptr;

  Window() {
    app::Account account;
    account.ID = "acc";
    account.Email = "bench@example.com";
    app->accounts = {account};
    app->activeAccount = "acc";
    app->setup.reset();
    app->threadView = false;
    app->richBody = true;
    top.resize(1000, 640);
    auto* layout = new QVBoxLayout(&top);
    layout->setContentsMargins(0, 0, 0, 0);
    root = new ui::RootView(*app, &top);
    layout->addWidget(root);
    top.show();
  }
  // The message under the cursor, drawn as the shell draws it: render, then the layout and paint it caused.
  void show(const app::Message& m) {
    app->cursor = app->keyOf(m);
    app->selected = static_cast<int>(std::find_if(app->messages.begin(), app->messages.end(),
                                                  [&](const app::Message& x) { return x.UID == m.UID; }) -
                                     app->messages.begin());
    root->render();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    root->mainView()->reading()->repaint();
  }
};

// Each iteration shows a message whose display HTML is not kept yet: the sanitising is part of it.
void BM_ShowCachedHTML100KB(benchmark::State& state) {
  Window w;
  std::vector<app::Message> list;
  for (std::uint32_t uid = 1; uid <= 12; ++uid) list.push_back(htmlMessage(uid, 100'000));
  w.app->replaceMessages(list, true);
  std::size_t next = 0;
  for (auto _ : state) {
    w.show(list[next]);
    next = (next + 1) % list.size();  // more messages than the display cache keeps
  }
  if (!w.root->mainView()->reading()->showsRich()) state.SkipWithError("the rich body is not shown");
  state.counters["html_bytes"] = static_cast<double>(list[0].HTML.size());
}
BENCHMARK(BM_ShowCachedHTML100KB)->Unit(benchmark::kMillisecond);

// A 2 MB message: selected, then the main loop runs as the shell runs it (events, the posted steps of the
// workers, one render per turn) until the body shows, and for a second after. Workers run on their own
// thread. Each turn of the loop is timed: the longest is how long a key press could have waited.
void BM_ShowCachedHTML2MB(benchmark::State& state) {
  Window w;
  std::vector<app::Message> list;
  for (std::uint32_t uid = 1; uid <= 3; ++uid) list.push_back(htmlMessage(uid, 2'000'000));
  w.app->replaceMessages(list, true);
  std::atomic<bool> stop = false;
  std::thread workers([&] {
    while (!stop) {
      if (w.shell.runWorkers() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const ui::ReadingView* pane = w.root->mainView()->reading();
  auto turn = [&] {
    QCoreApplication::processEvents();
    w.shell.drain();
    w.root->render();
  };
  double longestTurn = 0;
  double shownAfter = 0;
  double topShown = 0;  // the slowest first view: the message's top, before the whole
  std::size_t next = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    w.show(list[next]);
    longestTurn = std::max(longestTurn, clock.nsecsElapsed() / 1e6);
    next = (next + 1) % list.size();
    auto ready = [&] { return pane->showsRich() && !pane->buildingBody() && w.app->sanitizing.empty(); };
    double topAt = -1;
    while (!ready() && clock.elapsed() < 30'000) {
      QElapsedTimer one;
      one.start();
      turn();
      longestTurn = std::max(longestTurn, one.nsecsElapsed() / 1e6);
      if (topAt < 0 && pane->body()->isVisible()) topAt = clock.nsecsElapsed() / 1e6;
    }
    topShown = std::max(topShown, topAt);
    if (!ready()) state.SkipWithError("the body did not show");
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    shownAfter = std::max(shownAfter, clock.nsecsElapsed() / 1e6);
    // The toolkit lays the rest of the document out in steps on the main loop.
    state.PauseTiming();
    QElapsedTimer after;
    after.start();
    while (after.elapsed() < 1000) {
      QElapsedTimer one;
      one.start();
      turn();
      longestTurn = std::max(longestTurn, one.nsecsElapsed() / 1e6);
    }
    state.ResumeTiming();
  }
  stop = true;
  workers.join();
  state.counters["html_bytes"] = static_cast<double>(list[0].HTML.size());
  state.counters["top_shown_ms"] = topShown;
  state.counters["whole_shown_ms"] = shownAfter;
  state.counters["longest_main_loop_turn_ms"] = longestTurn;
}
BENCHMARK(BM_ShowCachedHTML2MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The sanitising alone (what would move off the main loop).
void sanitise(benchmark::State& state, std::size_t bytes) {
  const app::Message m = htmlMessage(1, bytes);
  for (auto _ : state) benchmark::DoNotOptimize(app::makeDisplayHTML(m, nullptr));
}
void BM_Sanitise100KB(benchmark::State& state) { sanitise(state, 100'000); }
BENCHMARK(BM_Sanitise100KB)->Unit(benchmark::kMillisecond);
void BM_Sanitise2MB(benchmark::State& state) { sanitise(state, 2'000'000); }
BENCHMARK(BM_Sanitise2MB)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SwitchBetweenTwoPlainMessages(benchmark::State& state) {
  Window w;
  const std::vector<app::Message> list{plainMessage(1), plainMessage(2)};
  w.app->replaceMessages(list, true);
  w.show(list[0]);
  w.show(list[1]);
  int next = 0;
  for (auto _ : state) {
    w.show(list[static_cast<std::size_t>(next)]);
    next = 1 - next;
  }
}
BENCHMARK(BM_SwitchBetweenTwoPlainMessages)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return benchui::runOffscreen(argc, argv, "reading_bench"); }
