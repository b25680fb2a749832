// Caption buttons and the draggable strip.
#include "ui/window_controls.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include "ui/icons.h"
#include "ui/kit_buttons.h"
#include "ui/kit_layout.h"

namespace ui {

// Specs come out left to right as minimise, maximise/restore, close, each only when its action is
// non-null. The middle button shows "copy" with "还原" when maximized, else "square" with "最大化", and
// carries isMaximize either way. For example, all three actions with maximized false give minus,
// square, x.
std::vector<CaptionButtonSpec> captionButtons(bool maximized, std::function<void()> minimize,
                                              std::function<void()> toggleMaximize, std::function<void()> close) {
  std::vector<CaptionButtonSpec> out;
  if (minimize) out.push_back({QStringLiteral("minus"), QStringLiteral("最小化"), false, false, std::move(minimize)});
  if (toggleMaximize) {
    if (maximized) {
      out.push_back({QStringLiteral("copy"), QStringLiteral("还原"), false, true, std::move(toggleMaximize)});
    } else {
      out.push_back({QStringLiteral("square"), QStringLiteral("最大化"), false, true, std::move(toggleMaximize)});
    }
  }
  if (close) out.push_back({QStringLiteral("x"), QStringLiteral("关闭"), true, false, std::move(close)});
  return out;
}

// A null window falls back to the App's own chrome field.
app::WindowChrome chromeFor(const app::App& a, const std::shared_ptr<app::Window>& window) {
  return window ? app::chromeOf(window) : a.chrome;
}

CaptionButton::CaptionButton(const CaptionButtonSpec& spec, QWidget* parent) : QAbstractButton(parent), spec_(spec) {
  const CaptionMetrics& m = captionMetrics();
  setFixedSize(m.buttonWidth, m.buttonHeight);
  setToolTip(spec_.tooltip);
  setAccessibleName(spec_.tooltip);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::ArrowCursor);
  // Platform code that maps the window's maximise button (snap layouts) finds it by this property.
  setProperty("ostraMaximizeButton", spec_.isMaximize);
  // The lambda calls the button's own spec_ copy of the action, so a spec without an action makes
  // a click do nothing.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (spec_.action) spec_.action();
  });
}

void CaptionButton::setTheme(const Theme& theme) {
  theme_ = theme;
  update();
}

QColor CaptionButton::iconColor() const {
  // All buttons use the muted text colour until hovered; on hover the close button takes the
  // caption metrics' colours and the others the theme's.
  if (!hovered_) return theme_.TextMuted;
  return spec_.isClose ? captionMetrics().closeHoverIcon : theme_.Text;
}

QColor CaptionButton::backgroundColor() const {
  if (!hovered_) return Qt::transparent;
  return spec_.isClose ? captionMetrics().closeHover : theme_.SurfaceHover;
}

void CaptionButton::paintEvent(QPaintEvent*) {
  const CaptionMetrics& m = captionMetrics();
  QPainter p(this);
  fillRounded(p, rect(), backgroundColor(), m.buttonRadius);
  const QPixmap icon = icons().pixmap(spec_.icon, m.iconSize, iconColor(), devicePixelRatioF());
  // A null pixmap leaves only the background painted; otherwise the icon is centred with integer
  // division.
  if (!icon.isNull()) {
    p.drawPixmap((width() - m.iconSize) / 2, (height() - m.iconSize) / 2, icon);
  }
}

void CaptionButton::enterEvent(QEnterEvent*) {
  // Hover is tracked only through enter and leave events; update() repaints so both colour methods
  // see the new state.
  hovered_ = true;
  update();
}

void CaptionButton::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

CaptionStrip::CaptionStrip(QWidget* parent) : QWidget(parent) {
  const CaptionMetrics& m = captionMetrics();
  setFixedHeight(m.stripHeight);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, m.paddingTop, m.paddingRight, 0);
  layout->setSpacing(0);
  layout->setAlignment(Qt::AlignTop);
  // The stretch sits first, so buttons added later in render line up at the right edge.
  layout->addStretch(1);
  new DragArea(this);  // the buttons are controls: only the empty strip drags
}

void CaptionStrip::render(const app::WindowChrome& chrome, const Theme& theme) {
  // chrome_ is stored before the hide check so a double-click always uses the latest actions.
  chrome_ = chrome;
  if (!chrome.close) {
    hide();
    return;
  }
  show();
  const auto specs = captionButtons(chrome.maximized, chrome.minimize, chrome.toggleMaximize, chrome.close);
  // Only the dark flag and the icon names form the key, e.g. "l|minus|square|x". Toggling maximise
  // swaps square for copy and forces a rebuild; new actions with the same icons keep the old
  // buttons.
  QString key = theme.dark ? QStringLiteral("d") : QStringLiteral("l");
  for (const auto& s : specs) key += QLatin1Char('|') + s.icon;
  if (key == shownKey_) return;
  shownKey_ = key;
  // Deleting a child widget also takes it out of its layout, so the row ends up holding only the
  // stretch before the new buttons are added.
  for (CaptionButton* b : buttons()) delete b;
  auto* row = static_cast<QHBoxLayout*>(layout());
  for (const auto& spec : specs) {
    auto* button = new CaptionButton(spec, this);
    button->setTheme(theme);
    row->addWidget(button, 0, Qt::AlignTop);
  }
}

std::vector<CaptionButton*> CaptionStrip::buttons() const {
  // Only direct CaptionButton children are returned, so the DragArea child is never among them.
  const auto list = findChildren<CaptionButton*>(QString(), Qt::FindDirectChildrenOnly);
  return {list.begin(), list.end()};
}

void CaptionStrip::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && chrome_.toggleMaximize) {
    chrome_.toggleMaximize();
    event->accept();
    return;
  }
  QWidget::mouseDoubleClickEvent(event);
}

}  // namespace ui
