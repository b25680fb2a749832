// Main window: the two splits, the caption strip, the error banner, the reading pane (first version)
// and the shortcuts.
#include "ui/main_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

#include "ui/kit_layout.h"
#include "ui/kit_style.h"
#include "ui/message_list_view.h"
#include "ui/shortcuts.h"
#include "ui/sidebar_view.h"
#include "ui/window_controls.h"

namespace ui {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }

QSplitter* split(QWidget* parent) {
  auto* s = new QSplitter(Qt::Horizontal, parent);
  s->setChildrenCollapsible(false);
  s->setHandleWidth(1);
  return s;
}
}  // namespace

MainView::MainView(app::App& app, QWidget* parent) : QWidget(parent), app_(app) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  outer_ = split(this);
  layout->addWidget(outer_);
  sidebar_ = new SidebarView(app_, outer_);
  outer_->addWidget(sidebar_);

  auto* column = new QWidget(outer_);
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(0);
  caption_ = new CaptionStrip(column);
  columnLayout->addWidget(caption_);
  banner_ = new BannerRow(QStringLiteral("circle-alert"), QStringLiteral("知道了"), column);
  banner_->hide();
  connect(banner_->button(), &QAbstractButton::clicked, this, [this] {
    app_.err.clear();
    app_.invalidate();
  });
  columnLayout->addWidget(banner_);
  inner_ = split(column);
  columnLayout->addWidget(inner_, 1);
  list_ = new MessageListView(app_, inner_);
  inner_->addWidget(list_);
  inner_->addWidget(buildReadingPane());
  outer_->addWidget(column);
  outer_->setStretchFactor(1, 1);
  inner_->setStretchFactor(1, 1);

  connect(outer_, &QSplitter::splitterMoved, this, [this] {
    if (!rendering_) app_.sidebarWidth = static_cast<float>(outer_->sizes().value(0));
  });
  connect(inner_, &QSplitter::splitterMoved, this, [this] {
    if (!rendering_) app_.listWidth = static_cast<float>(inner_->sizes().value(0));
  });
  shortcuts_ = new WindowShortcuts(app_, this);
}

QWidget* MainView::buildReadingPane() {
  reading_ = new QWidget(this);
  reading_->setObjectName(QStringLiteral("reading"));
  reading_->setAttribute(Qt::WA_StyledBackground);
  const ReadingStyle& style = uiStyle().reading;
  auto* column = new QVBoxLayout(reading_);
  column->setContentsMargins(style.padding);
  column->setSpacing(style.gap);
  subject_ = new QLabel(reading_);
  sender_ = new QLabel(reading_);
  body_ = new QLabel(reading_);
  for (QLabel* label : {subject_, sender_, body_}) {
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  }
  subject_->setWordWrap(true);
  body_->setWordWrap(true);
  body_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  bodyScroll_ = new QScrollArea(reading_);
  bodyScroll_->setWidget(body_);
  bodyScroll_->setWidgetResizable(true);
  bodyScroll_->setFrameShape(QFrame::NoFrame);
  bodyScroll_->setAccessibleName(QStringLiteral("邮件正文"));
  column->addWidget(subject_);
  column->addWidget(sender_);
  column->addSpacing(style.gap);
  column->addWidget(bodyScroll_, 1);
  return reading_;
}

// Style sheets make Qt re-polish the whole subtree, so they are set only when the theme changes.
void MainView::applyTheme(const Theme& theme) {
  if (styledDark_ == theme.dark) return;
  styledDark_ = theme.dark;
  const BannerStyle& b = uiStyle().banner;
  banner_->setTheme(theme, b.background, theme.Danger);
  outer_->setStyleSheet(QStringLiteral("QSplitter::handle { background: %1; }").arg(cssColor(theme.Border)));
  reading_->setStyleSheet(QStringLiteral("#reading { background: %1; }").arg(cssColor(theme.Surface)));
  const ReadingStyle& r = uiStyle().reading;
  subject_->setStyleSheet(
      QStringLiteral("font-size: %1px; font-weight: 600; color: %2;").arg(r.subjectSize).arg(cssColor(theme.Text)));
  sender_->setStyleSheet(QStringLiteral("font-size: %1px; color: %2;").arg(r.senderSize).arg(cssColor(theme.TextMuted)));
  body_->setStyleSheet(QStringLiteral("font-size: %1px; color: %2; background: %3;")
                           .arg(r.bodySize)
                           .arg(cssColor(theme.Text), cssColor(theme.Surface)));
  bodyScroll_->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(theme.Surface)));
}

void MainView::render(const Theme& theme) {
  rendering_ = true;
  applyTheme(theme);
  shortcuts_->render();
  sidebar_->render(theme);
  caption_->render(chromeFor(app_, app_.win), theme);
  banner_->setVisible(!app_.err.empty());
  if (!app_.err.empty()) banner_->setText(qs(app_.err));
  list_->render(theme);
  renderReading();
  renderSplits();
  rendering_ = false;
}

void MainView::takeFocus() { list_->list()->setFocus(Qt::OtherFocusReason); }

void MainView::renderSplits() {
  const int sidebar = static_cast<int>(app_.sidebarWidth);
  const int listWidth = static_cast<int>(app_.listWidth);
  if (outer_->sizes().value(0) != sidebar) {
    outer_->setSizes({sidebar, std::max(1, outer_->width() - sidebar - outer_->handleWidth())});
  }
  if (inner_->sizes().value(0) != listWidth) {
    inner_->setSizes({listWidth, std::max(1, inner_->width() - listWidth - inner_->handleWidth())});
  }
}

void MainView::renderReading() {
  const std::optional<app::Message> shown = app_.shownMessage();
  subject_->setVisible(shown.has_value());
  sender_->setVisible(shown.has_value());
  bodyScroll_->setVisible(shown.has_value());
  if (!shown) return;
  const app::Message& m = *shown;
  const QString subject = qs(m.Subject);
  if (subject_->text() != subject) subject_->setText(subject);
  const QString from = m.FromName.empty() ? QStringLiteral("草稿")
                                          : QStringLiteral("%1 <%2>").arg(qs(m.FromName), qs(m.FromEmail));
  if (sender_->text() != from) sender_->setText(from);
  const QString body = qs(m.Body);
  if (body_->text() != body) body_->setText(body);
}

}  // namespace ui
