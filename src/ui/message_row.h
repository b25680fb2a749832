// One message-list row: the text it shows, where its parts sit, and a stateless painter over
// (painter, row, style, state), so that a row costs nothing while it is off screen.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <string>
#include <vector>

#include "app/model.h"
#include "ui/kit_fade.h"
#include "ui/kit_style.h"
#include "ui/theme.h"

class QPainter;

namespace ui {

// What a row shows, in display form.
struct RowData {
  QString subject;
  QString sender;
  QString initials;
  QString label;   // folder or account label, may be empty
  QString count;   // "%d 封" for a conversation of more than one message, else empty
  QString time;
  QString preview;
  bool unread = false;
  bool starred = false;
  bool hasFiles = false;
  bool draft = false;
  bool operator==(const RowData&) const = default;
};

// The clickable parts of a row.
enum class RowControl { None, Star, Archive, Delete };

// How a row is drawn now.
struct RowState {
  bool highlighted = false;  // in the multi-selection
  bool hovered = false;
  RowControl hoveredControl = RowControl::None;
  bool focused = false;  // the cursor row of a list that has the keyboard focus
  QColor background;     // the background while it moves to a new colour; invalid: rowBackground
};

// The colour a row's background settles on for its state (transparent when plain).
[[nodiscard]] QColor rowBackground(const Theme& theme, const RowStyle& style, const RowState& state);

// Where the parts of a row sit inside its rectangle. Hover-only parts are empty rectangles when absent.
struct RowGeometry {
  QRect dot;
  QRect avatar;
  QRect text;
  QRect star;
  QRect archive;
  QRect remove;
};

// The height of every row.
[[nodiscard]] int rowHeight(const RowStyle& style);
[[nodiscard]] RowGeometry rowGeometry(const QRect& rect, const RowData& row, const RowStyle& style, const RowState& state);
[[nodiscard]] RowControl rowControlAt(const QPoint& pos, const QRect& rect, const RowData& row, const RowStyle& style,
                                      const RowState& state);
void paintRow(QPainter& p, const QRect& rect, const RowData& row, const Theme& theme, const RowStyle& style,
              const RowState& state);

// The display name of a folder ID in a row label: well-known IDs by their Chinese names, others by the
// name of the folder in folders, else the ID itself.
[[nodiscard]] std::string folderLabel(const std::vector<app::Folder>& folders, const std::string& folderID);

// The row of a message. label: the folder or account label to show (may be empty).
[[nodiscard]] RowData rowDataFor(const app::Message& m, const std::string& label, const base::Time& now);

}  // namespace ui
