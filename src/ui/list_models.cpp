// Folder and message list models and their row painters.
#include "ui/list_models.h"

#include <QPainter>
#include <algorithm>

#include "ui/icons.h"
#include "ui/kit_controls.h"
#include "ui/kit_style.h"

namespace ui {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Tells the views about each run of changed rows as one range.
template <typename Same>
int updateChangedRuns(QAbstractListModel& model, int count, Same same) {
  // Rows are walked once, and consecutive changed rows are grouped into one dataChanged. For
  // example, with rows 2, 3, 4 and 7 changed out of 10, it emits 2–4 and 7–7 and returns 4.
  int updated = 0;
  for (int row = 0; row < count;) {
    if (same(row)) {
      ++row;
      continue;
    }
    const int first = row;
    while (row < count && !same(row)) ++row;
    // The scan stopped at the first unchanged row or at count, so row - 1 is the run's last
    // changed row.
    Q_EMIT model.dataChanged(model.index(first), model.index(row - 1));
    updated += row - first;
  }
  return updated;
}
}  // namespace

void FolderModel::setFolders(const std::vector<app::Folder>& folders) {
  // IDs are compared pairwise in order, so a different length, a reorder or any new ID counts as
  // different.
  const bool sameIDs = std::ranges::equal(folders, folders_, {}, &app::Folder::ID, &app::Folder::ID);
  if (!sameIDs) {
    // A reset drops the views' current row, scroll and hover. That is why it is reserved for ID
    // changes, and each one is counted in resets_.
    beginResetModel();
    folders_ = folders;
    endResetModel();
    ++resets_;
    return;
  }
  // The previous rows stay in old for comparison. Both vectors have the same length because the
  // IDs matched.
  std::vector<app::Folder> old = std::exchange(folders_, folders);
  updateChangedRuns(*this, rowCount(), [&](int row) {
    const auto i = static_cast<std::size_t>(row);
    // Only name, icon and unread count are compared. Other changed fields are stored but raise no
    // dataChanged.
    return old[i].Name == folders_[i].Name && old[i].Icon == folders_[i].Icon && old[i].Unread == folders_[i].Unread;
  });
}

int FolderModel::rowOf(const std::string& folderID) const {
  const auto it = std::ranges::find(folders_, folderID, &app::Folder::ID);
  // Returns the first row with that ID, or -1 when none has it.
  return it == folders_.end() ? -1 : static_cast<int>(it - folders_.begin());
}

int FolderModel::rowCount(const QModelIndex& parent) const {
  // A flat list: a valid parent has no children.
  return parent.isValid() ? 0 : static_cast<int>(folders_.size());
}

QVariant FolderModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const app::Folder& f = folderAt(index.row());
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return qs(f.Name);
  // The folder ID is reachable through Qt::UserRole for callers that hold only an index.
  if (role == Qt::UserRole) return qs(f.ID);
  return {};
}

void MessageModel::setRows(std::vector<MessageRowEntry> rows) {
  const bool sameKeys = std::ranges::equal(rows, rows_, {}, &MessageRowEntry::key, &MessageRowEntry::key);
  if (!sameKeys) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    ++resets_;
    return;
  }
  std::vector<MessageRowEntry> old = std::exchange(rows_, std::move(rows));
  // Unlike FolderModel, this model keeps a running total of in-place row updates.
  rowUpdates_ += updateChangedRuns(*this, rowCount(), [&](int row) {
    const auto i = static_cast<std::size_t>(row);
    return old[i].data == rows_[i].data && old[i].highlighted == rows_[i].highlighted;
  });
}

int MessageModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant MessageModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  // The subject names the row for assistive technology and for type-to-find.
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return rowAt(index.row()).data.subject;
  return {};
}

void FolderDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const SidebarStyle& s = uiStyle().sidebar;
  const app::Folder& f = model_.folderAt(index.row());
  // The row is inset by folderInset on each side (8px by default) and 1px at top and bottom, which
  // leaves gaps between the highlights.
  const QRect r = option.rect.adjusted(s.folderInset, 1, -s.folderInset, -1);
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  const bool selected = option.state & QStyle::State_Selected;
  const bool hovered = option.state & QStyle::State_MouseOver;
  // Background is painted only for hover or selection, and selection takes the stronger
  // SurfacePressed.
  if (selected || hovered) {
    p->setPen(Qt::NoPen);
    p->setBrush(selected ? theme_.SurfacePressed : theme_.Surface);
    p->drawRoundedRect(r, s.folderRadius, s.folderRadius);
  }
  // The focus ring is drawn over the background so it stays visible on a selected row.
  if (option.state & QStyle::State_HasFocus) {
    p->setPen(QPen(theme_.Focus, uiStyle().focusRing));
    p->setBrush(Qt::NoBrush);
    p->drawRoundedRect(r, s.folderRadius, s.folderRadius);
  }
  const int pad = s.folderInset + 2;
  // The icon is tinted Accent when selected. The device pixel ratio keeps it sharp on high-DPI
  // screens.
  const QPixmap icon = icons().pixmap(qs(f.Icon), s.folderIconSize, selected ? theme_.Accent : theme_.TextMuted,
                                      p->device()->devicePixelRatioF());
  // A null pixmap, such as an unknown icon name, is skipped, and the text still starts past the
  // icon slot.
  if (!icon.isNull()) p->drawPixmap(r.left() + pad, r.center().y() - s.folderIconSize / 2 + 1, icon);
  QRect text = r.adjusted(pad + s.folderIconSize + pad, 0, -pad, 0);
  if (f.Unread > 0) {
    const QString count = QString::number(f.Unread);
    const QSize size = badgeSize(count);
    // Adding 1 to the left edge makes the badge's inclusive right() equal the text's right().
    const QRect badge(text.right() - size.width() + 1, r.center().y() - size.height() / 2, size.width(), size.height());
    paintBadge(*p, badge, count, selected ? theme_.Accent : theme_.Border, selected ? theme_.AccentText : theme_.Text);
    // The name stops folderInset before the badge, so an elided name never runs under it.
    text.setRight(badge.left() - s.folderInset);
  }
  // The selected folder's name is drawn bold.
  const QFont font = fontAt(s.folderFontSize, selected);
  p->setFont(font);
  p->setPen(theme_.Text);
  p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
              QFontMetrics(font).elidedText(qs(f.Name), Qt::ElideRight, text.width()));
  p->restore();
}

QSize FolderDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return {uiStyle().sidebar.width, uiStyle().sidebar.folderRowHeight};
}

void MessageDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const MessageRowEntry& entry = model_.rowAt(index.row());
  // Hover and focus come from the stateOf_ callback, given the row and its highlight flag.
  paintRow(*p, option.rect, entry.data, theme_, uiStyle().row, stateOf_(index.row(), entry.highlighted));
}

QSize MessageDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return {uiStyle().listWidth, rowHeight(uiStyle().row)};
}

}  // namespace ui
