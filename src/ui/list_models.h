// Read-only list models over the App's folders and messages, with stateless row painters.
#pragma once

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <vector>

#include "app/model.h"
#include "ui/theme.h"

namespace ui {

class FolderModel final : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;
  // Replaces the rows when they differ from the shown ones.
  void setFolders(const std::vector<app::Folder>& folders);
  [[nodiscard]] const app::Folder& folderAt(int row) const { return folders_.at(static_cast<std::size_t>(row)); }
  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<app::Folder> folders_;
};

class MessageModel final : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;
  void setMessages(const std::vector<app::Message>& messages, const base::Time& now);
  [[nodiscard]] const app::Message& messageAt(int row) const { return messages_.at(static_cast<std::size_t>(row)); }
  [[nodiscard]] const base::Time& now() const { return now_; }
  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<app::Message> messages_;
  base::Time now_;
};

// Paints a sidebar folder row: icon, name, unread badge; the selected row on SurfacePressed.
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

// Paints a message row: unread dot, sender, time, subject and one line of preview.
class MessageDelegate final : public QStyledItemDelegate {
 public:
  MessageDelegate(const MessageModel& model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}
  void setTheme(const Theme& theme) { theme_ = theme; }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  const MessageModel& model_;
  Theme theme_;
};

}  // namespace ui
