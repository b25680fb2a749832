// The move-undo bar: its text, its "撤销", and the redraws that end it on time.
#include "ui/undo_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include "app/move_undo.h"
#include "ui/attachment_strip.h"
#include "ui/kit_buttons.h"
#include "ui/kit_style.h"

namespace ui {

QString undoMoveText(const std::string& subject) {
  const int limit = uiStyle().undoBar.subjectChars;
  QString s = QString::fromStdString(subject);
  const QList<uint> chars = s.toUcs4();  // characters, not UTF-16 units: a cut never splits a pair
  if (chars.size() > limit) {
    s = QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), limit) + QStringLiteral("…");
  }
  return QStringLiteral("已移走「%1」").arg(s);
}

UndoBar::UndoBar(app::App& app, QWidget* parent) : QWidget(parent), app_(app) {
  const UndoBarStyle& style = uiStyle().undoBar;
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(style.padding);
  row->setSpacing(style.gap);
  row->addWidget(decorIcon(QStringLiteral("undo-2"), IconButtonStyle{style.iconSize, style.iconSize, style.iconSize, 0}, this));
  text_ = plainLabel(this);
  text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(text_, 1);
  undo_ = new TextButton(QStringLiteral("撤销"), this);
  row->addWidget(undo_);
  connect(undo_, &QAbstractButton::clicked, this, [this] { app_.undoMove(); });
  tick_ = new QTimer(this);
  tick_->setInterval(style.tickMs);
  connect(tick_, &QTimer::timeout, this, [this] {
    if (!app_.keepUndo()) app_.invalidate();
  });
  hide();
}

void UndoBar::render(const Theme& theme) {
  theme_ = theme;
  const bool shown = app_.keepUndo();
  setVisible(shown);
  if (!shown) {
    tick_->stop();
    return;
  }
  if (!tick_->isActive()) tick_->start();
  const QString text = undoMoveText(app_.undo->message.Subject);
  if (text_->text() != text) text_->setText(text);
  labelStyle(text_, uiStyle().undoBar.fontSize, theme.TextMuted);
  undo_->setTheme(theme);
  for (IconButton* b : findChildren<IconButton*>()) {
    b->setTheme(theme);
    b->setIconColor(theme.TextMuted);
  }
  update();
}

void UndoBar::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.fillRect(rect(), theme_.SurfaceHover);
  p.fillRect(QRect(0, height() - 1, width(), 1), theme_.Border);
}

}  // namespace ui
