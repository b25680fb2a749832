// The sidebar: search row with the logo, the compose button, the account header and its menu, the
// folder list, the outbox line and the status row. A window-drag area wherever it has no control.
#pragma once

#include <QWidget>
#include <optional>

#include "app/app.h"
#include "ui/theme.h"

class QLabel;
class QLineEdit;
class QListView;

namespace ui {

class Avatar;
class Dot;
class Divider;
class DragArea;
class ElidedLabel;
class FolderDelegate;
class FolderModel;
class IconButton;
class KitButton;
class PopoverMenu;
class PrimaryButton;
class TextButton;

// The account button: avatar, name and address, chevron; opens the account menu.
class AccountHeader final : public QWidget {
  Q_OBJECT
 public:
  // Builds the trigger and its menu. Until the first render, the texts and avatar are empty.
  AccountHeader(app::App& app, QWidget* parent);
  // Copies the active account, the menu entries and the menu's open state from the App. The App's
  // accountMenu flag decides whether the menu is shown.
  void render(const Theme& theme);
  [[nodiscard]] KitButton* trigger() const { return trigger_; }
  [[nodiscard]] PopoverMenu* menu() const { return menu_; }
  [[nodiscard]] QString title() const;
  [[nodiscard]] QString subtitle() const;
  [[nodiscard]] QString initials() const;

 private:
  // Rebuilds the menu's entries only when the account list or the active account changed since the
  // last call.
  void renderMenu();
  app::App& app_;
  KitButton* trigger_ = nullptr;
  Avatar* avatar_ = nullptr;
  ElidedLabel* title_ = nullptr;
  ElidedLabel* subtitle_ = nullptr;
  QLabel* chevron_ = nullptr;
  PopoverMenu* menu_ = nullptr;
  // Holds the account IDs, emails and active ID used to build the current entries. It is compared
  // in renderMenu to skip unchanged rebuilds.
  QStringList menuKey_;
  // Set during render, so the menu's open or close signals are not written back to the App.
  bool rendering_ = false;
};

// The sidebar column. The constructor builds all of its rows, and render copies the App's state
// into them; the controls change the App and call invalidate, which asks for the next render.
class SidebarView final : public QWidget {
  Q_OBJECT
 public:
  SidebarView(app::App& app, QWidget* parent);
  // Also applies the theme, but style sheets are rebuilt only when the brightness changes.
  void render(const Theme& theme);

  [[nodiscard]] QLineEdit* searchField() const { return search_; }
  [[nodiscard]] PrimaryButton* composeButton() const { return compose_; }
  [[nodiscard]] AccountHeader* accountHeader() const { return account_; }
  [[nodiscard]] QListView* folderList() const { return folderList_; }
  [[nodiscard]] const FolderModel& folderModel() const { return *folderModel_; }
  [[nodiscard]] QWidget* outboxLine() const { return outbox_; }
  [[nodiscard]] ElidedLabel* outboxText() const { return outboxText_; }
  [[nodiscard]] KitButton* outboxOpener() const { return outboxOpener_; }
  [[nodiscard]] TextButton* retryButton() const { return retry_; }
  [[nodiscard]] Dot* statusDot() const { return statusDot_; }
  [[nodiscard]] ElidedLabel* statusText() const { return statusText_; }
  [[nodiscard]] IconButton* syncButton() const { return sync_; }
  [[nodiscard]] IconButton* settingsButton() const { return settings_; }
  [[nodiscard]] DragArea* dragArea() const { return drag_; }
  // The fill set by the last brightness change; it is invalid before the first render.
  [[nodiscard]] QColor backgroundColor() const { return background_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* buildSearchRow();
  QWidget* buildFolderList();
  QWidget* buildOutboxLine();
  QWidget* buildStatusRow();
  void applyTheme(const Theme& theme);

  app::App& app_;
  QLabel* logo_ = nullptr;
  QLineEdit* search_ = nullptr;
  PrimaryButton* compose_ = nullptr;
  AccountHeader* account_ = nullptr;
  QLabel* section_ = nullptr;
  QListView* folderList_ = nullptr;
  FolderModel* folderModel_ = nullptr;
  FolderDelegate* folderDelegate_ = nullptr;
  Divider* divider_ = nullptr;
  QWidget* outbox_ = nullptr;
  KitButton* outboxOpener_ = nullptr;
  QLabel* outboxIcon_ = nullptr;
  ElidedLabel* outboxText_ = nullptr;
  TextButton* retry_ = nullptr;
  Dot* statusDot_ = nullptr;
  ElidedLabel* statusText_ = nullptr;
  IconButton* sync_ = nullptr;
  IconButton* settings_ = nullptr;
  DragArea* drag_ = nullptr;
  // Chosen in applyTheme. In dark mode it comes from the sidebar style, and in light mode it is
  // the theme's SurfaceHover.
  QColor background_;
  QColor border_;
  // Set during render, so the folder list's selection signal is not taken as the user picking a
  // folder.
  bool rendering_ = false;
  // Empty until the first applyTheme call, which makes the first call always style the widgets.
  std::optional<bool> styledDark_;
};

}  // namespace ui
