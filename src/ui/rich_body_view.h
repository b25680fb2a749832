// The read-only text view of a message body. It loads nothing by itself: images come only from data: URLs
// inside the document, every other resource is a transparent pixel, and links open only through the one
// safe-to-open check.
#pragma once

#include <QTextBrowser>
#include <functional>
#include <string_view>

class QTextDocument;

namespace ui {

// Whether a link from mail may be handed to the system: no control character and no backslash, a scheme
// before the first ":", and that scheme http, https or mailto in any case.
[[nodiscard]] bool safeToOpen(std::string_view url);

// The 1×1 transparent image that answers every resource request the view does not serve itself.
[[nodiscard]] const QImage& placeholderImage();

// Gives the headings of a body document their sizes (relative to bodyPixels), weights and spacing. The
// toolkit's HTML reader sizes headings by a relative step that overrides any size a style sheet gives them,
// so this is done on the document after reading.
void styleHeadings(QTextDocument& document, double bodyPixels);

class RichBodyView final : public QTextBrowser {
  Q_OBJECT
 public:
  // Decoded data: images larger than this (or larger than kMaxImagePixels) become the placeholder.
  static constexpr qsizetype kDefaultImageBytes = 16 * 1024 * 1024;
  static constexpr qint64 kMaxImagePixels = 40LL * 1000 * 1000;

  explicit RichBodyView(QWidget* parent);
  void setImageLimit(qsizetype bytes) { imageLimit_ = bytes; }
  // Runs for a link the user followed that passed safeToOpen; other links do nothing.
  void setOpener(std::function<void(const QString&)> open) { open_ = std::move(open); }
  // Runs for "复制链接" with the link.
  void setCopier(std::function<void(const QString&)> copy) { copy_ = std::move(copy); }
  // Follows link as a click would: opened only when it passes the check.
  void follow(const QString& link);
  // How many resource requests the document made, whatever they asked for (kept for tests of the wall).
  [[nodiscard]] int resourceRequests() const { return requests_; }
  // The names of requests that were not data: URLs, which the sanitised HTML should never make.
  [[nodiscard]] const QStringList& foreignRequests() const { return foreign_; }

  QVariant loadResource(int type, const QUrl& name) override;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  [[nodiscard]] QImage dataImage(const QUrl& name) const;

  qsizetype imageLimit_ = kDefaultImageBytes;
  std::function<void(const QString&)> open_;
  std::function<void(const QString&)> copy_;
  int requests_ = 0;
  QStringList foreign_;
};

}  // namespace ui
