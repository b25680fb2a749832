// The undo bars: their texts, their "撤销", and the redraws that count them down and end them on time.
#include "ui/undo_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <cmath>

#include "app/move_undo.h"
#include "app/outbox_undo.h"
#include "ui/attachment_strip.h"
#include "ui/kit_buttons.h"
#include "ui/kit_style.h"

namespace ui {

namespace {

// subject cut to limit characters (not UTF-16 units: a cut never splits a pair) and "…".
QString cutSubject(const std::string& subject, int limit) {
  // The limit counts code points from toUcs4, not UTF-16 units. A subject of 30 code points with a
  // limit of 20 becomes the first 20 code points followed by "…"; one of 20 or fewer is returned
  // whole.
  QString s = QString::fromStdString(subject);
  const QList<uint> chars = s.toUcs4();
  if (chars.size() > limit) {
    // toUcs4 yields uint values, which are read here as char32_t of the same width.
    s = QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), limit) + QStringLiteral("…");
  }
  return s;
}

}  // namespace

QString undoMoveText(const std::string& subject) {
  return QStringLiteral("已移走「%1」").arg(cutSubject(subject, uiStyle().undoBar.subjectChars));
}

// This rounds the remaining time up to whole seconds, with a floor of one. Tracing it: 2.3 s
// becomes 3.299, which truncates to 3; exactly 2.0 s becomes 2.999, giving 2; 0.0005 s gives 0, so
// the result is 1; a time already past also gives 1.
int sendUndoSeconds(std::chrono::nanoseconds left) {
  const double seconds = std::trunc(std::chrono::duration<double>(left).count() + 0.999);
  return seconds <= 0 ? 1 : static_cast<int>(seconds);
}

QString sendUndoText(int seconds, const std::string& subject) {
  return QStringLiteral("%1 秒后发送「%2」").arg(seconds).arg(cutSubject(subject, uiStyle().sendUndoBar.subjectChars));
}

TimedBar::TimedBar(app::App& app, const QString& icon, int iconSize, const QMargins& padding, int gap, int tickMs,
                   QWidget* parent)
    : QWidget(parent), app_(app) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(padding);
  row->setSpacing(gap);
  row->addWidget(decorIcon(icon, IconButtonStyle{iconSize, iconSize, iconSize, 0}, this));
  text_ = plainLabel(this);
  // The Ignored horizontal policy lets a long text shrink instead of widening the bar.
  text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(text_, 1);
  undo_ = new TextButton(QStringLiteral("撤销"), this);
  row->addWidget(undo_);
  tick_ = new QTimer(this);
  tick_->setInterval(tickMs);
  // The timer only asks for a redraw. render works out the countdown and the bar's end from the
  // App on each tick.
  connect(tick_, &QTimer::timeout, this, [this] { app_.invalidate(); });
  hide();
}

bool TimedBar::ticking() const { return tick_->isActive(); }

// The timer is started only when it is not already running, so a render on each tick does not
// restart the interval. Hiding the bar stops the timer.
bool TimedBar::showBar(bool shown) {
  setVisible(shown);
  if (!shown) {
    tick_->stop();
  } else if (!tick_->isActive()) {
    tick_->start();
  }
  return shown;
}

void TimedBar::setBarText(const QString& text, double size, const QColor& color, const QColor& iconColor,
                          const Theme& theme) {
  theme_ = theme;
  // The text is set only when it changed, so a tick that leaves the count the same does not
  // relayout the label.
  if (text_->text() != text) text_->setText(text);
  labelStyle(text_, size, color);
  undo_->setTheme(theme);
  // findChildren also finds the decorative icon added in the constructor, which takes the icon
  // colour.
  for (IconButton* b : findChildren<IconButton*>()) {
    b->setTheme(theme);
    b->setIconColor(iconColor);
  }
  update();
}

UndoBar::UndoBar(app::App& app, QWidget* parent)
    : TimedBar(app, QStringLiteral("undo-2"), uiStyle().undoBar.iconSize, uiStyle().undoBar.padding,
               uiStyle().undoBar.gap, uiStyle().undoBar.tickMs, parent) {
  connect(undoButton(), &QAbstractButton::clicked, this, [this] { app_.undoMove(); });
}

void UndoBar::render(const Theme& theme) {
  // keepUndo drops the undo once its time is over.
  if (!showBar(app_.keepUndo())) return;
  setBarText(undoMoveText(app_.undo->message.Subject), uiStyle().undoBar.fontSize, theme.TextMuted, theme.TextMuted,
             theme);
}

void UndoBar::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.fillRect(rect(), theme_.SurfaceHover);
  p.fillRect(QRect(0, height() - 1, width(), 1), theme_.Border);
}

SendUndoBar::SendUndoBar(app::App& app, QWidget* parent)
    : TimedBar(app, QStringLiteral("send"), uiStyle().sendUndoBar.iconSize, uiStyle().sendUndoBar.padding,
               uiStyle().sendUndoBar.gap, uiStyle().sendUndoBar.tickMs, parent) {
  // The bar is a thin strip: its button is smaller than the kit's.
  undoButton()->setMetrics(uiStyle().sendUndoBar.buttonFontSize, uiStyle().sendUndoBar.buttonPadding);
  connect(undoButton(), &QAbstractButton::clicked, this, [this] {
    app_.undoPendingSend();
    app_.invalidate();
  });
}

void SendUndoBar::render(const Theme& theme) {
  // The first draw after the deadline ends the bar; the send itself goes on by the logic's timer.
  if (app_.sendUndo && app_.showSendUndo && app_.sendUndoExpired()) {
    app_.sendUndo.reset();
    app_.showSendUndo = false;
  }
  if (!showBar(app_.sendUndo != nullptr && app_.showSendUndo)) return;
  // since gives the time left until expiresAt. sendUndoSeconds turns it into a count of at least
  // one, so the bar never shows zero seconds.
  const int seconds = sendUndoSeconds(app_.sendUndo->expiresAt.since(app_.shell().now()));
  setBarText(sendUndoText(seconds, app_.sendUndo->subject), uiStyle().sendUndoBar.fontSize, theme.Text, theme.Accent,
             theme);
}

void SendUndoBar::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  // The background comes from the style, not the theme, so it is the same in both brightnesses.
  p.fillRect(rect(), uiStyle().sendUndoBar.background);
}

}  // namespace ui
