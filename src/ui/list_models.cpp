// Folder and message list models and their row painters.
#include "ui/list_models.h"

#include <QPainter>

#include "app/list_time.h"
#include "ui/icons.h"

namespace ui {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

void FolderModel::setFolders(const std::vector<app::Folder>& folders) {
  if (folders == folders_) return;
  beginResetModel();
  folders_ = folders;
  endResetModel();
}

int FolderModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(folders_.size());
}

QVariant FolderModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const app::Folder& f = folderAt(index.row());
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return qs(f.Name);
  if (role == Qt::UserRole) return qs(f.ID);
  return {};
}

void MessageModel::setMessages(const std::vector<app::Message>& messages, const base::Time& now) {
  // A reset drops the view's scroll position and costs every visible row; most redraws change nothing here.
  if (messages == messages_ && now.unix() / 60 == now_.unix() / 60) return;
  beginResetModel();
  messages_ = messages;
  now_ = now;
  endResetModel();
}

int MessageModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(messages_.size());
}

QVariant MessageModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const app::Message& m = messageAt(index.row());
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return qs(m.Subject);
  if (role == Qt::UserRole) return qs(m.ID);
  return {};
}

void FolderDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const app::Folder& f = model_.folderAt(index.row());
  const QRect r = option.rect.adjusted(8, 1, -8, -1);
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  const bool selected = option.state & QStyle::State_Selected;
  const bool hovered = option.state & QStyle::State_MouseOver;
  if (selected || hovered) {
    p->setPen(Qt::NoPen);
    p->setBrush(selected ? theme_.SurfacePressed : theme_.Surface);
    p->drawRoundedRect(r, 6, 6);
  }
  const int iconSize = 16;
  const QPixmap icon = icons().pixmap(qs(f.Icon), iconSize, selected ? theme_.Accent : theme_.TextMuted,
                                      p->device()->devicePixelRatioF());
  if (!icon.isNull()) p->drawPixmap(r.left() + 10, r.center().y() - iconSize / 2 + 1, icon);
  QRect text = r.adjusted(10 + iconSize + 10, 0, -10, 0);
  if (f.Unread > 0) {
    const QString count = QString::number(f.Unread);
    QFont small = option.font;
    small.setPixelSize(11);
    small.setBold(true);
    const int w = std::max(20, QFontMetrics(small).horizontalAdvance(count) + 12);
    const QRect badge(text.right() - w + 1, r.center().y() - 9, w, 18);
    p->setPen(Qt::NoPen);
    p->setBrush(selected ? theme_.Accent : theme_.Border);
    p->drawRoundedRect(badge, 9, 9);
    p->setFont(small);
    p->setPen(selected ? theme_.AccentText : theme_.Text);
    p->drawText(badge, Qt::AlignCenter, count);
    text.setRight(badge.left() - 6);
  }
  QFont font = option.font;
  font.setPixelSize(13);
  font.setBold(selected);
  p->setFont(font);
  p->setPen(theme_.Text);
  p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft, qs(f.Name));
  p->restore();
}

QSize FolderDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return {180, 34}; }

void MessageDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const app::Message& m = model_.messageAt(index.row());
  const QRect r = option.rect;
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  const bool selected = option.state & QStyle::State_Selected;
  if (selected) {
    p->fillRect(r, theme_.Selection);
  } else if (option.state & QStyle::State_MouseOver) {
    p->fillRect(r, theme_.SurfaceHover);
  }
  p->setPen(theme_.Border);
  p->drawLine(r.left() + 16, r.bottom(), r.right() - 16, r.bottom());

  const QRect body = r.adjusted(24, 10, -16, -10);
  if (m.Unread) {
    p->setPen(Qt::NoPen);
    p->setBrush(theme_.Accent);
    p->drawEllipse(QPoint(r.left() + 12, body.top() + 9), 4, 4);
  }
  QFont from = option.font;
  from.setPixelSize(14);
  from.setBold(m.Unread);
  QFont small = option.font;
  small.setPixelSize(12);

  const QString time = qs(app::formatListTime(m.Date, model_.now()));
  p->setFont(small);
  p->setPen(theme_.TextMuted);
  const int timeWidth = QFontMetrics(small).horizontalAdvance(time);
  p->drawText(QRect(body.right() - timeWidth, body.top(), timeWidth, 20), Qt::AlignVCenter | Qt::AlignRight, time);

  int right = body.right() - timeWidth - 8;
  if (m.Starred || m.HasFiles) {
    const QString name = m.Starred ? QStringLiteral("star") : QStringLiteral("paperclip");
    const QColor color = m.Starred ? theme_.Warning : theme_.TextMuted;
    const QPixmap icon = icons().pixmap(name, 13, color, p->device()->devicePixelRatioF());
    right -= 13;
    if (!icon.isNull()) p->drawPixmap(right, body.top() + 4, icon);
    right -= 6;
  }

  const QString sender = m.FromName.empty() ? QStringLiteral("草稿") : qs(m.FromName);
  p->setFont(from);
  p->setPen(m.FromName.empty() ? theme_.Danger : theme_.Text);
  const QRect senderRect(body.left(), body.top(), right - body.left(), 20);
  p->drawText(senderRect, Qt::AlignVCenter | Qt::AlignLeft,
              QFontMetrics(from).elidedText(sender, Qt::ElideRight, senderRect.width()));

  QFont subject = option.font;
  subject.setPixelSize(13);
  subject.setBold(m.Unread);
  p->setFont(subject);
  p->setPen(theme_.Text);
  const QRect subjectRect(body.left(), body.top() + 22, body.width(), 20);
  p->drawText(subjectRect, Qt::AlignVCenter | Qt::AlignLeft,
              QFontMetrics(subject).elidedText(qs(m.Subject), Qt::ElideRight, subjectRect.width()));

  p->setFont(small);
  p->setPen(theme_.TextMuted);
  const QRect previewRect(body.left(), body.top() + 43, body.width(), 18);
  p->drawText(previewRect, Qt::AlignVCenter | Qt::AlignLeft,
              QFontMetrics(small).elidedText(qs(m.Preview), Qt::ElideRight, previewRect.width()));
  p->restore();
}

QSize MessageDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return {300, 84}; }

}  // namespace ui
