// The body view that loads nothing by itself, and the one check every followed link goes through.
#include "ui/rich_body_view.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QCoreApplication>
#include <QContextMenuEvent>
#include <QImageReader>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "ui/kit_style.h"

namespace ui {

bool safeToOpen(std::string_view url) {
  for (const char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127 || c == '\\') return false;
  }
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme(url.substr(0, colon));
  // Converting each byte through unsigned char keeps std::tolower defined for bytes above 127.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

// Built once, on first use, and returned for every resource the gate refuses, so a refused image
// draws as one transparent pixel.
const QImage& placeholderImage() {
  static const QImage pixel = [] {
    QImage image(1, 1, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
  }();
  return pixel;
}

// Each heading's size is the body size times its level's factor, and its margins scale with that
// heading size. For example, a 16 px body with factor 1.5 gives a 24 px heading, and an
// above-factor of 0.5 gives a 12 px top margin. The size is kept in points because styleHeadings
// sets it with setFontPointSize.
BodyLook bodyLook(double bodyPixels, const QString& styleSheet) {
  BodyLook look;
  look.font = fontAt(bodyPixels);
  look.styleSheet = styleSheet;
  for (std::size_t level = 0; level < look.headings.size(); ++level) {
    const ReadingStyle::Heading& h = uiStyle().reading.headings[level];
    const double size = bodyPixels * h.size;
    look.headings[level] = {fontAt(size).pointSizeF(), size * h.above, size * h.below, h.weight};
  }
  return look;
}

void styleHeadings(QTextDocument& document, const BodyLook& look) {
  // One edit block: the document is laid out once at its end, not after every change.
  QTextCursor cursor(&document);
  cursor.beginEditBlock();
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const int level = block.blockFormat().headingLevel();
    // Level 0 marks a non-heading block, which is left as it is; heading level n uses entry n-1.
    if (level < 1 || level > 6) continue;
    const BodyLook::Heading& h = look.headings[static_cast<std::size_t>(level - 1)];
    cursor.setPosition(block.position());
    QTextBlockFormat spacing = block.blockFormat();
    spacing.setTopMargin(h.above);
    spacing.setBottomMargin(h.below);
    cursor.setBlockFormat(spacing);
    // Fragment by fragment, so links and other inline formats inside a heading stay.
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      QTextCharFormat format = fragment.charFormat();
      // A pixel size or size adjustment left on the fragment would override the point size set
      // next, so both are cleared first.
      format.clearProperty(QTextFormat::FontSizeAdjustment);
      format.clearProperty(QTextFormat::FontPixelSize);
      format.setFontPointSize(h.points);
      format.setFontWeight(h.weight);
      cursor.setPosition(fragment.position());
      cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
      cursor.setCharFormat(format);
    }
  }
  cursor.endEditBlock();
}

void ResourceGate::setImageLimit(qsizetype bytes) {
  // The lock is needed because load also runs on the builder worker while a document is filled
  // there.
  const std::scoped_lock lock(mu_);
  imageLimit_ = bytes;
}

int ResourceGate::requests() const {
  const std::scoped_lock lock(mu_);
  return requests_;
}

QStringList ResourceGate::foreign() const {
  const std::scoped_lock lock(mu_);
  return foreign_;
}

// Counts every request. Any scheme other than data is recorded in foreign_ and answered with the
// transparent pixel, so nothing is fetched. The limit is copied under the lock so decoding can
// happen outside it.
QVariant ResourceGate::load(const QUrl& name) {
  qsizetype limit = 0;
  {
    const std::scoped_lock lock(mu_);
    ++requests_;
    limit = imageLimit_;
    if (name.scheme().compare(QStringLiteral("data"), Qt::CaseInsensitive) != 0) {
      foreign_ << name.toString();
      return placeholderImage();
    }
  }
  const QImage image = dataImage(name, limit);
  return image.isNull() ? placeholderImage() : image;
}

QImage ResourceGate::dataImage(const QUrl& name, qsizetype limit) {
  // "data:image/png;base64,...": only base64 images; the encoded length bounds the decoded one.
  const QString path = name.toString(QUrl::FullyEncoded);
  const qsizetype comma = path.indexOf(QLatin1Char(','));
  if (comma < 0) return {};
  // Offset 5 skips the "data:" prefix, leaving the media type and encoding up to the comma.
  const QString header = path.mid(5, comma - 5).toLower();
  if (!header.startsWith(QStringLiteral("image/")) || !header.endsWith(QStringLiteral(";base64"))) return {};
  const qsizetype encoded = path.size() - comma - 1;
  // The encoded length is checked before decoding, so an oversized string is never decoded: 4000
  // characters estimate to 3000 bytes. The decoded size is checked again below.
  if (encoded / 4 * 3 > limit) return {};
  QByteArray bytes = QByteArray::fromBase64(QByteArray::fromPercentEncoding(path.mid(comma + 1).toLatin1()));
  if (bytes.isEmpty() || bytes.size() > limit) return {};
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QSize size = reader.size();
  // The dimensions come from the image header before decoding, and their product is taken in 64
  // bits so that large sides cannot overflow the comparison.
  if (!size.isValid() || static_cast<qint64>(size.width()) * size.height() > kMaxImagePixels) return {};
  return reader.read();
}

BodyDocument::BodyDocument(std::shared_ptr<ResourceGate> gate, QObject* parent)
    : QTextDocument(parent), gate_(std::move(gate)) {
  // Undo is off, so neither setHtml nor the heading edits keep any history.
  setUndoRedoEnabled(false);
}

QVariant BodyDocument::loadResource(int /*type*/, const QUrl& name) { return gate_->load(name); }

std::unique_ptr<BodyDocument> fillBodyDocument(std::shared_ptr<ResourceGate> gate, const BodyLook& look,
                                               const QString& html, bool rich) {
  auto document = std::make_unique<BodyDocument>(std::move(gate));
  // The font and style sheet are set before setHtml, because the HTML is parsed against them.
  // Headings are restyled only for rich bodies.
  document->setDefaultFont(look.font);
  document->setDefaultStyleSheet(look.styleSheet);
  document->setHtml(html);
  if (rich) styleHeadings(*document, look);
  return document;
}

RichBodyView::RichBodyView(QWidget* parent) : QTextBrowser(parent) {
  // With opening off, a click only emits anchorClicked, which goes to follow. The empty search
  // paths and base URL give relative resource names nothing to resolve against.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setSearchPaths({});
  document()->setBaseUrl(QUrl());
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setTextInteractionFlags(Qt::TextBrowserInteraction);
  builder_.setMaxThreadCount(1);
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { follow(url.toString()); });
}

RichBodyView::~RichBodyView() {
  // Dropping the queued builds and then waiting for the running one ensures no worker still uses
  // this view after it is gone.
  builder_.clear();
  builder_.waitForDone();
}

void RichBodyView::setLook(BodyLook look) {
  look_ = std::move(look);
  document()->setDefaultFont(look_.font);
  document()->setDefaultStyleSheet(look_.styleSheet);
}

void RichBodyView::showBody(const QString& html, bool rich) {
  cancelBuild();
  showDocument(fillBodyDocument(gate_, look_, html, rich));
}

void RichBodyView::buildBody(const QString& html, bool rich, std::function<void(std::unique_ptr<BodyDocument>)> ready) {
  // Each call takes a new ticket, and a result is delivered only while its ticket is still the
  // latest. The gate and look are captured by value, so a later setLook cannot change a build that
  // is already running.
  const std::uint64_t ticket = ++ticket_;
  builder_.clear();
  builder_.start([this, gate = gate_, look = look_, html, rich, ticket, ready = std::move(ready), home = thread()] {
    struct Built {
      std::unique_ptr<BodyDocument> document;
    };
    // The document was created on the worker, so it is moved to the view's thread before being
    // handed over. The shared_ptr wrapper lets the copyable callback carry the unique_ptr.
    auto built = std::make_shared<Built>(Built{fillBodyDocument(gate, look, html, rich)});
    built->document->moveToThread(home);
    // Queued to this view, so dropped with it should it go first (its destructor waits for this build).
    QMetaObject::invokeMethod(
        this,
        [this, ticket, ready, built] {
          if (ticket == ticket_) ready(std::move(built->document));
        },
        Qt::QueuedConnection);
  });
}

void RichBodyView::showDocument(std::unique_ptr<BodyDocument> document) {
  // The view's first document belongs to its text control, which deletes it on the change; the others are ours.
  QTextDocument* old = this->document();
  // A parent equal to this view marks a document installed here earlier, which this view must
  // delete itself.
  const bool ours = old->parent() == this;
  document->setParent(this);
  setDocument(document.release());
  if (ours) delete old;
}

void RichBodyView::scrollToY(int y) {
  // A hit test lays the document out down to the point it asks about; the scroll range follows its size.
  (void)document()->documentLayout()->hitTest(QPointF(0, y + viewport()->height()), Qt::FuzzyHit);
  // Delivering the posted events applies the new document size, so the scroll range covers y
  // before setValue; otherwise the value would be clamped to the old range.
  QCoreApplication::sendPostedEvents(this);
  verticalScrollBar()->setValue(y);
}

void RichBodyView::follow(const QString& link) {
  // Clicks and the context menu both come through here, so every link is checked by safeToOpen.
  // Nothing opens while no open handler is set.
  if (open_ && safeToOpen(link.toStdString())) open_(link);
}

QVariant RichBodyView::loadResource(int /*type*/, const QUrl& name) { return gate_->load(name); }

void RichBodyView::contextMenuEvent(QContextMenuEvent* event) {
  std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
  const QString link = anchorAt(event->pos());
  if (!link.isEmpty()) {
    // New actions go before the first standard action, followed by a separator. If the menu is
    // empty, first is null and insertAction appends them.
    QAction* first = menu->actions().value(0);
    QAction* copy = new QAction(QStringLiteral("复制链接"), menu.get());
    connect(copy, &QAction::triggered, this, [this, link] {
      if (copy_) copy_(link);
    });
    QAction* open = new QAction(QStringLiteral("在浏览器中打开"), menu.get());
    connect(open, &QAction::triggered, this, [this, link] { follow(link); });
    menu->insertAction(first, copy);
    menu->insertAction(first, open);
    menu->insertSeparator(first);
  }
  // The menu owns the added actions, and the unique_ptr deletes all of them once exec returns.
  menu->exec(event->globalPos());
}

}  // namespace ui
