// Read-only list models over the App's folders and messages, and the delegates that paint their rows.
// The models change only where their rows changed, so a redraw with the same rows keeps the views'
// scroll position, current row and hover.
#pragma once

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <functional>
#include <vector>

#include "app/model.h"
#include "ui/message_row.h"
#include "ui/theme.h"

namespace ui {

class FolderModel final : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;
  // Replaces the rows when their IDs changed; otherwise updates the rows whose name, icon or count changed.
  void setFolders(const std::vector<app::Folder>& folders);
  [[nodiscard]] const app::Folder& folderAt(int row) const { return folders_.at(static_cast<std::size_t>(row)); }
  [[nodiscard]] int rowOf(const std::string& folderID) const;
  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  [[nodiscard]] int resets() const { return resets_; }

 private:
  std::vector<app::Folder> folders_;
  int resets_ = 0;
};

// One displayed row: the message's key and what the row shows.
struct MessageRowEntry {
  app::MessageKey key;
  RowData data;
  bool highlighted = false;
};

class MessageModel final : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;
  // Takes the rows of a redraw: a different sequence of keys resets the model; the same keys update only
  // the rows whose content or highlight changed.
  void setRows(std::vector<MessageRowEntry> rows);
  [[nodiscard]] const MessageRowEntry& rowAt(int row) const { return rows_.at(static_cast<std::size_t>(row)); }
  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  // How often the rows were replaced whole, and how many rows were updated in place, since creation.
  [[nodiscard]] int resets() const { return resets_; }
  [[nodiscard]] int rowUpdates() const { return rowUpdates_; }

 private:
  std::vector<MessageRowEntry> rows_;
  int resets_ = 0;
  int rowUpdates_ = 0;
};

// Paints a sidebar folder row: icon, name, unread badge; the current row on SurfacePressed.
class FolderDelegate final : public QStyledItemDelegate {
 public:
  FolderDelegate(const FolderModel& model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}
  void setTheme(const Theme& theme) { theme_ = theme; }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  const FolderModel& model_;
  Theme theme_;
};

// Paints message rows through paintRow; hover and focus come from the list that owns it.
class MessageDelegate final : public QStyledItemDelegate {
 public:
  using StateOf = std::function<RowState(int row, bool highlighted)>;
  MessageDelegate(const MessageModel& model, StateOf stateOf, QObject* parent)
      : QStyledItemDelegate(parent), model_(model), stateOf_(std::move(stateOf)) {}
  void setTheme(const Theme& theme) { theme_ = theme; }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  const MessageModel& model_;
  StateOf stateOf_;
  Theme theme_;
};

}  // namespace ui
