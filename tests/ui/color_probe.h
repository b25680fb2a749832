// Comparing drawn colours in view tests, where antialiasing and blending move channels a little.
#pragma once

#include <QColor>
#include <cstdlib>

namespace ui_testing {

// Whether two colours are equal within a small tolerance per channel.
inline bool near(const QColor& a, const QColor& b, int tolerance = 3) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace ui_testing
