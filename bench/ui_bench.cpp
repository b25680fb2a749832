// Benchmarks of the main window: a redraw with nothing changed, a redraw after a sync replaced 200 rows,
// and painting one visible page (and one scroll step) of a list of 100,000 rows. Offscreen, on the
// deterministic test shell, at 1000 × 640.
//
//   QT_QPA_PLATFORM=offscreen <build-dir>/bench/ui_bench [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "offscreen_main.h"
#include "support/fake_shell.h"
#include "ui/main_view.h"
#include "ui/message_list_view.h"
#include "ui/root_view.h"

namespace {

// Builds count messages with UIDs firstUID to firstUID+count-1 and IDs made from those UIDs. Flags
// cycle with i: row 0 is unread, starred, has files and comes from 王芳; row 1 has none of these.
std::vector<app::Message> messages(int count, std::uint32_t firstUID) {
  std::vector<app::Message> out;
  out.reserve(static_cast<std::size_t>(count));
  const std::string body(2000, 'x');
  for (int i = 0; i < count; ++i) {
    app::Message m;
    m.UID = firstUID + static_cast<std::uint32_t>(i);
    m.ID = "msg-" + std::to_string(m.UID) + "@bench.example";
    m.AccountID = "acc";
    m.Folder = "inbox";
    m.FromName = i % 3 == 0 ? "王芳" : "Build Bot " + std::to_string(i % 17);
    m.FromEmail = "sender" + std::to_string(i % 50) + "@example.com";
    m.Subject = "季度计划评审 · Release review number " + std::to_string(i);
    m.Preview = "Please find the notes of the meeting attached; 下周一之前请回复确认。 " + std::to_string(i);
    m.Body = body;
    // Each row is dated 97 seconds earlier than the one before it, so row 0 is the newest.
    m.Date = base::Time::fromUnix(1'765'000'000 - i * 97);
    m.Unread = i % 4 == 0;
    m.Starred = i % 9 == 0;
    m.HasFiles = i % 5 == 0;
    out.push_back(std::move(m));
  }
  return out;
}

// The main window over an App holding `rows` messages, shown offscreen and rendered once.
struct Window {
  testing_support::FakeShell shell;
  // Declared after shell, because members are initialised in declaration order and newApp is given
  // the shell. Members are destroyed in reverse order, so top and its child views go before app.
  std::unique_ptr<app::App> app = app::newApp(shell, false);
  QWidget top;
  ui::RootView* root = nullptr;

  explicit Window(int rows) {
    app::Account account;
    account.ID = "acc";
    account.Name = "Bench";
    account.Email = "bench@example.com";
    app->accounts = {account};
    app->activeAccount = "acc";
    // Drops the SetupState that newApp gives a non-demo app.
    app->setup.reset();
    app->threadView = false;
    // newFolder is true, so the cursor starts on the first row.
    app->replaceMessages(messages(rows, 1), true);
    top.resize(1000, 640);
    auto* layout = new QVBoxLayout(&top);
    layout->setContentsMargins(0, 0, 0, 0);
    root = new ui::RootView(*app, &top);
    layout->addWidget(root);
    top.show();
    // The constructor runs two full redraws, so timing starts from a window that has already been
    // laid out and painted.
    redraw();
    redraw();
  }
  // One redraw as the shell runs it: render, then the layout and paint events it caused.
  void redraw() {
    root->render();
    // Delivers the events that render posted, then handles whatever those events queue in turn.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  [[nodiscard]] ui::MessageListWidget* list() { return root->mainView()->messageList()->list(); }
};

void BM_UnchangedRedraw(benchmark::State& state) {
  Window w(200);
  for (auto _ : state) w.redraw();
}
BENCHMARK(BM_UnchangedRedraw)->Unit(benchmark::kMillisecond);

void BM_RedrawAfterSyncReplaced200Rows(benchmark::State& state) {
  Window w(200);
  std::uint32_t next = 1000;
  // Each pass takes the next 200 UIDs: 1000–1199, then 1200–1399. No key from the previous list
  // survives, and newFolder is false, so the cursor has to be moved. Building the list is left out
  // of the timing.
  for (auto _ : state) {
    state.PauseTiming();
    w.app->replaceMessages(messages(200, next), false);
    next += 200;
    state.ResumeTiming();
    w.redraw();
    // Forces the list's paint to happen inside the timed region.
    w.list()->viewport()->repaint();
  }
}
BENCHMARK(BM_RedrawAfterSyncReplaced200Rows)->Unit(benchmark::kMillisecond);

void BM_PaintVisiblePageOf100000Rows(benchmark::State& state) {
  Window w(100'000);
  QScrollBar* bar = w.list()->verticalScrollBar();
  // Starts in the middle of the scroll range, away from both ends.
  bar->setValue(bar->maximum() / 2);
  for (auto _ : state) w.list()->viewport()->repaint();
  state.counters["rows"] = w.list()->rows().rowCount();
}
BENCHMARK(BM_PaintVisiblePageOf100000Rows)->Unit(benchmark::kMillisecond);

void BM_ScrollStepOf100000Rows(benchmark::State& state) {
  Window w(100'000);
  QScrollBar* bar = w.list()->verticalScrollBar();
  bar->setValue(bar->maximum() / 2);
  int step = bar->singleStep() * 3;
  for (auto _ : state) {
    // Reverses direction at either end of the range, so every pass really scrolls by three single
    // steps.
    if (bar->value() + step > bar->maximum() || bar->value() + step < 0) step = -step;
    bar->setValue(bar->value() + step);
    w.list()->viewport()->repaint();
  }
}
BENCHMARK(BM_ScrollStepOf100000Rows)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return benchui::runOffscreen(argc, argv, "ui_bench"); }
