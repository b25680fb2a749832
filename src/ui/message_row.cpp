// Message rows: layout, hit testing and painting, all pure functions of their arguments.
#include "ui/message_row.h"

#include <QFontMetrics>
#include <QPainter>
#include <array>
#include <deque>

#include "app/list_time.h"
#include "ui/icons.h"
#include "ui/kit_controls.h"

namespace ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Fonts by size, made once: a row paints a dozen texts and QFont construction is not free.
const QFont& cachedFont(double size, bool bold) {
  struct Entry {
    double size;
    bool bold;
    QFont font;
  };
  static std::deque<Entry> cache;  // a deque: references stay valid as it grows
  // A linear scan, which suits the handful of sizes one row style uses.
  for (const Entry& e : cache) {
    if (e.size == size && e.bold == bold) return e.font;
  }
  // The returned reference points into the deque element, which stays put when later fonts are
  // appended.
  cache.push_back({size, bold, fontAt(size, bold)});
  return cache.back().font;
}

// Always measured with the regular weight, so a bold unread line has the same height as a read one
// and every row keeps one height.
int lineHeight(double size) { return QFontMetrics(cachedFont(size, false)).height(); }

// Drafts never get archive or delete buttons. Other rows show them only while hovered or in the
// selection, so painting and hit testing, which both go through rowGeometry, agree on when they
// exist.
bool showsActions(const RowData& row, const RowState& state) {
  return !row.draft && (state.hovered || state.highlighted);
}

// Centres a pixmap of the given size inside box, fetched at the device's pixel ratio so it is
// sharp on high-DPI screens. For example, a 16 px icon in a 24 px box sits 4 px in from each side.
// A null pixmap draws nothing.
void drawIconAt(QPainter& p, const QString& name, int size, const QColor& color, const QRect& box) {
  const QPixmap pixmap = icons().pixmap(name, size, color, p.device()->devicePixelRatioF());
  if (pixmap.isNull()) return;
  p.drawPixmap(box.x() + (box.width() - size) / 2, box.y() + (box.height() - size) / 2, pixmap);
}

// Draws text elided into the remaining width from x; returns the x after it.
int drawLine(QPainter& p, const QString& text, const QFont& font, const QColor& color, int x, int y, int width, int height,
             bool elide = true) {
  // With no room or no text, nothing is drawn and x comes back unchanged, so whatever a caller
  // places after the text starts where the text would have.
  if (width <= 0 || text.isEmpty()) return x;
  const QFontMetrics metrics(font);
  // Callers pass elide = false only with a width measured from the same text and font, so the text
  // fits as it is.
  const QString shown = elide ? metrics.elidedText(text, Qt::ElideRight, width) : text;
  p.setFont(font);
  p.setPen(color);
  p.drawText(QRect(x, y, width, height), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
  // The advance of the text actually shown, after elision, not the width of the box.
  return x + metrics.horizontalAdvance(shown);
}

}  // namespace

int rowHeight(const RowStyle& s) {
  return s.padding.top() + lineHeight(s.senderSize) + s.lineGap + lineHeight(s.subjectSize) + s.lineGap +
         lineHeight(s.previewSize) + s.padding.bottom();
}

// The dot and the avatar are laid out from the left. Delete, archive and star are laid out from
// the right, and the text takes whatever width is left between them.
RowGeometry rowGeometry(const QRect& rect, const RowData& row, const RowStyle& s, const RowState& state) {
  RowGeometry g;
  const int top = rect.top() + s.padding.top();
  int x = rect.left() + s.padding.left();
  g.dot = QRect(x, top + s.dotTop, s.dotSize, s.dotSize);
  x += s.dotSize + s.gap;
  g.avatar = QRect(x, top, s.avatarSize, s.avatarSize);
  x += s.avatarSize + s.gap;
  // QRect::right() is left + width − 1, hence the + 1 to reach the true right edge.
  int right = rect.right() + 1 - s.padding.right();
  if (showsActions(row, state)) {
    g.remove = QRect(right - s.actionBox, top, s.actionBox, s.actionBox);
    right -= s.actionBox + s.gap;
    g.archive = QRect(right - s.actionBox, top, s.actionBox, s.actionBox);
    right -= s.actionBox + s.gap;
  }
  // Drafts get no star box, so rowControlAt can never report Star for them.
  if (!row.draft) {
    g.star = QRect(right - s.starBox, top, s.starBox, s.starBox);
    right -= s.starBox + s.gap;
  }
  // Clamped at 0 so a very narrow row gets an empty text rectangle rather than a negative width.
  // The text runs down to the bottom padding.
  g.text = QRect(x, top, std::max(0, right - x), rect.bottom() + 1 - s.padding.bottom() - top);
  return g;
}

RowControl rowControlAt(const QPoint& pos, const QRect& rect, const RowData& row, const RowStyle& style,
                        const RowState& state) {
  // Uses the same state the row was painted with, so a click only lands on a control that is drawn
  // at that moment.
  const RowGeometry g = rowGeometry(rect, row, style, state);
  if (g.star.contains(pos)) return RowControl::Star;
  if (g.archive.contains(pos)) return RowControl::Archive;
  if (g.remove.contains(pos)) return RowControl::Delete;
  return RowControl::None;
}

// Being in the selection wins over hover.
QColor rowBackground(const Theme& theme, const RowStyle& s, const RowState& state) {
  if (state.highlighted) return s.highlight.in(theme);
  if (state.hovered) return theme.SurfaceHover;
  return Qt::transparent;
}

void paintRow(QPainter& p, const QRect& rect, const RowData& row, const Theme& theme, const RowStyle& s,
              const RowState& state) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // A valid state.background comes from a running fade and overrides the settled colour.
  const QColor background = state.background.isValid() ? state.background : rowBackground(theme, s, state);
  if (background.alpha() > 0) p.fillRect(rect, background);
  if (state.focused) {
    const int ring = uiStyle().focusRing;
    // The focus mark is a bar of width focusRing down the row's left edge.
    p.fillRect(QRect(rect.left(), rect.top(), ring, rect.height()), theme.Focus);
  }
  const RowGeometry g = rowGeometry(rect, row, s, state);
  // The dot's space is always reserved, so text lines up in read and unread rows alike.
  if (row.unread) {
    p.setPen(Qt::NoPen);
    p.setBrush(theme.Accent);
    p.drawRoundedRect(g.dot, s.dotRadius, s.dotRadius);
  }
  paintAvatar(p, g.avatar, row.initials, theme);

  // First line: sender, label, conversation size, time.
  const QRect& t = g.text;
  const int h1 = lineHeight(s.senderSize);
  const QFont& labelFont = cachedFont(s.labelSize, false);
  const QFont& timeFont = cachedFont(s.timeSize, false);
  const QFontMetrics labelMetrics(labelFont);
  const int timeWidth = QFontMetrics(timeFont).horizontalAdvance(row.time);
  const int countWidth = row.count.isEmpty() ? 0 : labelMetrics.horizontalAdvance(row.count) + s.firstLineGap;
  const int labelWidth = row.label.isEmpty() ? 0 : labelMetrics.horizontalAdvance(row.label) + s.firstLineGap;
  // The sender gets what the right-hand parts leave. For example, text width 300, time 40, count
  // 30+8, label 50+8 and a gap of 8 leave 300−40−38−58−8 = 156.
  const int senderRoom = std::max(0, t.width() - timeWidth - countWidth - labelWidth - s.firstLineGap);
  int x = t.left();
  drawLine(p, row.sender, cachedFont(s.senderSize, row.unread), theme.Text, x, t.top(), senderRoom, h1);
  // The fixed parts sit at the right; the label gives way first when the row is narrow.
  int right = t.right() + 1;
  drawLine(p, row.time, timeFont, theme.TextMuted, right - timeWidth, t.top(), timeWidth, h1, false);
  right -= timeWidth + s.firstLineGap;
  if (!row.count.isEmpty()) {
    const int w = countWidth - s.firstLineGap;
    drawLine(p, row.count, labelFont, theme.TextMuted, right - w, t.top(), w, h1, false);
    right -= countWidth;
  }
  if (!row.label.isEmpty()) {
    // The smaller of the label's full width and the room left of the count. If that is 0 or less,
    // drawLine draws nothing; if it is smaller than the label, the label is elided.
    const int room = std::min(labelWidth - s.firstLineGap, right - t.left() - s.firstLineGap);
    drawLine(p, row.label, labelFont, theme.TextMuted, right - room, t.top(), room, h1);
  }

  // Second line: subject and the attachment mark.
  const int y2 = t.top() + h1 + s.lineGap;
  const int h2 = lineHeight(s.subjectSize);
  // Reserves room for the paperclip, so a long subject is elided before the clip instead of
  // running under it.
  const int clipRoom = row.hasFiles ? s.clipSize + s.subjectGap : 0;
  // The clip follows the end of the subject text, not the right edge of the row.
  const int end = drawLine(p, row.subject, cachedFont(s.subjectSize, row.unread), theme.Text, t.left(), y2,
                           t.width() - clipRoom, h2);
  if (row.hasFiles) {
    drawIconAt(p, QStringLiteral("paperclip"), s.clipSize, theme.TextMuted,
               QRect(end + s.subjectGap, y2, s.clipSize, h2));
  }

  // Third line: the preview.
  const int y3 = y2 + h2 + s.lineGap;
  drawLine(p, row.preview, cachedFont(s.previewSize, false), theme.TextMuted, t.left(), y3, t.width(),
           lineHeight(s.previewSize));

  // Star: always when starred, muted while hovered or highlighted, else an empty box.
  if (!g.star.isEmpty()) {
    if (row.starred) {
      drawIconAt(p, QStringLiteral("star"), s.starIconSize, theme.Warning, g.star);
    } else if (state.hovered || state.highlighted) {
      drawIconAt(p, QStringLiteral("star"), s.starIconSize, theme.TextMuted, g.star);
    }
  }
  // Pairs each action box with its control and icon name. A rounded hover plate is drawn only
  // under the control the mouse is on.
  const std::array<std::pair<QRect, std::pair<RowControl, QString>>, 2> actions{{
      {g.archive, {RowControl::Archive, QStringLiteral("archive")}},
      {g.remove, {RowControl::Delete, QStringLiteral("trash-2")}},
  }};
  for (const auto& [box, what] : actions) {
    // The box is empty when the row shows no actions.
    if (box.isEmpty()) continue;
    if (state.hoveredControl == what.first) {
      p.setPen(Qt::NoPen);
      p.setBrush(theme.SurfaceHover);
      p.drawRoundedRect(box, s.actionRadius, s.actionRadius);
    }
    drawIconAt(p, what.second, s.actionIconSize, theme.TextMuted, box);
  }
  // Restores the painter saved on entry, so pen, brush, font and antialiasing do not carry over to
  // the next row.
  p.restore();
}

// Fixed IDs are tried first, then the account's folders by ID, and last the raw ID. The first
// match wins, and an empty ID reads as the inbox.
std::string folderLabel(const std::vector<app::Folder>& folders, const std::string& folderID) {
  static const std::array<std::pair<const char*, const char*>, 9> known{{
      {"", "收件箱"},
      {"inbox", "收件箱"},
      {"unified", "收件箱"},
      {"sent", "已发送"},
      {"junk", "垃圾邮件"},
      {"trash", "废纸篓"},
      {"drafts", "草稿"},
      {"archive", "归档"},
      {"starred", "星标"},
  }};
  for (const auto& [id, name] : known) {
    if (folderID == id) return name;
  }
  for (const app::Folder& f : folders) {
    if (f.ID == folderID) return f.Name;
  }
  return folderID;
}

RowData rowDataFor(const app::Message& m, const std::string& label, const base::Time& now) {
  RowData row;
  // A draft is recognised only by the "draft:" prefix of its ID. A draft's avatar takes its
  // initials from fixed text instead of the sender.
  row.draft = m.ID.starts_with("draft:");
  row.subject = qs(m.Subject);
  row.sender = qs(m.FromName);
  row.initials = avatarInitials(row.draft ? QStringLiteral("草稿") : row.sender);
  row.label = qs(label);
  // A count appears only for conversations of two or more messages.
  if (m.ThreadCount > 1) row.count = QStringLiteral("%1 封").arg(m.ThreadCount);
  row.time = qs(app::formatListTime(m.Date, now));
  row.preview = qs(m.Preview);
  row.unread = m.Unread;
  row.starred = m.Starred;
  row.hasFiles = m.HasFiles;
  return row;
}

}  // namespace ui
