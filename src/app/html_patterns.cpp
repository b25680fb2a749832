// Pattern texts in RE2 syntax: \s, \w and \b are ASCII classes.
#include "app/html_patterns.h"

#include <cstdlib>
#include <cstdio>

namespace app {

namespace {
void requireCompiled(const re2::RE2& re) {
  if (!re.ok()) {
    // The patterns are part of the program; a pattern that does not compile is a build fault.
    std::fprintf(stderr, "ostra-mail: pattern %s: %s\n", re.pattern().c_str(), re.error().c_str());
    std::abort();
  }
}
}  // namespace

const HTMLPatterns& htmlPatterns() {
  static const HTMLPatterns patterns{
      re2::RE2(R"re((?is)<img\b[^>]*\bsrc\s*=\s*["'](https?://[^"']+)["'][^>]*>)re"),
      re2::RE2(R"re((?is)<(script|style|iframe|object|embed|form)[^>]*>.*?</(script|style|iframe|object|embed|form)>)re"),
      re2::RE2(R"re((?i)\son[a-z]+\s*=\s*("[^"]*"|'[^']*'|[^\s>]+))re"),
      re2::RE2(R"re((?i)(https?://[^\s<>"']+|mailto:[^\s<>"']+|[\w.+-]+@[\w.-]+\.[A-Za-z]{2,}))re"),
  };
  static const bool checked = [] {
    requireCompiled(patterns.image);
    requireCompiled(patterns.activeBlock);
    requireCompiled(patterns.eventAttribute);
    requireCompiled(patterns.link);
    return true;
  }();
  (void)checked;
  return patterns;
}

}  // namespace app
