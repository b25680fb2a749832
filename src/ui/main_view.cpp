// Main window: a split of the sidebar and a column of caption strip, message list and reading pane.
#include "ui/main_view.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

#include "ui/icons.h"
#include "ui/list_models.h"
#include "ui/window_controls.h"

namespace ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

QPixmap roundedLogo(int size, int radius) {
  const QPixmap& logo = logoBitmap();
  if (logo.isNull()) return {};
  QPixmap out(size * 2, size * 2);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(0, 0, size * 2, size * 2, radius * 2, radius * 2);
  p.setClipPath(clip);
  p.drawPixmap(out.rect(), logo);
  p.end();
  out.setDevicePixelRatio(2.0);
  return out;
}

}  // namespace

MainView::MainView(app::App& app, QWidget* parent) : QWidget(parent), app_(app) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  outer_ = new QSplitter(Qt::Horizontal, this);
  outer_->setChildrenCollapsible(false);
  outer_->setHandleWidth(1);
  layout->addWidget(outer_);
  outer_->addWidget(buildSidebar());

  auto* column = new QWidget(outer_);
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(0);
  caption_ = new CaptionStrip(column);
  columnLayout->addWidget(caption_);
  inner_ = new QSplitter(Qt::Horizontal, column);
  inner_->setChildrenCollapsible(false);
  inner_->setHandleWidth(1);
  columnLayout->addWidget(inner_, 1);

  messageList_ = new QListView(inner_);
  messageModel_ = new MessageModel(messageList_);
  messageDelegate_ = new MessageDelegate(*messageModel_, messageList_);
  messageList_->setModel(messageModel_);
  messageList_->setItemDelegate(messageDelegate_);
  messageList_->setUniformItemSizes(true);
  messageList_->setMouseTracking(true);
  messageList_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  messageList_->setAccessibleName(QStringLiteral("邮件列表"));
  connect(messageList_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            if (rendering_ || !current.isValid()) return;
            // A plain pick makes the row the cursor and the only member of the multi-selection.
            app_.selectRow(current.row());
            app_.selectedIDs.clear();
            if (app_.cursor) app_.selectedIDs.insert(*app_.cursor);
            app_.invalidate();
          });
  inner_->addWidget(messageList_);
  inner_->addWidget(buildReadingPane());
  outer_->addWidget(column);
  outer_->setStretchFactor(1, 1);
  inner_->setStretchFactor(1, 1);

  connect(outer_, &QSplitter::splitterMoved, this, [this] {
    if (!rendering_) app_.sidebarWidth = static_cast<float>(outer_->sizes().value(0));
  });
  connect(inner_, &QSplitter::splitterMoved, this, [this] {
    if (!rendering_) app_.listWidth = static_cast<float>(inner_->sizes().value(0));
  });
}

QWidget* MainView::buildSidebar() {
  sidebar_ = new QFrame(this);
  sidebar_->setObjectName(QStringLiteral("sidebar"));
  sidebar_->setMinimumWidth(180);
  auto* column = new QVBoxLayout(sidebar_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* searchRow = new QHBoxLayout();
  searchRow->setContentsMargins(12, 12, 12, 8);
  searchRow->setSpacing(8);
  logo_ = new QLabel(sidebar_);
  logo_->setFixedSize(26, 26);
  search_ = new QLineEdit(sidebar_);
  search_->setPlaceholderText(QStringLiteral("搜索邮件"));
  search_->setAccessibleName(QStringLiteral("搜索邮件"));
  connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
    app_.setSearch(text.toStdString());
    app_.invalidate();
  });
  searchRow->addWidget(logo_);
  searchRow->addWidget(search_, 1);
  column->addLayout(searchRow);

  auto* section = new QLabel(QStringLiteral("邮箱"), sidebar_);
  section->setObjectName(QStringLiteral("sectionTitle"));
  section->setContentsMargins(20, 10, 12, 4);
  column->addWidget(section);

  folderList_ = new QListView(sidebar_);
  folderModel_ = new FolderModel(folderList_);
  folderDelegate_ = new FolderDelegate(*folderModel_, folderList_);
  folderList_->setModel(folderModel_);
  folderList_->setItemDelegate(folderDelegate_);
  folderList_->setMouseTracking(true);
  folderList_->setAccessibleName(QStringLiteral("邮箱"));
  connect(folderList_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            if (rendering_ || !current.isValid()) return;
            app_.folder = folderModel_->folderAt(current.row()).ID;
            app_.invalidate();
          });
  column->addWidget(folderList_, 1);

  auto* statusRow = new QHBoxLayout();
  statusRow->setContentsMargins(12, 12, 12, 12);
  statusRow->setSpacing(8);
  statusDot_ = new QLabel(sidebar_);
  statusDot_->setFixedSize(7, 7);
  statusText_ = new QLabel(sidebar_);
  statusRow->addWidget(statusDot_);
  statusRow->addWidget(statusText_, 1);
  column->addLayout(statusRow);
  return sidebar_;
}

QWidget* MainView::buildReadingPane() {
  reading_ = new QFrame(this);
  reading_->setObjectName(QStringLiteral("reading"));
  auto* column = new QVBoxLayout(reading_);
  column->setContentsMargins(28, 18, 28, 18);
  column->setSpacing(8);
  subject_ = new QLabel(reading_);
  subject_->setWordWrap(true);
  subject_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  sender_ = new QLabel(reading_);
  sender_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  body_ = new QLabel(reading_);
  body_->setWordWrap(true);
  body_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  body_->setTextFormat(Qt::PlainText);
  body_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  bodyScroll_ = new QScrollArea(reading_);
  bodyScroll_->setWidget(body_);
  bodyScroll_->setWidgetResizable(true);
  bodyScroll_->setFrameShape(QFrame::NoFrame);
  column->addWidget(subject_);
  column->addWidget(sender_);
  column->addSpacing(8);
  column->addWidget(bodyScroll_, 1);
  return reading_;
}

// Style sheets make Qt re-polish the whole subtree, so they are set only when the theme changes.
void MainView::applyTheme(const Theme& theme) {
  if (styledDark_ == theme.dark) return;
  styledDark_ = theme.dark;
  folderDelegate_->setTheme(theme);
  messageDelegate_->setTheme(theme);
  sidebar_->setStyleSheet(QStringLiteral("#sidebar { background: %1; border-right: 1px solid %2; }"
                                         "#sectionTitle { font-size: 11px; color: %3; }"
                                         "QLineEdit { background: %4; border: 1px solid %2; border-radius: 6px;"
                                         " padding: 4px 8px; font-size: 13px; }")
                              .arg(theme.dark ? QStringLiteral("#1a1b1e") : cssColor(theme.SurfaceHover),
                                   cssColor(theme.Border), cssColor(theme.TextMuted), cssColor(theme.Surface)));
  reading_->setStyleSheet(QStringLiteral("#reading { background: %1; border-left: 1px solid %2; }")
                              .arg(cssColor(theme.Surface), cssColor(theme.Border)));
  messageList_->setStyleSheet(QStringLiteral("QListView { background: %1; }").arg(cssColor(theme.Background)));
  subject_->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 600; color: %1;").arg(cssColor(theme.Text)));
  sender_->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;").arg(cssColor(theme.TextMuted)));
  body_->setStyleSheet(QStringLiteral("font-size: 14px; color: %1; background: %2;")
                           .arg(cssColor(theme.Text), cssColor(theme.Surface)));
  bodyScroll_->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(theme.Surface)));
  statusText_->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(cssColor(theme.TextMuted)));
}

void MainView::render(const Theme& theme) {
  rendering_ = true;
  applyTheme(theme);
  if (logo_->pixmap().isNull()) logo_->setPixmap(roundedLogo(26, 7));

  if (search_->text().toStdString() != app_.search) search_->setText(qs(app_.search));
  if (app_.focusSearch) {
    search_->setFocus();
    app_.focusSearch = false;
  }

  folderModel_->setFolders(app_.folders);
  for (int row = 0; row < folderModel_->rowCount(); ++row) {
    if (folderModel_->folderAt(row).ID == app_.folder) {
      folderList_->setCurrentIndex(folderModel_->index(row));
      break;
    }
  }

  const QColor dot = app_.syncing ? theme.Warning
                     : (app_.status.starts_with("已") || app_.status.starts_with("刚刚")) ? theme.Success
                                                                                          : theme.TextMuted;
  statusDot_->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(cssColor(dot)));
  statusText_->setText(app_.syncing ? QStringLiteral("正在同步…") : qs(app_.status));

  caption_->render(chromeFor(app_, app_.win), theme);

  app_.ensureSearch();
  app_.followCursor();
  messageModel_->setMessages(app_.displayedMessages(), app_.shell().now());
  if (app_.selected >= 0 && app_.selected < messageModel_->rowCount()) {
    messageList_->setCurrentIndex(messageModel_->index(app_.selected));
  }
  renderReading();

  const QList<int> outerSizes = outer_->sizes();
  if (outerSizes.value(0) != static_cast<int>(app_.sidebarWidth)) {
    outer_->setSizes({static_cast<int>(app_.sidebarWidth), std::max(1, width() - static_cast<int>(app_.sidebarWidth))});
  }
  const QList<int> innerSizes = inner_->sizes();
  if (innerSizes.value(0) != static_cast<int>(app_.listWidth)) {
    inner_->setSizes({static_cast<int>(app_.listWidth), std::max(1, inner_->width() - static_cast<int>(app_.listWidth))});
  }
  rendering_ = false;
}

void MainView::renderReading() {
  const std::optional<app::Message> shown = app_.selectedMessage();
  subject_->setVisible(shown.has_value());
  sender_->setVisible(shown.has_value());
  bodyScroll_->setVisible(shown.has_value());
  if (!shown) return;
  const app::Message& m = *shown;
  subject_->setText(qs(m.Subject));
  const QString from = m.FromName.empty() ? QStringLiteral("草稿")
                                          : QStringLiteral("%1 <%2>").arg(qs(m.FromName), qs(m.FromEmail));
  sender_->setText(from);
  body_->setText(qs(m.Body));
}

}  // namespace ui
