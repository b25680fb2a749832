// The main window (first version): sidebar with folders, message list and reading pane.
#pragma once

#include <QWidget>
#include <optional>

#include "app/app.h"
#include "ui/theme.h"

class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QScrollArea;
class QSplitter;

namespace ui {

class CaptionStrip;
class FolderModel;
class FolderDelegate;
class MessageModel;
class MessageDelegate;

class MainView final : public QWidget {
  Q_OBJECT
 public:
  MainView(app::App& app, QWidget* parent);
  void render(const Theme& theme);
  [[nodiscard]] CaptionStrip* caption() const { return caption_; }
  [[nodiscard]] const FolderModel& folderModel() const { return *folderModel_; }
  [[nodiscard]] const MessageModel& messageModel() const { return *messageModel_; }

 private:
  QWidget* buildSidebar();
  QWidget* buildReadingPane();
  void applyTheme(const Theme& theme);
  void renderReading();

  app::App& app_;
  QSplitter* outer_ = nullptr;
  QSplitter* inner_ = nullptr;
  QFrame* sidebar_ = nullptr;
  QLabel* logo_ = nullptr;
  QLineEdit* search_ = nullptr;
  QListView* folderList_ = nullptr;
  FolderModel* folderModel_ = nullptr;
  FolderDelegate* folderDelegate_ = nullptr;
  QLabel* statusDot_ = nullptr;
  QLabel* statusText_ = nullptr;
  CaptionStrip* caption_ = nullptr;
  QListView* messageList_ = nullptr;
  MessageModel* messageModel_ = nullptr;
  MessageDelegate* messageDelegate_ = nullptr;
  QFrame* reading_ = nullptr;
  QLabel* subject_ = nullptr;
  QLabel* sender_ = nullptr;
  QLabel* body_ = nullptr;
  QScrollArea* bodyScroll_ = nullptr;
  bool rendering_ = false;
  std::optional<bool> styledDark_;  // the brightness the style sheets were made for
};

}  // namespace ui
