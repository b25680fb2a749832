// The body view that loads nothing by itself, and the one check every followed link goes through.
#include "ui/rich_body_view.h"

#include <QBuffer>
#include <QContextMenuEvent>
#include <QImageReader>
#include <QMenu>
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
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

const QImage& placeholderImage() {
  static const QImage pixel = [] {
    QImage image(1, 1, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
  }();
  return pixel;
}

void styleHeadings(QTextDocument& document, double bodyPixels) {
  // One edit block: the document is laid out once at its end, not after every change.
  QTextCursor cursor(&document);
  cursor.beginEditBlock();
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const int level = block.blockFormat().headingLevel();
    if (level < 1 || level > 6) continue;
    const ReadingStyle::Heading& h = uiStyle().reading.headings[level - 1];
    const double size = bodyPixels * h.size;
    cursor.setPosition(block.position());
    QTextBlockFormat spacing = block.blockFormat();
    spacing.setTopMargin(size * h.above);
    spacing.setBottomMargin(size * h.below);
    cursor.setBlockFormat(spacing);
    // Fragment by fragment, so links and other inline formats inside a heading stay.
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      QTextCharFormat format = fragment.charFormat();
      format.clearProperty(QTextFormat::FontSizeAdjustment);
      format.clearProperty(QTextFormat::FontPixelSize);
      format.setFontPointSize(fontAt(size).pointSizeF());
      format.setFontWeight(h.weight);
      cursor.setPosition(fragment.position());
      cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
      cursor.setCharFormat(format);
    }
  }
  cursor.endEditBlock();
}

RichBodyView::RichBodyView(QWidget* parent) : QTextBrowser(parent) {
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setSearchPaths({});
  document()->setBaseUrl(QUrl());
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setTextInteractionFlags(Qt::TextBrowserInteraction);
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { follow(url.toString()); });
}

void RichBodyView::follow(const QString& link) {
  if (open_ && safeToOpen(link.toStdString())) open_(link);
}

// Every request is answered here and with a value Qt takes as loaded: an empty answer would make Qt read
// local paths and file: names from disk by itself.
QVariant RichBodyView::loadResource(int /*type*/, const QUrl& name) {
  ++requests_;
  if (name.scheme().compare(QStringLiteral("data"), Qt::CaseInsensitive) == 0) {
    const QImage image = dataImage(name);
    if (!image.isNull()) return image;
  } else {
    foreign_ << name.toString();
  }
  return placeholderImage();
}

QImage RichBodyView::dataImage(const QUrl& name) const {
  // "data:image/png;base64,...": only base64 images; the encoded length bounds the decoded one.
  const QString path = name.toString(QUrl::FullyEncoded);
  const qsizetype comma = path.indexOf(QLatin1Char(','));
  if (comma < 0) return {};
  const QString header = path.mid(5, comma - 5).toLower();
  if (!header.startsWith(QStringLiteral("image/")) || !header.endsWith(QStringLiteral(";base64"))) return {};
  const qsizetype encoded = path.size() - comma - 1;
  if (encoded / 4 * 3 > imageLimit_) return {};
  QByteArray bytes = QByteArray::fromBase64(QByteArray::fromPercentEncoding(path.mid(comma + 1).toLatin1()));
  if (bytes.isEmpty() || bytes.size() > imageLimit_) return {};
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QSize size = reader.size();
  if (!size.isValid() || static_cast<qint64>(size.width()) * size.height() > kMaxImagePixels) return {};
  return reader.read();
}

void RichBodyView::contextMenuEvent(QContextMenuEvent* event) {
  std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
  const QString link = anchorAt(event->pos());
  if (!link.isEmpty()) {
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
  menu->exec(event->globalPos());
}

}  // namespace ui
