// The outbox view: the queued messages that wait or failed, each with where it stands and the server's
// last answer, and the user's three actions on it ("重试", "编辑", "删除"). It stands in for the message
// list and the reading pane while the App's showOutbox is set.
#pragma once

#include <QWidget>
#include <optional>
#include <vector>

#include "app/app.h"
#include "ui/kit_fade.h"
#include "ui/theme.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace ui {

class Divider;
class ElidedLabel;
class EmptyState;
class IconButton;
class TextButton;

// What an item's state line says: whether it waits, is being sent, failed for good or waits for a login.
[[nodiscard]] QString outboxStateText(const app::OutboxEntry& entry);
// The attempts and, for an item the next pass will try by itself, when (local time): "已尝试 2 次 · 下次尝试
// 今天 14:05".
[[nodiscard]] QString outboxDetailText(const app::OutboxEntry& entry, const base::Time& now);
// A time in local time as the item lines show it: "今天 14:05", "3月2日 14:05", "2025/3/2 14:05".
[[nodiscard]] QString localAttemptTime(const base::Time& t, const base::Time& now);

// One queued message as a tile.
class OutboxItemTile final : public FadingTile {
  Q_OBJECT
 public:
  OutboxItemTile(app::App& app, QWidget* parent);
  void render(const app::OutboxEntry& entry, const Theme& theme);
  [[nodiscard]] const std::string& itemID() const { return id_; }
  [[nodiscard]] ElidedLabel* subject() const { return subject_; }
  [[nodiscard]] ElidedLabel* state() const { return state_; }
  [[nodiscard]] ElidedLabel* detail() const { return detail_; }
  [[nodiscard]] QLabel* serverText() const { return error_; }
  [[nodiscard]] TextButton* retryButton() const { return retry_; }
  [[nodiscard]] TextButton* editButton() const { return edit_; }
  [[nodiscard]] TextButton* removeButton() const { return remove_; }

 private:
  app::App& app_;
  std::string id_;
  ElidedLabel* subject_ = nullptr;
  ElidedLabel* state_ = nullptr;
  ElidedLabel* detail_ = nullptr;
  QLabel* error_ = nullptr;
  TextButton* retry_ = nullptr;
  TextButton* edit_ = nullptr;
  TextButton* remove_ = nullptr;
  std::optional<std::pair<bool, bool>> errorStyled_;  // (dark, danger) the server text was styled for
};

class OutboxView final : public QWidget {
  Q_OBJECT
 public:
  OutboxView(app::App& app, QWidget* parent);
  void render(const Theme& theme);
  // Gives the keyboard focus to the view's first control (the back button) when it opens.
  void takeFocus();

  [[nodiscard]] IconButton* backButton() const { return back_; }
  [[nodiscard]] ElidedLabel* title() const { return title_; }
  [[nodiscard]] QLabel* count() const { return count_; }
  [[nodiscard]] EmptyState* emptyState() const { return empty_; }
  [[nodiscard]] const std::vector<OutboxItemTile*>& tiles() const { return tiles_; }

 private:
  QWidget* buildHeader();
  void applyTheme(const Theme& theme);
  void close();

  app::App& app_;
  IconButton* back_ = nullptr;
  ElidedLabel* title_ = nullptr;
  QLabel* count_ = nullptr;
  Divider* divider_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* items_ = nullptr;
  QVBoxLayout* itemsLayout_ = nullptr;
  EmptyState* empty_ = nullptr;
  std::vector<OutboxItemTile*> tiles_;
  std::optional<bool> styledDark_;
};

}  // namespace ui
