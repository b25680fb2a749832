// Main window: the two splits, the caption strip, the error banner, the reading pane and the shortcuts.
#include "ui/main_view.h"

#include <QHBoxLayout>
#include <QShortcut>
#include <QSplitter>
#include <QVBoxLayout>

#include "ui/kit_layout.h"
#include "ui/kit_style.h"
#include "ui/message_list_view.h"
#include "ui/outbox_view.h"
#include "ui/reading_view.h"
#include "ui/shortcuts.h"
#include "ui/undo_bar.h"
#include "ui/sidebar_view.h"
#include "ui/window_controls.h"

namespace ui {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }

// The shortcuts that act on the message list or the message it shows.
bool actsOnList(ShortcutAction action) {
  using A = ShortcutAction;
  // Only Compose, Sync and FocusSearch are left out here, so these three stay usable while the
  // outbox is open; renderOutbox turns off every other action.
  return action != A::Compose && action != A::Sync && action != A::FocusSearch;
}

// Both splits are made here: their panes cannot be dragged down to nothing, and the handle is one
// pixel wide. applyTheme colours only the outer split's handle.
QSplitter* split(QWidget* parent) {
  auto* s = new QSplitter(Qt::Horizontal, parent);
  s->setChildrenCollapsible(false);
  s->setHandleWidth(1);
  return s;
}
}  // namespace

MainView::MainView(app::App& app, QWidget* parent) : QWidget(parent), app_(app) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  outer_ = split(this);
  layout->addWidget(outer_);
  sidebar_ = new SidebarView(app_, outer_);
  outer_->addWidget(sidebar_);

  auto* column = new QWidget(outer_);
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(0);
  caption_ = new CaptionStrip(column);
  columnLayout->addWidget(caption_);
  // The banner starts hidden. Each render shows it only while app_.err is non-empty, so its button
  // clears the error and redraws, and the redraw hides it.
  banner_ = new BannerRow(QStringLiteral("circle-alert"), QStringLiteral("知道了"), column);
  banner_->hide();
  connect(banner_->button(), &QAbstractButton::clicked, this, [this] {
    app_.err.clear();
    app_.invalidate();
  });
  columnLayout->addWidget(banner_);
  sendUndoBar_ = new SendUndoBar(app_, column);
  columnLayout->addWidget(sendUndoBar_);
  undoBar_ = new UndoBar(app_, column);
  columnLayout->addWidget(undoBar_);
  inner_ = split(column);
  columnLayout->addWidget(inner_, 1);
  list_ = new MessageListView(app_, inner_);
  inner_->addWidget(list_);
  reading_ = new ReadingView(app_, inner_);
  inner_->addWidget(reading_);
  outbox_ = new OutboxView(app_, column);
  outbox_->hide();
  columnLayout->addWidget(outbox_, 1);
  outer_->addWidget(column);
  // Index 1 (the column, and in the inner split the reading pane) takes all extra width when the
  // window grows, so the sidebar and the list keep their stored widths.
  outer_->setStretchFactor(1, 1);
  inner_->setStretchFactor(1, 1);

  // A move is stored in the App only outside render, so sizes that renderSplits sets from the App
  // are never written back as if the user had dragged.
  connect(outer_, &QSplitter::splitterMoved, this, [this] {
    if (!rendering_) app_.sidebarWidth = static_cast<float>(outer_->sizes().value(0));
  });
  connect(inner_, &QSplitter::splitterMoved, this, [this] {
    if (!rendering_) app_.listWidth = static_cast<float>(inner_->sizes().value(0));
  });
  shortcuts_ = new WindowShortcuts(app_, this);
}

// Style sheets make Qt re-polish the whole subtree, so they are set only when the theme changes.
void MainView::applyTheme(const Theme& theme) {
  // styledDark_ starts empty, so the first render always sets the style sheets.
  if (styledDark_ == theme.dark) return;
  styledDark_ = theme.dark;
  const BannerStyle& b = uiStyle().banner;
  banner_->setTheme(theme, b.background, theme.Danger);
  outer_->setStyleSheet(QStringLiteral("QSplitter::handle { background: %1; }").arg(cssColor(theme.Border)));
}

void MainView::render(const Theme& theme) {
  // The flag stays set for the whole render so the splitter handlers ignore anything the setSizes
  // calls in renderSplits cause.
  rendering_ = true;
  applyTheme(theme);
  shortcuts_->render();
  sidebar_->render(theme);
  caption_->render(chromeFor(app_, app_.win), theme);
  banner_->setVisible(!app_.err.empty());
  if (!app_.err.empty()) banner_->setText(qs(app_.err));
  sendUndoBar_->render(theme);
  undoBar_->render(theme);
  renderOutbox(theme);
  renderSplits();
  rendering_ = false;
}

// The outbox stands in for the list and the reading pane. These are not drawn while it is open: the pane
// would mark read a message nobody sees, and the keys that act on the list's message would act unseen.
void MainView::renderOutbox(const Theme& theme) {
  const bool open = app_.showOutbox;
  // Both compare the wanted state with what is shown now, so each is true for exactly one render:
  // the first after showOutbox turns on or off.
  const bool opening = open && !outbox_->isVisibleTo(this);
  const bool closing = !open && outbox_->isVisibleTo(this);
  const std::vector<ShortcutSpec>& table = shortcutTable();
  const std::vector<QShortcut*>& keys = shortcuts_->shortcuts();
  // Shortcut objects and table entries are paired by index, so shortcuts() must be in
  // shortcutTable() order; entries past the shorter of the two are skipped.
  for (std::size_t i = 0; i < keys.size() && i < table.size(); ++i) {
    if (!actsOnList(table[i].action)) continue;
    if (open) keys[i]->setEnabled(false);
    // On closing, every list action comes back except ClearSearch; shortcuts_->render() is then
    // called once more after this change.
    if (closing) keys[i]->setEnabled(table[i].action != ShortcutAction::ClearSearch);
  }
  if (closing) shortcuts_->render();
  inner_->setVisible(!open);
  outbox_->setVisible(open);
  // While open, neither the list nor the reading pane is rendered, and the outbox takes the focus
  // only on the render that opens it.
  if (open) {
    outbox_->render(theme);
    if (opening) outbox_->takeFocus();
    return;
  }
  list_->render(theme);
  reading_->render(theme);
  // Closing hands the keyboard focus back to the list, or to its empty state when nothing is
  // listed.
  if (closing) takeFocus();
}

void MainView::takeFocus() { list_->takeFocus(); }

void MainView::renderSplits() {
  // The App's float widths are cut to whole pixels. setSizes runs only when the first pane
  // differs, and the second pane gets the rest: an outer split 1000 wide with a sidebar of 220 and
  // a 1-pixel handle gives 779. The result is never below 1.
  const int sidebar = static_cast<int>(app_.sidebarWidth);
  const int listWidth = static_cast<int>(app_.listWidth);
  if (outer_->sizes().value(0) != sidebar) {
    outer_->setSizes({sidebar, std::max(1, outer_->width() - sidebar - outer_->handleWidth())});
  }
  if (inner_->sizes().value(0) != listWidth) {
    inner_->setSizes({listWidth, std::max(1, inner_->width() - listWidth - inner_->handleWidth())});
  }
}

}  // namespace ui
