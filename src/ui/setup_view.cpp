// Setup screen: shown while no account is configured.
#include "ui/setup_view.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/icons.h"
#include "ui/window_controls.h"

namespace ui {

SetupView::SetupView(app::App& app, QWidget* parent) : QWidget(parent), app_(app) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  caption_ = new CaptionStrip(this);
  column->addWidget(caption_);
  column->addStretch(1);
  logo_ = new QLabel(this);
  logo_->setAlignment(Qt::AlignCenter);
  title_ = new QLabel(QStringLiteral("欢迎使用 Ostra Mail"), this);
  title_->setAlignment(Qt::AlignCenter);
  subtitle_ = new QLabel(QStringLiteral("添加邮箱账户后即可收发邮件"), this);
  subtitle_->setAlignment(Qt::AlignCenter);
  column->addWidget(logo_);
  column->addSpacing(16);
  column->addWidget(title_);
  column->addSpacing(6);
  column->addWidget(subtitle_);
  column->addStretch(2);
}

void SetupView::render(const Theme& theme) {
  caption_->render(chromeFor(app_, app_.win), theme);
  if (logo_->pixmap().isNull() && !logoBitmap().isNull()) {
    logo_->setPixmap(logoBitmap().scaled(56, 56, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
  if (styledDark_ == theme.dark) return;
  styledDark_ = theme.dark;
  title_->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 600; color: %1;").arg(cssColor(theme.Text)));
  subtitle_->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;").arg(cssColor(theme.TextMuted)));
}

}  // namespace ui
