// Display HTML of a generated 1 MB newsletter: made the first time, and answered again when kept; the redraw of
// a large message with its remote images embedded.
#include <benchmark/benchmark.h>

#include <string>

#include "app/html_display.h"
#include "app/html_text.h"

namespace {

// Table layout, inline styles, links, tracking pixels and remote images: what a newsletter looks like.
app::Message newsletter(std::size_t bytes = 1'000'000) {
  app::Message m;
  m.ID = "news@x";
  m.AccountID = "acc";
  m.Folder = "inbox";
  m.UID = 1;
  std::string& h = m.HTML;
  h = "<!DOCTYPE html><html><head><meta charset=utf-8><title>News</title><style>.a{color:red}</style></head><body>"
      "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" style=\"background-color:#f4f4f4\">";
  for (int i = 0; h.size() < bytes; ++i) {
    h += "<tr><td align=\"center\" style=\"padding: 10px 20px; font-family: Arial, sans-serif; color: #333333\">"
         "<img src=\"https://img.example.test/story" + std::to_string(i) + ".jpg\" width=\"600\" alt=\"Story\">"
         "<h2 style=\"font-size: 22px; margin: 0 0 8px 0\">Story number " + std::to_string(i) + " &amp; more</h2>"
         "<p style=\"line-height: 1.5; font-size: 14px\">Lorem ipsum dolor sit amet, consectetur adipiscing elit, "
         "sed do eiusmod tempor incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud "
         "exercitation ullamco laboris nisi ut aliquip ex ea commodo consequat.&nbsp;<a href=\"https://click.example.test/"
         "track?u=" + std::to_string(i) + "&amp;id=abcdef\" style=\"color: #0066cc; text-decoration: none\">Read more</a></p>"
         "<img src=\"https://pixel.example.test/o.gif?i=" + std::to_string(i) + "\" width=\"1\" height=\"1\">"
         "</td></tr>\n";
  }
  h += "</table></body></html>";
  return m;
}

void firstTime(benchmark::State& state) {
  const app::Message m = newsletter();
  const app::MessageKey key = app::messageKey(m);
  for (auto _ : state) {
    app::DisplayHTMLCache cache;
    benchmark::DoNotOptimize(cache.get(key, m, nullptr).html.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(m.HTML.size()));
}
BENCHMARK(firstTime)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void kept(benchmark::State& state) {
  const app::Message m = newsletter();
  const app::MessageKey key = app::messageKey(m);
  app::DisplayHTMLCache cache;
  (void)cache.get(key, m, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(cache.get(key, m, nullptr).html.size());
}
BENCHMARK(kept)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);

// A 5 MB message showing 20 MiB of downloaded images (four of 5 MiB): the reading pane's redraw asks the cache
// for its display and gets the kept text back without sanitising anything.
void redrawWithImages(benchmark::State& state) {
  const app::Message m = newsletter(5'000'000);
  app::RemoteImages loaded;
  for (int i = 0; i < 4; ++i) {
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8);
    png.resize(5 * 1024 * 1024, '\x42');
    loaded["https://img.example.test/story" + std::to_string(i) + ".jpg"] = {"image/png", std::move(png)};
  }
  const app::MessageKey key = app::messageKey(m);
  app::DisplayHTMLCache cache;
  const std::uint64_t version = cache.get(key, m, &loaded).version;
  for (auto _ : state) {
    const app::SanitizedHTML& shown = cache.get(key, m, &loaded);
    if (shown.version != version) state.SkipWithError("the display was rebuilt");
    benchmark::DoNotOptimize(shown.html.size());
  }
}
BENCHMARK(redrawWithImages)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);

void plainText(benchmark::State& state) {
  const app::Message m = newsletter();
  for (auto _ : state) benchmark::DoNotOptimize(app::htmlToText(m.HTML).size());
}
BENCHMARK(plainText)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
