// Small kit controls: painting from the theme and the style structs.
#include "ui/kit_controls.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>

#include "ui/icons.h"

namespace ui {

namespace {

// Groups characters by Unicode script: Han, Hiragana, Katakana, Hangul and Bopomofo count as CJK,
// and every other script does not.
bool isCJK(char32_t c) {
  switch (QChar::script(c)) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Hangul:
    case QChar::Script_Bopomofo: return true;
    default: return false;
  }
}

// Uses the order of the QChar::Category enum, where the five letter categories and the three
// number categories are each contiguous, so two range checks cover all of them. Everything else,
// including combining marks and punctuation, counts as a word separator in avatarInitials.
bool isLetterOrDigit(char32_t c) {
  const QChar::Category cat = QChar::category(c);
  return (cat >= QChar::Letter_Uppercase && cat <= QChar::Letter_Other) ||
         (cat >= QChar::Number_DecimalDigit && cat <= QChar::Number_Other);
}

}  // namespace

QString avatarInitials(const QString& name) {
  // Iterating UCS-4 code points rather than UTF-16 units means a character outside the BMP is
  // tested and copied whole, not as two surrogate halves.
  const QList<uint> chars = name.toUcs4();
  QString out;
  bool atWordStart = true;
  for (const uint c : chars) {
    const auto ch = static_cast<char32_t>(c);
    // A separator only marks that the next letter or digit starts a new word; the separator itself
    // is never copied.
    if (!isLetterOrDigit(ch)) {
      atWordStart = true;
      continue;
    }
    // A CJK character wins only while nothing has been collected yet: "王小明" gives "王", but for "Li
    // 王" the "L" is already in out, so the Han character is skipped and the result is "L".
    if (out.isEmpty() && isCJK(ch)) return QString::fromUcs4(&ch, 1);
    // Only the first character of each non-CJK word is taken and upper-cased, and the loop stops
    // at two: "alice bob carol" gives "AB", and "R2 d2" gives "RD".
    if (atWordStart && !isCJK(ch)) {
      out += QString::fromUcs4(&ch, 1).toUpper();
      if (out.size() >= 2) break;
    }
    atWordStart = false;
  }
  // Reached with an empty out when no letter or digit occurred, e.g. for "" or "--".
  return out.isEmpty() ? QStringLiteral("?") : out;
}

void paintAvatar(QPainter& p, const QRect& box, const QString& initials, const Theme& theme) {
  // Saving and restoring leaves the caller's pen, brush, font and hints unchanged, so the helper
  // can be used inside another widget's paint.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(theme.Selection);
  p.drawEllipse(box);
  p.setPen(theme.Accent);
  // The bold font is 40% of the box height, e.g. 12.8 px in a 32 px box, so the initials scale
  // with the avatar.
  p.setFont(fontAt(box.height() * 0.4, true));
  p.drawText(box, Qt::AlignCenter, initials);
  p.restore();
}

QSize badgeSize(const QString& text) {
  const BadgeStyle& s = uiStyle().badge;
  // Width is the text's advance in the bold badge font plus padding on both sides, raised to
  // minWidth. A one-digit count therefore still gets the minimum width. Height always comes from
  // the style.
  const int w = QFontMetrics(fontAt(s.fontSize, true)).horizontalAdvance(text) + 2 * s.padding;
  return {std::max(s.minWidth, w), s.height};
}

void paintBadge(QPainter& p, const QRect& box, const QString& text, const QColor& background, const QColor& color) {
  const BadgeStyle& s = uiStyle().badge;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(background);
  // A radius of half the height gives round ends; a box as wide as it is tall becomes a circle.
  p.drawRoundedRect(box, box.height() / 2.0, box.height() / 2.0);
  p.setFont(fontAt(s.fontSize, true));
  p.setPen(color);
  p.drawText(box, Qt::AlignCenter, text);
  p.restore();
}

SegmentButton::SegmentButton(const QString& text, QWidget* parent) : KitButton(parent) {
  setText(text);
  // The text is painted by paintEvent rather than shown in a child label, so assistive tools get
  // it only through the accessible name.
  setAccessibleName(text);
  // Checkable so the SegmentedControl's exclusive QButtonGroup can keep exactly one segment
  // checked.
  setCheckable(true);
}

QSize SegmentButton::sizeHint() const {
  const SegmentedStyle& s = uiStyle().segmented;
  // Height is the control's height less its padding above and below, which is the inner height
  // left by the SegmentedControl's layout margins.
  return {QFontMetrics(fontAt(s.fontSize, true)).horizontalAdvance(text()) + 2 * s.segmentPadding,
          s.height - 2 * s.padding};
}

void SegmentButton::paintEvent(QPaintEvent*) {
  const SegmentedStyle& s = uiStyle().segmented;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A checked segment gets a bordered Surface pill, a hovered unchecked one a borderless
  // SurfacePressed pill, and any other segment only its text on the control's track.
  if (isChecked() || hovered()) {
    p.setPen(isChecked() ? QPen(theme().Border, 1) : Qt::NoPen);
    p.setBrush(isChecked() ? theme().Surface : theme().SurfacePressed);
    // The half-pixel inset puts the 1 px pen on pixel centres so the border is neither blurred nor
    // clipped. Using the control's radius minus its padding keeps the inner corners concentric
    // with the track.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), s.radius - s.padding, s.radius - s.padding);
  }
  p.setFont(fontAt(s.fontSize, isChecked()));
  p.setPen(isChecked() ? theme().Text : theme().TextMuted);
  p.drawText(rect(), Qt::AlignCenter, text());
  paintFocusRing(p, s.radius - s.padding);
}

SegmentedControl::SegmentedControl(const QStringList& options, QWidget* parent) : QWidget(parent) {
  const SegmentedStyle& s = uiStyle().segmented;
  // Segment ids are their indexes in options, which setCurrent, current and segment all rely on.
  setFixedHeight(s.height);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(s.padding, s.padding, s.padding, s.padding);
  row->setSpacing(0);
  group_ = new QButtonGroup(this);
  group_->setExclusive(true);
  for (int i = 0; i < options.size(); ++i) {
    auto* segment = new SegmentButton(options[i], this);
    group_->addButton(segment, i);
    row->addWidget(segment);
  }
  // idClicked fires only for clicks, not for setChecked, which is why setCurrent never emits
  // changed.
  connect(group_, &QButtonGroup::idClicked, this, [this](int id) { Q_EMIT changed(id); });
}

void SegmentedControl::setCurrent(int index) {
  QAbstractButton* button = group_->button(index);
  // group_->button returns null for an id that was never added, e.g. -1 or options.size().
  if (button == nullptr) {
    // An index outside the options: none is shown as picked.
    if (QAbstractButton* checked = group_->checkedButton()) {
      // A checked button in an exclusive group refuses setChecked(false), so exclusivity is lifted
      // just for the uncheck and then restored.
      group_->setExclusive(false);
      checked->setChecked(false);
      group_->setExclusive(true);
    }
    return;
  }
  // Checking one button makes the exclusive group uncheck the previous one; the guard skips the
  // call when it is already current.
  if (!button->isChecked()) button->setChecked(true);
}

// Returns -1 while no segment is checked, e.g. after setCurrent with an unknown index.
int SegmentedControl::current() const { return group_->checkedId(); }

SegmentButton* SegmentedControl::segment(int index) const {
  // The cast holds because the constructor adds only SegmentButtons; an unknown index gives null.
  return static_cast<SegmentButton*>(group_->button(index));
}

void SegmentedControl::setTheme(const Theme& theme) {
  theme_ = theme;
  // Each segment paints from its own Theme copy, so the control pushes the new theme to every one.
  for (QAbstractButton* b : group_->buttons()) static_cast<SegmentButton*>(b)->setTheme(theme);
  update();
}

void SegmentedControl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(theme_.SurfaceHover);
  const int r = uiStyle().segmented.radius;
  // The track uses the full radius; segments use the radius minus padding so they nest inside it.
  p.drawRoundedRect(rect(), r, r);
}

Switch::Switch(const QString& label, QWidget* parent) : KitButton(parent) {
  setCheckable(true);
  setAccessibleName(label);
  const SwitchStyle& s = uiStyle().toggle;
  // Fixed at the style's size, the same value sizeHint reports, so layouts cannot stretch the
  // track.
  setFixedSize(s.width, s.height);
}

QSize Switch::sizeHint() const { return {uiStyle().toggle.width, uiStyle().toggle.height}; }

QColor Switch::trackColor() const {
  // A disabled switch shows InactiveAccent whether it is on or off.
  if (!isEnabled()) return theme().InactiveAccent;
  return isChecked() ? theme().Accent : theme().Border;
}

void Switch::paintEvent(QPaintEvent*) {
  const SwitchStyle& s = uiStyle().toggle;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(trackColor());
  p.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
  // Knob diameter is the height less a margin on each side, e.g. height 20 and margin 2 give 16.
  // When on, x is width − margin − knob, e.g. 36 − 2 − 16 = 18. The knob jumps between the two
  // ends without animation.
  const int knob = height() - 2 * s.knobMargin;
  const int x = isChecked() ? width() - s.knobMargin - knob : s.knobMargin;
  p.setBrush(theme().Surface);
  p.drawEllipse(QRect(x, s.knobMargin, knob, knob));
  paintFocusRing(p, height() / 2);
}

Avatar::Avatar(int size, QWidget* parent) : QWidget(parent) { setFixedSize(size, size); }

void Avatar::setName(const QString& name) {
  const QString initials = avatarInitials(name);
  // Only changed initials repaint, so "Li Wei" followed by "Lin Wang" leaves the widget as it is.
  if (initials == initials_) return;
  initials_ = initials;
  update();
}

void Avatar::setTheme(const Theme& theme) {
  theme_ = theme;
  update();
}

void Avatar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintAvatar(p, rect(), initials_, theme_);
}

Dot::Dot(int size, int radius, QWidget* parent) : QWidget(parent), radius_(radius) { setFixedSize(size, size); }

void Dot::setColor(const QColor& color) {
  // An unchanged colour skips the repaint.
  if (color == color_) return;
  color_ = color;
  update();
}

void Dot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color_);
  p.drawRoundedRect(rect(), radius_, radius_);
}

Badge::Badge(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }

void Badge::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text);
  // badgeSize depends on the text, so the layout has to ask for a new size hint.
  updateGeometry();
  update();
}

void Badge::setColors(const QColor& background, const QColor& color) {
  background_ = background;
  color_ = color;
  update();
}

QSize Badge::sizeHint() const { return badgeSize(text_); }

void Badge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintBadge(p, rect(), text_, background_, color_);
}

Spinner::Spinner(int size, QWidget* parent) : QWidget(parent), size_(size) {
  setFixedSize(size, size);
  // The timer only triggers repaints. The angle comes from clock_, which starts here, so dropped
  // or late frames do not slow the turn. showEvent and hideEvent limit ticking to the time the
  // spinner is visible.
  timer_ = new QTimer(this);
  timer_->setInterval(uiStyle().spinner.frameMs);
  connect(timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
  clock_.start();
}

void Spinner::setColor(const QColor& color) {
  color_ = color;
  update();
}

double Spinner::angle() const { return spinAngle(clock_.elapsed(), uiStyle().spinner.periodMs); }

void Spinner::showEvent(QShowEvent*) { timer_->start(); }

void Spinner::hideEvent(QHideEvent*) { timer_->stop(); }

void Spinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QPixmap pixmap = icons().pixmap(QStringLiteral("loader-circle"), size_, color_, devicePixelRatioF());
  // Moving the origin to the centre lets rotate() turn the pixmap about its middle, which is then
  // drawn offset by half its size.
  p.translate(rect().center() + QPointF(0.5, 0.5));
  p.rotate(angle());
  p.drawPixmap(QPointF(-size_ / 2.0, -size_ / 2.0), pixmap);
}

Divider::Divider(Qt::Orientation orientation, QWidget* parent) : QWidget(parent) {
  // The line is fixed at one pixel across its orientation and expands along it.
  if (orientation == Qt::Horizontal) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  } else {
    setFixedWidth(1);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  }
}

void Divider::setColor(const QColor& color) {
  color_ = color;
  update();
}

void Divider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), color_);
}

ElidedLabel::ElidedLabel(double fontSize, bool bold, QWidget* parent)
    : QWidget(parent), font_(fontAt(fontSize, bold)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  // The full text is the accessible name even while the painted text is cut short.
  setAccessibleName(text);
  updateGeometry();
  updateTooltip();
  update();
}

void ElidedLabel::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  update();
}

// Elides to the current width, so the result changes with every resize.
QString ElidedLabel::shownText() const { return QFontMetrics(font_).elidedText(text_, Qt::ElideRight, width()); }

QSize ElidedLabel::sizeHint() const {
  const QFontMetrics metrics(font_);
  // The preferred width is the full text, while minimumSizeHint allows width 0, so a layout may
  // shrink the label to any width and the text is elided instead.
  return {metrics.horizontalAdvance(text_), metrics.height()};
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QFontMetrics(font_).height()}; }

// A resize can make the text fit or stop fitting, so the tooltip is recomputed.
void ElidedLabel::resizeEvent(QResizeEvent*) { updateTooltip(); }

// Tooltips guess their format: text that looks like markup would be read as rich text (and its images
// loaded), so the full text goes in escaped, inside an explicit rich-text wrapper.
void ElidedLabel::updateTooltip() {
  // Empty when the whole text fits, so an uncut label shows no tooltip. setToolTip runs only when
  // the value changes.
  const QString tip = shownText() == text_ ? QString() : QStringLiteral("<qt>%1</qt>").arg(text_.toHtmlEscaped());
  if (tip != toolTip()) setToolTip(tip);
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font_);
  p.setPen(color_);
  p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shownText());
}

}  // namespace ui
