// The message-list pane: header with title, count and filter, the bars between header and rows (undo
// bars, bulk bar), and the rows or an empty state. Everything it shows is read from the App on render.
#pragma once

#include <QWidget>
#include <optional>

#include "app/app.h"
#include "ui/message_list_widget.h"
#include "ui/theme.h"

class QLabel;
class QStackedWidget;
class QVBoxLayout;

namespace ui {

class Divider;
class ElidedLabel;
class EmptyState;
class IconButton;
class PopoverMenu;
class SegmentedControl;

// The bar of bulk actions over the ticked messages.
class BulkBar final : public QWidget {
  Q_OBJECT
 public:
  BulkBar(app::App& app, QWidget* parent);
  void render(const Theme& theme, int ticked);
  [[nodiscard]] QString countText() const;
  [[nodiscard]] PopoverMenu* moveMenu() const { return moveMenu_; }
  [[nodiscard]] PopoverMenu* starMenu() const { return starMenu_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  IconButton* addButton(const QString& icon, const QString& label, std::function<void()> action);
  void renderMoveMenu();

  app::App& app_;
  ElidedLabel* count_ = nullptr;
  PopoverMenu* starMenu_ = nullptr;
  PopoverMenu* moveMenu_ = nullptr;
  std::vector<IconButton*> buttons_;
  QStringList moveTargets_;  // the folder IDs the move menu offers now
};

class MessageListView final : public QWidget {
  Q_OBJECT
 public:
  MessageListView(app::App& app, QWidget* parent);
  void render(const Theme& theme);
  [[nodiscard]] MessageListWidget* list() const { return list_; }
  // Gives the keyboard focus to the list, or to the empty state while nothing is listed (the cache is
  // still opening at start): the focus then moves to the list once rows show.
  void takeFocus();
  [[nodiscard]] BulkBar* bulkBar() const { return bulkBar_; }
  [[nodiscard]] SegmentedControl* filter() const { return filter_; }
  [[nodiscard]] QString title() const;
  [[nodiscard]] QString countText() const;
  [[nodiscard]] QString emptyTitle() const;
  [[nodiscard]] QString emptyHint() const;
  [[nodiscard]] bool showsEmptyState() const;
  // Where the undo bars go, between the header and the bulk bar.
  [[nodiscard]] QVBoxLayout* barSlot() const { return barSlot_; }

 private:
  QWidget* buildHeader();
  void renderRows(const std::vector<app::Message>& shown);
  void renderEmpty(const Theme& theme);
  void pick(int row, PickMode mode);
  void selectAll();
  void controlClicked(int row, RowControl control);
  [[nodiscard]] std::string labelFor(const app::Message& m) const;

  app::App& app_;
  ElidedLabel* title_ = nullptr;
  QLabel* count_ = nullptr;
  SegmentedControl* filter_ = nullptr;
  Divider* divider_ = nullptr;
  QVBoxLayout* barSlot_ = nullptr;
  BulkBar* bulkBar_ = nullptr;
  QStackedWidget* body_ = nullptr;
  MessageListWidget* list_ = nullptr;
  EmptyState* empty_ = nullptr;
  std::optional<app::MessageKey> anchor_;        // where a Shift-extended range starts
  std::optional<app::MessageKey> anchorCursor_;  // the cursor as the last pick left it
  std::optional<bool> styledDark_;
};

}  // namespace ui
