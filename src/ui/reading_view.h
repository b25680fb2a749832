// The reading pane: the header of the shown message with its actions, the body (plain with live links or
// the sanitised rich form), the remote-image banner, the loading and failure states and the attachments.
#pragma once

#include <QWidget>
#include <optional>

#include "app/app.h"
#include "ui/theme.h"

class QLabel;

namespace ui {

class AttachmentStrip;
class Avatar;
class IconButton;
class PopoverMenu;
class PrimaryButton;
class QuickReplyBox;
class RichBodyView;
class Spinner;
class TextButton;

// The rich body's style sheet: link colour, paragraph spacing and line height (headings: styleHeadings).
[[nodiscard]] QString bodyStyleSheet(const Theme& theme);

// The header date in the machine's local zone ("2024年3月5日 09:07"); empty for the zero time.
[[nodiscard]] QString readingDate(const base::Time& t);

// The plain body as a document: paragraphs split at blank lines, every character escaped, links from
// the link pattern as anchors; the empty-body sentence when nothing is left.
[[nodiscard]] QString plainBodyHTML(const std::string& body, const Theme& theme);

class ReadingView final : public QWidget {
  Q_OBJECT
 public:
  ReadingView(app::App& app, QWidget* parent);
  void render(const Theme& theme);

  [[nodiscard]] QWidget* emptyState() const { return empty_; }
  [[nodiscard]] QWidget* messagePane() const { return pane_; }
  [[nodiscard]] QLabel* subject() const { return subject_; }
  [[nodiscard]] TextButton* threadButton() const { return thread_; }
  [[nodiscard]] PopoverMenu* threadMenu() const { return threadMenu_; }
  [[nodiscard]] QLabel* senderName() const { return senderName_; }
  [[nodiscard]] QLabel* senderEmail() const { return senderEmail_; }
  [[nodiscard]] QLabel* recipients() const { return recipients_; }
  [[nodiscard]] QLabel* date() const { return date_; }
  [[nodiscard]] QWidget* actionRow() const { return actions_; }
  [[nodiscard]] PopoverMenu* moveMenu() const { return moveMenu_; }
  [[nodiscard]] PrimaryButton* continueButton() const { return continue_; }
  [[nodiscard]] TextButton* deleteDraftButton() const { return deleteDraft_; }
  [[nodiscard]] TextButton* formatToggle() const { return toggle_; }
  [[nodiscard]] QWidget* imageBanner() const { return banner_; }
  [[nodiscard]] QLabel* imageBannerText() const { return bannerText_; }
  [[nodiscard]] TextButton* imageBannerButton() const { return bannerButton_; }
  [[nodiscard]] RichBodyView* body() const { return body_; }
  [[nodiscard]] QWidget* bodyState() const { return state_; }
  [[nodiscard]] QLabel* bodyStateText() const { return stateText_; }
  [[nodiscard]] TextButton* retryButton() const { return retry_; }
  [[nodiscard]] AttachmentStrip* attachments() const { return strip_; }
  [[nodiscard]] QuickReplyBox* quickReply() const { return quickReply_; }
  // Whether the body view shows the sanitised HTML (else the plain body).
  [[nodiscard]] bool showsRich() const { return onScreen_ && onScreen_->rich; }
  // Whether the body is still being read into its document on a worker.
  [[nodiscard]] bool buildingBody() const { return building_.has_value(); }

 private:
  QWidget* buildEmptyState();
  QWidget* buildHeader();
  QWidget* buildActions();
  QWidget* buildBanner();
  QWidget* buildState();
  void applyTheme(const Theme& theme);
  void renderHeader(const app::Message& m, const std::vector<app::Message>& members, const Theme& theme);
  void renderBody(const app::Message& m, const Theme& theme);
  void renderBanner(const app::Message& m);
  void showState(const QString& errorText, const Theme& theme);
  void renderThreadMenu(const app::Message& m, const std::vector<app::Message>& members);
  void renderMoveMenu(const app::Message& m);
  void openLink(const QString& link);

  app::App& app_;
  std::optional<app::Message> shown_;  // what the buttons act on
  QWidget* empty_ = nullptr;
  QWidget* pane_ = nullptr;
  QLabel* subject_ = nullptr;
  TextButton* thread_ = nullptr;
  PopoverMenu* threadMenu_ = nullptr;
  Avatar* avatar_ = nullptr;
  QLabel* senderName_ = nullptr;
  QLabel* senderEmail_ = nullptr;
  QLabel* recipients_ = nullptr;
  QLabel* date_ = nullptr;
  QWidget* actions_ = nullptr;
  QWidget* messageActions_ = nullptr;
  QWidget* draftActions_ = nullptr;
  IconButton* star_ = nullptr;
  IconButton* move_ = nullptr;
  PopoverMenu* moveMenu_ = nullptr;
  PrimaryButton* continue_ = nullptr;
  TextButton* deleteDraft_ = nullptr;
  TextButton* toggle_ = nullptr;
  QWidget* divider_ = nullptr;
  QWidget* banner_ = nullptr;
  Spinner* bannerSpinner_ = nullptr;
  QLabel* bannerText_ = nullptr;
  TextButton* bannerButton_ = nullptr;
  RichBodyView* body_ = nullptr;
  QWidget* state_ = nullptr;
  Spinner* stateSpinner_ = nullptr;
  QLabel* stateText_ = nullptr;
  TextButton* retry_ = nullptr;
  AttachmentStrip* strip_ = nullptr;
  QuickReplyBox* quickReply_ = nullptr;
  Theme theme_;
  std::optional<bool> styledDark_;
  // What the body view holds, so an unchanged redraw neither re-lays the document out nor loses the scroll.
  // A change of theme changes it too: the document's colours follow the theme.
  struct BodyStamp {
    app::MessageKey key;
    bool rich = false;
    std::uint64_t version = 0;
    std::size_t text = 0;
    bool dark = false;
    bool partial = false;  // the top of a large message, shown while the whole is made
    bool operator==(const BodyStamp&) const = default;
  };
  std::optional<BodyStamp> onScreen_;
  // Bodies longer than this are read into their document on a worker; the pane shows its loading state.
  static constexpr qsizetype kBuildHereChars = 128 * 1024;
  std::optional<BodyStamp> building_;  // what the worker is reading
};

}  // namespace ui
