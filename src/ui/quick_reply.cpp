// The quick-reply box: binding to the App's quick-reply fields, Enter and input-method composition, the
// busy button and the error line.
#include "ui/quick_reply.h"

#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "base/text.h"
#include "ui/attachment_strip.h"
#include "ui/kit_buttons.h"
#include "ui/kit_style.h"
#include "ui/screen_parts.h"

namespace ui {

namespace {

bool isEnter(const QKeyEvent* event) { return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter; }

}  // namespace

QuickReplyInput::QuickReplyInput(QWidget* parent) : QLineEdit(parent) {}

void QuickReplyInput::keyPressEvent(QKeyEvent* event) {
  if (!isEnter(event)) {
    justCommitted_ = false;
    QLineEdit::keyPressEvent(event);
    return;
  }
  event->accept();
  if (composing_ || justCommitted_) {
    justCommitted_ = false;
    return;
  }
  Q_EMIT submitted();
}

void QuickReplyInput::inputMethodEvent(QInputMethodEvent* event) {
  const bool committed = !event->commitString().isEmpty();
  QLineEdit::inputMethodEvent(event);
  composing_ = !event->preeditString().isEmpty();
  if (committed && !composing_) {
    justCommitted_ = true;
    // Only the Enter of the same turn belongs to the commit; a later Enter is the user's.
    QTimer::singleShot(0, this, [this] { justCommitted_ = false; });
  }
}

void QuickReplyInput::focusOutEvent(QFocusEvent* event) {
  // Losing the focus ends a composition; nothing of it stays half-typed.
  composing_ = false;
  QLineEdit::focusOutEvent(event);
}

QString quickReplyPlaceholder(const std::string& fromName) {
  return QStringLiteral("快速回复 ") + QString::fromStdString(fromName) + QStringLiteral("…");
}

QuickReplyBox::QuickReplyBox(app::App& app, QWidget* parent) : QWidget(parent), app_(app) {
  const QuickReplyStyle& style = uiStyle().quickReply;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(style.padding);
  column->setSpacing(style.gap);
  error_ = plainLabel(this, true);
  error_->hide();
  column->addWidget(error_);
  auto* row = new QHBoxLayout;
  row->setSpacing(style.rowGap);
  input_ = new QuickReplyInput(this);
  input_->setAccessibleName(QStringLiteral("快速回复"));
  row->addWidget(input_, 1);
  send_ = new PrimaryButton(QString(), QStringLiteral("发送"), this);
  row->addWidget(send_, 0, Qt::AlignVCenter);
  column->addLayout(row);

  connect(input_, &QLineEdit::textEdited, this, [this](const QString& text) {
    app_.quickReply = text.toStdString();
    renderButton();
  });
  connect(input_, &QuickReplyInput::submitted, this, [this] { send(); });
  connect(send_, &QAbstractButton::clicked, this, [this] { send(); });
}

void QuickReplyBox::send() {
  if (!shown_) return;
  app_.sendQuickReply(shown_);
  app_.invalidate();
}

void QuickReplyBox::render(const app::Message& m, const Theme& theme) {
  const QuickReplyStyle& style = uiStyle().quickReply;
  theme_ = theme;
  if (styledDark_ != theme.dark) {
    styledDark_ = theme.dark;
    styleField(input_, theme, style.inputSize, style.inputHeight);
    send_->setTheme(theme);
    update();
  }
  shown_ = m;
  const QString placeholder = quickReplyPlaceholder(m.FromName);
  if (input_->placeholderText() != placeholder) input_->setPlaceholderText(placeholder);
  showText(input_, app_.quickReply);
  const bool failed = !app_.quickReplyErr.empty();
  error_->setVisible(failed);
  if (failed) {
    const QString text = QString::fromStdString(app_.quickReplyErr);
    if (error_->text() != text) error_->setText(text);
    labelStyle(error_, style.errorSize, theme.Danger);
  }
  renderButton();
}

// Busy only for the message whose reply is on its way; while another message's reply is, this one
// cannot be sent either (one quick reply at a time), but it does not claim to be sending.
void QuickReplyBox::renderButton() {
  const bool ours = shown_ && app_.quickReplyBusyFor == app_.keyOf(*shown_);
  send_->setBusy(app_.quickReplyBusy && ours, QStringLiteral("发送中…"));
  send_->setEnabled(!app_.quickReplyBusy && !base::trimSpace(app_.quickReply).empty());
}

void QuickReplyBox::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.fillRect(rect(), theme_.Surface);
  p.fillRect(QRect(0, 0, width(), 1), theme_.Border);
}

}  // namespace ui
