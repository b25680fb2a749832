// The attachments strip under a message body: a tile per listed file with open and save, or the line that
// downloads the attachment list.
#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <vector>

#include "app/app.h"
#include "ui/kit_style.h"
#include "ui/theme.h"

class QLabel;

namespace ui {

class ElidedLabel;
class FlowLayout;
class IconButton;
class Spinner;
class TextButton;

// Pieces the strip shares with the reading pane: a selectable label that never reads its text as markup
// (wrapping when asked), its font size, colour and weight (set only when they change: a style sheet
// re-polishes), and an icon that only decorates (no focus, no clicks).
[[nodiscard]] QLabel* plainLabel(QWidget* parent, bool wrap = false);
void labelStyle(QLabel* label, double size, const QColor& color, bool bold = false);
[[nodiscard]] IconButton* decorIcon(const QString& icon, const IconButtonStyle& style, QWidget* parent);

// The attachments the strip lists: every attachment except inline images that the HTML shows through a
// "cid:" reference to their Content-ID. Inline PDFs and images the body does not reference stay listed.
[[nodiscard]] std::vector<app::Attachment> listedAttachments(const app::Message& m);

// A file name as the strip shows it: direction controls (which could make "exe.pdf" read as "fdp.exe")
// are written out as <U+XXXX>.
[[nodiscard]] QString visibleFileName(const std::string& name);

// "eye" for image types (in any case), "file-text" for everything else.
[[nodiscard]] QString attachmentIcon(const app::Attachment& a);

// One file: icon, name, size, open and save.
class AttachmentTile final : public QWidget {
  Q_OBJECT
 public:
  AttachmentTile(const app::Attachment& a, QWidget* parent);
  void setTheme(const Theme& theme);
  [[nodiscard]] ElidedLabel* nameLabel() const { return name_; }
  [[nodiscard]] IconButton* openButton() const { return open_; }
  [[nodiscard]] IconButton* saveButton() const { return save_; }
  [[nodiscard]] QString iconName() const { return icon_; }
  // The background as painted now: moving to SurfacePressed under the pointer and back to SurfaceHover.
  [[nodiscard]] QColor backgroundColor() const;
  [[nodiscard]] bool fading() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void fadeTo(const QColor& target);

  QString icon_;
  ElidedLabel* name_ = nullptr;
  ElidedLabel* size_ = nullptr;
  IconButton* open_ = nullptr;
  IconButton* save_ = nullptr;
  Theme theme_;
  bool hovered_ = false;
  QColor from_;
  QColor to_;
  QElapsedTimer since_;
  class QTimer* fade_ = nullptr;
};

class AttachmentStrip final : public QWidget {
  Q_OBJECT
 public:
  enum class Form { None, Tiles, Download };
  AttachmentStrip(app::App& app, QWidget* parent);
  // Shows the strip of m (nothing for a message without listed files).
  void render(const app::Message& m, const Theme& theme);

  [[nodiscard]] Form form() const { return form_; }
  [[nodiscard]] QLabel* title() const { return title_; }
  [[nodiscard]] const std::vector<AttachmentTile*>& tiles() const { return tiles_; }
  [[nodiscard]] QLabel* lineText() const { return lineText_; }
  [[nodiscard]] TextButton* lineButton() const { return lineButton_; }
  [[nodiscard]] Spinner* lineSpinner() const { return lineSpinner_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void renderTiles(const app::Message& m, const std::vector<app::Attachment>& listed, const Theme& theme);
  void renderLine(const app::Message& m, const Theme& theme);

  app::App& app_;
  Form form_ = Form::None;
  Theme theme_;
  QWidget* tilesBox_ = nullptr;
  QLabel* title_ = nullptr;
  QWidget* tileArea_ = nullptr;
  FlowLayout* flow_ = nullptr;
  std::vector<AttachmentTile*> tiles_;
  std::vector<std::string> tileStamp_;  // key and names the tiles were made for
  QWidget* line_ = nullptr;
  Spinner* lineSpinner_ = nullptr;
  QLabel* lineText_ = nullptr;
  TextButton* lineButton_ = nullptr;
  std::optional<app::Message> shown_;  // what the buttons act on
};

}  // namespace ui
