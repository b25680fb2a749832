// The main window: a split of the sidebar and a column of caption strip, error banner and a second split
// of the message list and the reading pane; and the window's shortcuts.
#pragma once

#include <QWidget>
#include <optional>

#include "app/app.h"
#include "ui/theme.h"

class QSplitter;

namespace ui {

class BannerRow;
class CaptionStrip;
class DragArea;
class MessageListView;
class OutboxView;
class ReadingView;
class SidebarView;
class UndoBar;
class SendUndoBar;
class WindowShortcuts;

class MainView final : public QWidget {
  Q_OBJECT
 public:
  MainView(app::App& app, QWidget* parent);
  void render(const Theme& theme);
  // Called when the window switches to the main view (start, return from setup or settings): the message
  // list takes the keyboard focus, so letter keys reach the shortcuts rather than the search field.
  void takeFocus();

  [[nodiscard]] CaptionStrip* caption() const { return caption_; }
  [[nodiscard]] SidebarView* sidebar() const { return sidebar_; }
  [[nodiscard]] MessageListView* messageList() const { return list_; }
  [[nodiscard]] BannerRow* banner() const { return banner_; }
  [[nodiscard]] QSplitter* outerSplit() const { return outer_; }
  [[nodiscard]] QSplitter* innerSplit() const { return inner_; }
  [[nodiscard]] WindowShortcuts* shortcuts() const { return shortcuts_; }
  [[nodiscard]] ReadingView* reading() const { return reading_; }
  [[nodiscard]] UndoBar* undoBar() const { return undoBar_; }
  [[nodiscard]] SendUndoBar* sendUndoBar() const { return sendUndoBar_; }
  [[nodiscard]] OutboxView* outbox() const { return outbox_; }

 private:
  void applyTheme(const Theme& theme);
  void renderSplits();
  void renderOutbox(const Theme& theme);

  app::App& app_;
  QSplitter* outer_ = nullptr;
  QSplitter* inner_ = nullptr;
  SidebarView* sidebar_ = nullptr;
  CaptionStrip* caption_ = nullptr;
  BannerRow* banner_ = nullptr;
  MessageListView* list_ = nullptr;
  WindowShortcuts* shortcuts_ = nullptr;
  ReadingView* reading_ = nullptr;
  UndoBar* undoBar_ = nullptr;
  SendUndoBar* sendUndoBar_ = nullptr;
  OutboxView* outbox_ = nullptr;
  bool rendering_ = false;
  std::optional<bool> styledDark_;  // the brightness the style sheets were made for
};

}  // namespace ui
