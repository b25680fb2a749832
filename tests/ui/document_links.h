// The link targets of a text document, in order, for the body views' link tests.
#pragma once

#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>

namespace ui_testing {

inline QStringList anchors(const QTextDocument& doc) {
  QStringList out;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      if (it.fragment().charFormat().isAnchor()) out << it.fragment().charFormat().anchorHref();
    }
  }
  return out;
}

}  // namespace ui_testing
