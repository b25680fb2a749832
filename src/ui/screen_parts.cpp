// Pieces of the setup and settings screens, styled from the theme.
#include "ui/screen_parts.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/icons.h"
#include "ui/kit_controls.h"
#include "ui/kit_style.h"

namespace ui {

// Takes the first item until takeAt returns null, so it also copes with an empty layout. Each
// widget is hidden and unparented at once, so it stops drawing and findChildren no longer finds
// it. Its deletion waits for the event loop, so a button whose clicked handler called this is
// destroyed only after that handler returns. Deleting the item frees the layout's wrapper only.
void removeRowsLater(QLayout* rows) {
  while (QLayoutItem* item = rows->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      old->hide();
      old->setParent(nullptr);
      old->deleteLater();
    }
    delete item;
  }
}

// Constructing the layout with box as its parent installs it as box's layout; the caller adds rows
// to the returned column.
QVBoxLayout* columnIn(QWidget* box, const QMargins& padding, int gap) {
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(padding);
  column->setSpacing(gap);
  return column;
}

// The row has no parent, so it belongs to whichever layout the caller adds it to.
QHBoxLayout* bareRow(int gap) {
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(gap);
  return row;
}

ScreenText::ScreenText(double size, bool bold, Tone tone, QWidget* parent)
    : QLabel(parent), size_(size), bold_(bold), tone_(tone) {
  // Server replies and account data land here: never read as markup.
  setTextFormat(Qt::PlainText);
}

void ScreenText::setTheme(const Theme& theme) {
  // styledDark_ starts empty, so the first call always styles; after that, only a change between
  // light and dark restyles. The size, weight and tone are fixed at construction.
  if (styledDark_ == theme.dark) return;
  styledDark_ = theme.dark;
  // Danger and Muted pick their theme colours; Text, and any other tone, takes the plain text
  // colour.
  const QColor& color = tone_ == Tone::Danger ? theme.Danger : tone_ == Tone::Muted ? theme.TextMuted : theme.Text;
  // The window's style sheet sets a font on every widget, so the size has to come through a style sheet too;
  // points keep the half pixels.
  setStyleSheet(QStringLiteral("font-size: %1pt; font-weight: %2; color: %3; background: transparent;")
                    .arg(fontAt(size_).pointSizeF())
                    .arg(bold_ ? 600 : 400)
                    .arg(cssColor(color)));
}

void ScreenText::setPlain(const QString& text) {
  // Comparing first means an unchanged text sets nothing, so the label is not re-laid out.
  if (text != this->text()) setText(text);
}

IconLabel::IconLabel(const QString& icon, int size, Tone tone, QWidget* parent)
    : QLabel(parent), icon_(icon), size_(size), tone_(tone) {
  setFixedSize(size, size);
}

void IconLabel::setTheme(const Theme& theme) {
  // Same rule as ScreenText: the first call always draws, later calls only on a brightness change.
  if (styledDark_ == theme.dark) return;
  styledDark_ = theme.dark;
  // Accent, AccentText and Success map to their theme colours; Muted, and anything else, falls to
  // the muted text colour.
  const QColor& color = tone_ == Tone::Accent       ? theme.Accent
                        : tone_ == Tone::AccentText ? theme.AccentText
                        : tone_ == Tone::Success    ? theme.Success
                                                    : theme.TextMuted;
  // The pixmap is drawn at the device pixel ratio current at this call.
  setPixmap(icons().pixmap(icon_, size_, color, devicePixelRatioF()));
}

Panel::Panel(QWidget* parent) : QWidget(parent) {}

void Panel::setColors(const QColor& background, const QColor& border, int borderWidth, int radius) {
  // render calls this on every redraw, so an unchanged set of values returns without asking for a
  // repaint.
  if (background == background_ && border == border_ && borderWidth == borderWidth_ && radius == radius_) return;
  background_ = background;
  border_ = border;
  borderWidth_ = borderWidth;
  radius_ = radius;
  update();
}

void Panel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The pen is centred on the path, so pulling the rectangle in by half the border keeps the
  // stroke inside the widget. With borderWidth 1 on a 100×40 widget the rectangle runs from (0.5,
  // 0.5) to (99.5, 39.5); with 0 there is no pen and no inset.
  const qreal inset = borderWidth_ / 2.0;
  p.setPen(borderWidth_ > 0 ? QPen(border_, borderWidth_) : QPen(Qt::NoPen));
  p.setBrush(background_);
  p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius_, radius_);
}

QLineEdit* screenField(const QString& name, const QString& placeholder, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setPlaceholderText(placeholder);
  field->setAccessibleName(name);
  return field;
}

void styleField(QLineEdit* field, const Theme& theme, double fontSize, int height) {
  field->setFixedHeight(height);
  // Sizes go in points, as in ScreenText, because the window's style sheet sets a font on every
  // widget. This replaces the field's whole style sheet on each call.
  field->setStyleSheet(QStringLiteral("QLineEdit { font-size: %1pt; color: %2; background: %3; border: 1px solid %4;"
                                      " border-radius: %5px; padding: 0 10px; selection-background-color: %6; }"
                                      " QLineEdit:focus { border-color: %7; }")
                           .arg(fontAt(fontSize).pointSizeF())
                           .arg(cssColor(theme.Text), cssColor(theme.Surface), cssColor(theme.Border))
                           .arg(theme.Radius)
                           .arg(cssColor(theme.Selection), cssColor(theme.Accent)));
}

void showText(QLineEdit* field, const std::string& text) {
  // The std::string is read as UTF-8.
  const QString value = QString::fromStdString(text);
  if (field->text() != value) field->setText(value);
}

ServerCard::ServerCard(const QString& label, const QString& protocol, const QString& icon, QWidget* parent)
    : Panel(parent) {
  const SetupStyle& s = uiStyle().setup;
  // The card widens to fill its row. Its header puts the accent icon box, with the icon centred,
  // beside a column of label and protocol. Below that come two lines, server and port.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  QVBoxLayout* column = columnIn(this, QMargins(s.serverPadding, s.serverPadding, s.serverPadding, s.serverPadding),
                                 s.serverGap);
  QHBoxLayout* head = bareRow(s.serverLineGap + 2);
  iconBox_ = new Panel(this);
  iconBox_->setFixedSize(s.serverIconBox, s.serverIconBox);
  auto* boxLayout = new QHBoxLayout(iconBox_);
  boxLayout->setContentsMargins(0, 0, 0, 0);
  icon_ = new IconLabel(icon, s.serverIconSize, IconLabel::Tone::AccentText, iconBox_);
  boxLayout->addWidget(icon_, 0, Qt::AlignCenter);
  auto* names = new QVBoxLayout();
  names->setSpacing(1);
  label_ = new ScreenText(s.serverLabelSize, true, ScreenText::Tone::Text, this);
  label_->setText(label);
  protocol_ = new ScreenText(s.serverProtocolSize, false, ScreenText::Tone::Muted, this);
  protocol_->setText(protocol);
  names->addWidget(label_);
  names->addWidget(protocol_);
  head->addWidget(iconBox_);
  head->addLayout(names, 1);
  column->addLayout(head);

  // The lambda captures column and the style by reference, so it is only valid inside this
  // constructor. Each line is a muted icon, a muted key and the value widget, which takes the
  // spare width.
  const auto line = [&](const QString& lineIcon, const QString& key, QWidget* value) {
    QHBoxLayout* row = bareRow(s.serverLineGap);
    row->addWidget(new IconLabel(lineIcon, s.serverLineIconSize, IconLabel::Tone::Muted, this));
    auto* keyText = new ScreenText(s.serverKeySize, false, ScreenText::Tone::Muted, this);
    keyText->setText(key);
    row->addWidget(keyText);
    row->addWidget(value, 1);
    column->addLayout(row);
  };
  host_ = new ElidedLabel(s.serverValueSize, false, this);
  port_ = new ScreenText(s.serverValueSize, false, ScreenText::Tone::Text, this);
  line(QStringLiteral("server"), QStringLiteral("服务器"), host_);
  line(QStringLiteral("globe"), QStringLiteral("端口"), port_);
}

void ServerCard::render(const Theme& theme, const QString& host, int port) {
  const SetupStyle& s = uiStyle().setup;
  // These run on every render; Panel::setColors skips the repaint when nothing changed.
  setColors(theme.SurfaceHover, QColor(), 0, s.serverRadius);
  iconBox_->setColors(theme.Accent, QColor(), 0, s.serverIconRadius);
  // findChildren reaches the icon inside iconBox_ and the icons and keys of both lines, not only
  // direct children. Each setTheme does nothing unless the brightness changed.
  for (auto* icon : findChildren<IconLabel*>()) icon->setTheme(theme);
  for (auto* text : findChildren<ScreenText*>()) text->setTheme(theme);
  host_->setText(host);
  host_->setColor(theme.Text);
  port_->setPlain(QString::number(port));
}

// Both return what is shown: the port as its decimal text, not as a number.
QString ServerCard::host() const { return host_->text(); }
QString ServerCard::port() const { return port_->text(); }

}  // namespace ui
