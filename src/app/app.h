// The one state record of the client and its operations. Owned by the main loop: only steps running
// there read or write it, so it has no lock; workers report back through `update`.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/model.h"
#include "app/setup_state.h"
#include "app/shell.h"

namespace store {
class Store;
}

namespace app {

struct ComposeState;
struct UndoAction;
struct SendUndo;
struct UpdateInfo;
struct LoginSecret;
class TokenCache;

// Caption state captured when the main window is created, used where a view has no window handle.
struct WindowChrome {
  bool maximized = false;
  std::function<void()> minimize;
  std::function<void()> toggleMaximize;
  std::function<void()> close;
};

// The chrome of a live window: its current maximised state and actions that act on it while it exists.
[[nodiscard]] WindowChrome chromeOf(const std::shared_ptr<Window>& window);

// Scroll state of the message list; scrollTo is a one-shot request for a row.
struct ListViewState {
  double scrollOffset = 0;
  int scrollTo = -1;
};

class App final {
 public:
  // Prefer newApp, which fills the defaults (and the demo state when asked).
  explicit App(Shell& shell) : shell_(shell) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  [[nodiscard]] Shell& shell() const { return shell_; }

  // Queues step for the main loop, which runs it and then redraws the main window. Always posts, from any
  // thread and before the window exists alike: a step never runs on the caller's thread.
  void update(Step step);
  // Marks the main window for redraw, when it exists.
  void invalidate();

  // The ready handler: theme, main window, chrome, first show. Runs on the main loop.
  void onReady();
  // Passes the theme source for themeMode to the toolkit.
  void applyTheme();
  // Brings the main window forward when another instance was started.
  void onSecondInstance();

  // The account whose ID is activeAccount, else the first; nullptr when there is none.
  [[nodiscard]] const Account* activeAccountRecord() const;

  // --- window
  std::shared_ptr<Window> win;
  // --- accounts
  std::vector<Account> accounts;
  std::string activeAccount;
  // --- folders
  std::vector<Folder> folders;
  std::string folder;
  // --- list
  std::vector<Message> messages;
  int selected = -1;
  std::set<std::string> selectedIDs;
  ListViewState list;
  // --- search
  std::string search;
  int filter = 0;  // 0 all, 1 unread, 2 starred, 3 with attachments
  std::string lastSearch;
  int lastFilter = 0;
  bool focusSearch = false;
  // --- conversations
  bool threadView = false;
  std::string threadFocusID;
  std::string threadAnchorID;
  // --- layout
  float sidebarWidth = 0;
  float listWidth = 0;
  // --- window
  WindowChrome chrome;
  // --- screens
  std::shared_ptr<SetupState> setup;
  // --- compose
  std::shared_ptr<ComposeState> compose;
  std::shared_ptr<Window> composeWin;
  // --- screens
  bool accountMenu = false;
  // --- appearance
  int themeMode = 0;  // 0 follow the system, 1 light, 2 dark
  // --- status
  bool syncing = false;
  std::string status;
  std::string err;
  // --- accounts
  std::map<std::string, std::string> secrets;
  // Shared with workers, which refresh tokens through it; it locks itself.
  std::shared_ptr<TokenCache> oauthTokens;
  // --- bodies (keyed by loading key)
  std::map<std::string, bool> loadingBody;
  std::map<std::string, bool> loadingAttachments;
  std::map<std::string, std::string> bodyErr;
  // --- read state
  std::string readCursor;
  bool readDone = false;
  // --- reading (keyed by message ID)
  bool richBody = false;
  std::map<std::string, bool> remoteImages;
  std::map<std::string, std::string> remoteHTML;
  std::map<std::string, bool> loadingRemote;
  std::map<std::string, bool> remoteFailed;
  bool autoLoadImages = false;
  // --- quick reply
  std::string quickReply;
  std::string quickReplyFor;
  bool quickReplyBusy = false;
  std::string quickReplyErr;
  // --- cache
  std::shared_ptr<store::Store> store;
  std::string cacheDir;
  std::string cacheErr;
  // --- search
  std::vector<Message> searchHits;
  std::string searchScope;
  bool searching = false;
  // --- undo
  std::shared_ptr<UndoAction> undo;
  bool showUndo = false;
  std::shared_ptr<SendUndo> sendUndo;
  bool showSendUndo = false;
  // --- outbox
  int outboxCount = 0;
  bool retryingOutbox = false;
  // --- sync
  bool autoSyncOn = false;
  // --- updates
  std::string updateStatus;
  bool updateChecking = false;
  std::shared_ptr<UpdateInfo> pendingUpdate;
  bool installingUpdate = false;
  // A copy of what a worker needs to log in as account (secretForAccount then gives the secret there).
  [[nodiscard]] LoginSecret loginSecretFor(const Account* account) const;

 private:
  Shell& shell_;
};

// Builds the record with its defaults; demo is true when OSTRA_DEMO is set to a non-empty value.
[[nodiscard]] std::unique_ptr<App> newApp(Shell& shell, bool demo);
// Whether the environment asks for demo mode.
[[nodiscard]] bool demoRequested();

// The theme source for a theme mode: 1 "light", 2 "dark", anything else "system".
[[nodiscard]] std::string themeSourceFor(int themeMode);

// The main window's options at creation.
[[nodiscard]] WindowOptions mainWindowOptions();

}  // namespace app
