// The read-only text view of a message body. It loads nothing by itself: images come only from data: URLs
// inside the document, every other resource is a transparent pixel, and links open only through the one
// safe-to-open check. Large bodies are read into their document on a worker thread.
#pragma once

#include <QFont>
#include <QTextBrowser>
#include <QTextDocument>
#include <QThreadPool>
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace ui {

// Whether a link from mail may be handed to the system: no control character and no backslash, a scheme
// before the first ":", and that scheme http, https or mailto in any case.
[[nodiscard]] bool safeToOpen(std::string_view url);

// The 1×1 transparent image that answers every resource request the view does not serve itself.
[[nodiscard]] const QImage& placeholderImage();

// How body documents look: the theme's font and style sheet, and the headings' fonts and spacing. Plain
// values, so a document can be filled with them on any thread.
struct BodyLook {
  struct Heading {
    double points = 0;
    double above = 0;
    double below = 0;
    int weight = QFont::Bold;
  };
  QFont font;
  QString styleSheet;
  std::array<Heading, 6> headings{};
};

// The look of bodies drawn at bodyPixels with the theme's style sheet. Main thread only (it reads the screen).
[[nodiscard]] BodyLook bodyLook(double bodyPixels, const QString& styleSheet);

// Gives the headings of a body document their sizes, weights and spacing. The toolkit's HTML reader sizes
// headings by a relative step that overrides any size a style sheet gives them, so this is done on the
// document after reading.
void styleHeadings(QTextDocument& document, const BodyLook& look);

// The answer to every resource request of the body view and of each document it shows. Documents may be
// read on a worker thread, so it locks itself.
class ResourceGate {
 public:
  // Decoded data: images larger than this (or larger than kMaxImagePixels) become the placeholder.
  static constexpr qsizetype kDefaultImageBytes = 16 * 1024 * 1024;
  static constexpr qint64 kMaxImagePixels = 40LL * 1000 * 1000;

  void setImageLimit(qsizetype bytes);
  // A data: image decoded within the limits, or the placeholder, always a value Qt takes as loaded: an
  // empty answer would make Qt read local paths and file: names from disk by itself.
  [[nodiscard]] QVariant load(const QUrl& name);
  [[nodiscard]] int requests() const;
  [[nodiscard]] QStringList foreign() const;

 private:
  [[nodiscard]] static QImage dataImage(const QUrl& name, qsizetype limit);

  mutable std::mutex mu_;
  qsizetype imageLimit_ = kDefaultImageBytes;
  int requests_ = 0;
  QStringList foreign_;
};

// A body document: it asks the gate for every resource, wherever it is read, laid out or drawn.
class BodyDocument final : public QTextDocument {
  Q_OBJECT
 public:
  explicit BodyDocument(std::shared_ptr<ResourceGate> gate, QObject* parent = nullptr);

 protected:
  QVariant loadResource(int type, const QUrl& name) override;

 private:
  std::shared_ptr<ResourceGate> gate_;
};

// A new document holding html (rich: the sanitised HTML, whose headings get styled), in look. Touches no
// widget, so it runs on worker threads too; the document belongs to the calling thread.
[[nodiscard]] std::unique_ptr<BodyDocument> fillBodyDocument(std::shared_ptr<ResourceGate> gate, const BodyLook& look,
                                                             const QString& html, bool rich);

class RichBodyView final : public QTextBrowser {
  Q_OBJECT
 public:
  static constexpr qsizetype kDefaultImageBytes = ResourceGate::kDefaultImageBytes;
  static constexpr qint64 kMaxImagePixels = ResourceGate::kMaxImagePixels;

  explicit RichBodyView(QWidget* parent);
  ~RichBodyView() override;
  void setImageLimit(qsizetype bytes) { gate_->setImageLimit(bytes); }
  // The look of the documents shown from now on; the shown one takes its font and style sheet at once.
  void setLook(BodyLook look);
  // Shows html in a fresh document: no layout is kept from the previous body, and the toolkit lays the new
  // one out a screenful at a time.
  void showBody(const QString& html, bool rich);
  // Reads html into a document on a worker thread; `ready` runs here with it unless a later call or
  // cancelBuild came first. A build still queued is dropped; one already running ends unseen.
  void buildBody(const QString& html, bool rich, std::function<void(std::unique_ptr<BodyDocument>)> ready);
  void cancelBuild() { ++ticket_; }
  // Shows a document from buildBody.
  void showDocument(std::unique_ptr<BodyDocument> document);
  // Scrolls to y, laying the document out that far first (the toolkit lays it out a screenful at a time).
  void scrollToY(int y);
  // Runs for a link the user followed that passed safeToOpen; other links do nothing.
  void setOpener(std::function<void(const QString&)> open) { open_ = std::move(open); }
  // Runs for "复制链接" with the link.
  void setCopier(std::function<void(const QString&)> copy) { copy_ = std::move(copy); }
  // Follows link as a click would: opened only when it passes the check.
  void follow(const QString& link);
  // How many resource requests the documents made, whatever they asked for (kept for tests of the wall).
  [[nodiscard]] int resourceRequests() const { return gate_->requests(); }
  // The names of requests that were not data: URLs, which the sanitised HTML should never make.
  [[nodiscard]] QStringList foreignRequests() const { return gate_->foreign(); }

  QVariant loadResource(int type, const QUrl& name) override;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  std::shared_ptr<ResourceGate> gate_ = std::make_shared<ResourceGate>();
  BodyLook look_;
  std::function<void(const QString&)> open_;
  std::function<void(const QString&)> copy_;
  std::uint64_t ticket_ = 0;  // the newest build; older ones are not shown
  // One build at a time; the destructor waits for it, so a finished build never posts to a dead view.
  QThreadPool builder_;
};

}  // namespace ui
