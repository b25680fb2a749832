// The one state record of the client and its operations. Owned by the main loop: only steps running
// there read or write it, so it has no lock; workers report back through `update`.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/html_display.h"
#include "app/model.h"
#include "app/remote_images.h"
#include "app/setup_state.h"
#include "app/shell.h"
#include "mail/discovery/discovery.h"
#include "mail/imap/imap.h"

namespace store {
class Store;
}

namespace mail {
struct MessageSummary;
struct Message;
}

namespace app {

struct ComposeState;
struct UndoAction;
struct MoveReport;
struct SendUndo;
struct UpdateInfo;
struct LoginSecret;
class TokenCache;
class ConnectionPool;
class OrderedTasks;
enum class OutboxStep;

// Caption state captured when the main window is created, used where a view has no window handle.
struct WindowChrome {
  bool maximized = false;
  std::function<void()> minimize;
  std::function<void()> toggleMaximize;
  std::function<void()> close;
};

// The chrome of a live window: its current maximised state and actions that act on it while it exists.
[[nodiscard]] WindowChrome chromeOf(const std::shared_ptr<Window>& window);

// One outbox row as the outbox view lists it: the row's own fields and the subject from its payload.
struct OutboxEntry {
  std::string id;
  std::string accountID;
  std::string subject;  // empty when the payload does not decode
  std::string state;    // the store's state word: "queued", "sending", "sent", "failed", "paused"
  std::string failure;  // what the last failure was: "network", "server", "refused", "auth" or empty
  std::int64_t attempts = 0;
  std::string lastError;  // the last failure's text as the server or the connection gave it
  base::Time nextAttempt;
  bool operator==(const OutboxEntry&) const = default;
};

// Scroll state of the message list; scrollTo is a one-shot request for a row.
struct ListViewState {
  double scrollOffset = 0;
  int scrollTo = -1;
};

// Time limits and waits of the operations, in one place so that tests can shorten them.
struct TimeLimits {
  std::chrono::milliseconds searchSettle{160};       // quiet time after the last keystroke before a search
  std::chrono::milliseconds searchLimit{6000};       // one cache search
  std::chrono::milliseconds cachedListLimit{4000};   // the reads of one cached list
  std::chrono::milliseconds cachedFoldersLimit{3000};
  std::chrono::milliseconds saveFoldersLimit{5000};
  std::chrono::milliseconds saveSummariesLimit{10000};
  std::chrono::milliseconds syncLimit{40000};          // one sync or folder load: connect, list, fetch
  std::chrono::milliseconds autoSyncInterval{180000};
  std::chrono::milliseconds demoSyncDelay{900};
  std::chrono::milliseconds discoveryLimit{25000};
  std::chrono::milliseconds setupTestLimit{30000};     // the connection test of a new account
  std::chrono::milliseconds draftLimit{10000};         // the store calls of one draft save, read or removal
};

// Where the operations reach the network: the defaults are the real thing; tests point them at the local
// servers (their CA, resolver and a private discovery cache).
struct NetworkSettings {
  mail::ConnectOptions connect;
  mail::DiscoveryOptions discovery;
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
  std::set<MessageKey> selectedIDs;  // by message key, not ID: two copies may share an ID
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
  // --- read state
  std::optional<MessageKey> readCursor;  // the message whose showing in the reading pane began last
  bool readDone = false;
  // --- reading
  bool richBody = false;
  bool autoLoadImages = false;
  // --- display HTML
  DisplayHTMLCache displayCache;  // the reading pane's sanitised HTML, kept across redraws
  // --- quick reply
  std::string quickReply;
  std::string quickReplyFor;
  bool quickReplyBusy = false;
  MessageKey quickReplyBusyFor;  // the message whose quick reply is on its way while quickReplyBusy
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
  std::vector<OutboxEntry> outboxItems;  // the rows as the last count read them, in the store's order
  bool showOutbox = false;               // the outbox view stands in for the list and the reading pane
  // --- sync
  bool autoSyncOn = false;
  // --- updates
  std::string updateStatus;
  bool updateChecking = false;
  std::shared_ptr<UpdateInfo> pendingUpdate;
  bool installingUpdate = false;
  // A copy of what a worker needs to log in as account (secretForAccount then gives the secret there).
  [[nodiscard]] LoginSecret loginSecretFor(const Account* account) const;

  TimeLimits limits;
  NetworkSettings network;

  // --- accounts file and credentials (app_state.cpp)
  // "accounts.json" in the user data directory, or empty when there is none.
  [[nodiscard]] std::string statePath() const;
  // Reads the accounts file, then the accounts' passwords from the credential store on a worker;
  // secretsLoaded runs on the main loop once every password read has answered (at once without accounts).
  void loadState(Step secretsLoaded = {});
  // Rewrites the accounts file whole and atomically; the error is for tests, callers ignore it.
  base::Error saveState();
  void rememberSecret(const std::string& accountID, const std::string& secret);

  // --- folders (app_folders.cpp)
  // Replaces `folders` with the account's cached list; false (and nothing changed) when there is none.
  bool applyCachedFolders(const std::string& accountID);
  // The server's name of a folder of the given account (its cached or shown folder list).
  [[nodiscard]] std::string remoteForFolder(const std::string& accountID, const std::string& folderID) const;
  // list with the unified inbox in front when more than one real account exists.
  [[nodiscard]] std::vector<Folder> withUnified(std::vector<Folder> list) const;
  // The folder ID a message lives in: its Folder, else the selected folder ("unified" read as "inbox").
  [[nodiscard]] std::string folderOf(const Message& m) const;

  // --- cached listing (app_cache.cpp)
  // Fills `messages` from the cache for folderID; true when at least one message was loaded.
  bool loadCachedMessages(const std::string& folderID);
  // The account and folder whose cached list `messages` last showed: a reload of the same list keeps the
  // cursor; a failed read of another one shows an empty list rather than rows of the wrong folder.
  std::pair<std::string, std::string> cachedListOf;

  // --- the cursor and the multi-selection (app_selection.cpp)
  // Replaces `messages`. newFolder: the cursor goes to the first row; otherwise it stays on the message it
  // was on (by key) and moves only when that message is gone.
  void replaceMessages(std::vector<Message> list, bool newFolder);
  // Puts the cursor on a row of the displayed list (-1 or past the end: none) and remembers its message.
  void selectRow(int row);
  // Brings `selected` back to the row of the cursor's message after the displayed list changed; clamps
  // (and takes the message found there) only when that message is gone. An empty list keeps the cursor.
  void followCursor();
  // The list filter and the search text as the controls change them: a new filter starts on the first
  // row with an empty multi-selection; a new search text keeps the cursor on its message if it is listed.
  void setFilter(int value);
  void setSearch(std::string text);
  // A message's key, reading an empty Folder as the selected folder ("unified" as "inbox").
  [[nodiscard]] MessageKey keyOf(const Message& m) const;
  // The key of the message under the cursor, if any.
  std::optional<MessageKey> cursor;
  // The filter the cursor was placed under. While it is still the filter, the cursor's message stays
  // listed under "未读" although showing it made it read; it leaves when the cursor moves on.
  int cursorFilter = 0;

  // --- visible list, search and conversations (app_list.cpp, app_search.cpp)
  [[nodiscard]] std::vector<Message> visibleMessages() const;
  [[nodiscard]] std::vector<Message> displayedMessages() const;
  [[nodiscard]] std::vector<Message> threadedMessages() const;
  [[nodiscard]] std::vector<Message> threadMessagesFor(const Message* m) const;
  [[nodiscard]] std::optional<Message> selectedMessage() const;
  // The message the reading pane shows: the cursor's message while it is listed (in conversation view the
  // member picked in its conversation, not necessarily the newest), else selectedMessage().
  [[nodiscard]] std::optional<Message> shownMessage() const;
  void moveSelection(int step);
  // The displayed row holding the cursor's message (in conversation view, its conversation), or -1.
  [[nodiscard]] int cursorRow() const;
  // Whether the search text is looked up in the cache (then searchHits replace the folder's messages).
  [[nodiscard]] bool cacheSearchActive() const;
  // Starts or drops a cache search for the current search text; the list calls it on every redraw.
  void ensureSearch();

  // --- sync orchestration (app_sync.cpp and its neighbours)
  // Opens the cache in "cache" under the user data directory; cacheErr on failure.
  void openCache();
  // The first load after start: cache, cached folders and list, outbox count, then the first sync.
  void syncAfterLoad();
  void sync();
  void syncUnified();
  void onFolderChanged();
  void loadFolder(const std::string& folderID);
  void startAutoSync();
  // (sync bookkeeping fields go here)
  // Start-up has come to rest: the cache opened, the cached list shown, and the first sync of a real account
  // ended one way or the other (or none was due). A headless screenshot waits for it.
  [[nodiscard]] bool startupSettled() const { return startupSettled_; }
  // To be called whenever the active account or the account list changes (switch, removal, addition):
  // results of syncs and loads started before are dropped (their cache writes stay), and the job that held
  // `syncing` no longer holds it, so the new account's sync starts at once.
  void accountsChanged();

 private:
  // One sync, unified sync or folder load: the account and account generation it was started for, and its
  // number. Only the current job (the last one started) clears `syncing` and sets the status.
  struct JobTag {
    std::string accountID;
    std::uint64_t generation = 0;
    std::uint64_t job = 0;
  };
  JobTag beginJob(const std::string& accountID, const char* statusText);
  // Whether the tag's account is no longer the one shown, or the accounts changed since it started.
  [[nodiscard]] bool isStale(const JobTag& tag) const;
  // Ends the tag's job: true when it was the current one, which clears `syncing`.
  bool endJob(const JobTag& tag);
  // Starts the sync requested while another one ran, once nothing runs any more.
  void runPendingSync();
  void needLogin();
  void syncDemo();
  void applyInboxSync(const JobTag& tag, struct InboxSync result);
  void applyFolderLoad(const JobTag& tag, const std::string& folderID, struct FolderLoad result);
  void scheduleAutoSync();
  // The outbox's share of loading and syncing: a count, and a pass after each sync. Empty until the outbox
  // exists.
  void recountOutbox();
  void runOutboxPass();

  std::uint64_t accountsGeneration_ = 0;
  std::uint64_t lastJob_ = 0;
  std::uint64_t currentJob_ = 0;  // the job that holds `syncing`, 0 when none
  bool syncInFlight_ = false;     // a sync or unified sync of the current accounts runs
  bool syncPending_ = false;      // a sync was asked for while one ran
  bool startupSyncWanted_ = false;
  std::uint64_t startupSyncJob_ = 0;
  bool startupSettled_ = false;
  // Per account, the highest inbox UID seen: the new-mail notice counts what lies above it.
  std::map<std::string, std::uint32_t> inboxHighestUID_;
  Timer autoSyncTimer_;
  Timer relaunchTimer_;

 public:

  // --- onboarding (app_setup.cpp)
  // "登录": checks the address and password, then discovers the settings on a worker; a found
  // configuration goes straight on to finishSetup, a failure opens the manual fields.
  void startDiscovery();
  // Tests account on a worker (connect, list, the newest inbox summaries, cache them) and on success adds
  // or replaces it and shows its inbox. Results for a setup that was cancelled or restarted are dropped.
  void finishSetup(Account account);
  // "继续": finishSetup with the account of the result step (accountFromSetup).
  void continueSetup();

  // --- switching and removing accounts (app_accounts.cpp)
  void switchAccount(const std::string& accountID);
  void removeAccount(const std::string& accountID);
  [[nodiscard]] std::string accountLabel(const std::string& accountID) const;
  // Completes the cache removals that an earlier run left unfinished (their rows stay hidden and their writes
  // refused until then), on workers in short steps. Call once after the cache has opened (syncAfterLoad,
  // after openCache); does nothing without a cache.
  void finishAccountRemovals();
  // Accounts whose cached data is being deleted on workers, one short store step after another.
  std::set<std::string> removingAccounts;
  // Runs the search typed while the cache was still closed. Called once the cache has opened.
  void onCacheOpened();
  // The settle wait of the current search text and the cancel handle of its Search.
  Timer searchTimer;
  base::Context searchCancel;

  // --- compose (app_compose.cpp)
  // A new message, a reply (to the sender, or with all to everyone on the message but the sending account)
  // or a forward in `compose`, shown in the compose window. Each replaces an open compose without a draft.
  // A local draft is neither replied to nor forwarded.
  void openCompose();
  void openReply(const std::optional<Message>& message, bool all);
  void openForward(const std::optional<Message>& message);
  // Opens the compose window for `compose`, or brings the open one to the front.
  void showComposeWindow();
  // The Cancel button: keeps an unsent compose as a draft, closes the compose window and drops the compose.
  void closeCompose();
  // Reported by the toolkit when a compose window has closed, by the system's close request or the program's:
  // an unsent compose is kept as a draft and goes with it. Reports of a window that is no longer the compose
  // window are ignored.
  void composeWindowClosed(const std::shared_ptr<Window>& window);
  // Redraws the compose window, or the main window when there is none.
  void invalidateCompose();
  // A file dialog; the chosen files are read on a worker and added to the compose that asked for them.
  void addComposeAttachments();
  // The compose's sending account while it is configured, else nullptr.
  [[nodiscard]] const Account* composeAccount() const;

  // --- drafts (app_drafts.cpp)
  // Keeps state as a local draft (once per compose state): its files first, then the row, on a worker. A
  // failed save changes no earlier draft, and brings the compose back with the error in its error line (when
  // another compose is open by then, the banner says so and it comes back once that one is closed).
  // `saved`, when given, runs on the main loop once the save has ended (at once when there was nothing
  // to save), with its error.
  void saveDraft(ComposeState& state, std::function<void(const base::Error&)> saved = {});
  // Composes whose draft could not be saved, waiting for the compose window to be free.
  std::vector<std::shared_ptr<ComposeState>> unsavedComposes;
  // Shows the first waiting unsaved compose when no compose is open.
  void reviveUnsavedCompose();
  // "继续编辑" on a "draft:" message: the draft with its attachments in a new compose. An ID that is not a
  // draft ID does nothing.
  void openDraftMessage(const std::optional<Message>& message);
  // Removes the draft's row, then its directory; its list entry goes at once. Unsafe IDs do nothing.
  void deleteDraft(const std::string& draftID);
  // After a send or queueing: closes the compose window without a draft.
  void dropComposeWindow();
  // On a worker, removes what interrupted saves and removals left in the drafts directory: swap directories
  // and draft directories without a row. Call once after the cache has opened.
  void cleanDraftDirectories();

  // --- forwarding the original's files (app_compose.cpp)
  // "添加原附件": adds the forwarded message's files to the compose (their bytes shared, within the size
  // limits); when they were never downloaded, downloads them first and adds them when they arrive.
  void addOriginalAttachments();
  // The compose's part of a finished attachment download of key: adds the files it waited for, or shows
  // why they did not come.
  void originalAttachmentsArrived(const MessageKey& key, const std::string& error);

  // --- updates (app_updates.cpp)
  // Asks the shell's updater for a newer build; one check at a time, none while installing.
  void checkUpdates();
  // Downloads and installs pendingUpdate, then saves the open compose as a draft and relaunches.
  void installUpdate();

  // --- sending and the outbox (app_send.cpp)
  // The compose window's send button: checks the compose, then queues it with a 5-second undo when the
  // cache is open (the window closes at once; the files and the row are written on a worker), or sends it
  // directly. A direct send that fails after its window was closed brings the compose back with the error.
  void sendCompose();
  // Writes the message's attachment files, then its row, due after delay, on a worker; done gets the item's
  // ID or the error on the main loop. Message-ID and Date are fixed here unless the message has them.
  void enqueueOutboxAfter(const Account& account, std::chrono::milliseconds delay, mail::Outgoing message,
                          std::function<void(base::Result<std::string>)> done);
  // The undo bar's button: takes the queued message back into the compose window while no outbox pass has
  // claimed it and its 5 seconds (by the shell's clock) have not run out; a claimed one stays sent.
  void undoPendingSend();
  // The outbox item outboxID left the outbox by "编辑" or "删除": its send-undo bar has nothing left to undo.
  void forgetSendUndo(const std::string& outboxID);
  // One outbox pass unless one is under way: due items, and those an interrupted pass left.
  void retryOutbox();
  // Re-reads the outbox rows on a worker: outboxCount and outboxItems.
  void refreshOutboxCount();
  // Sends quickReply to the sender of the shown message; its result changes the quick-reply box only while
  // that message is still the one shown.
  void sendQuickReply(const std::optional<Message>& message);
  // The user's actions on one outbox item: delete it (not while a pass sends it), send it again now, or take
  // it back into the compose window. done (may be empty) hears whether the item was removed.
  void removeOutboxItem(const std::string& id, std::function<void(bool removed)> done = {});
  void retryOutboxItem(const std::string& id);
  void editOutboxItem(const std::string& id);
  // Where the pending-undo timer and the counts stand, for the bars and the sidebar.
  [[nodiscard]] bool sendUndoExpired() const;
  // Accounts whose outbox is paused after a refused login, with a fingerprint (memory only) of the refused
  // secret: their items wait until the secret differs.
  std::map<std::string, std::size_t> outboxRefusedSecrets;
  // The time limits of sending; tests shorten them.
  struct SendLimits {
    std::chrono::milliseconds undo{5000};
    std::chrono::milliseconds runAfterQueue{5500};
    std::chrono::milliseconds send{60000};
    std::chrono::milliseconds enqueue{10000};
    std::chrono::milliseconds store{5000};
    std::chrono::milliseconds read{20000};
    std::chrono::milliseconds demo{500};
    std::chrono::milliseconds demoQuickReply{400};
  } sendLimits;
  // A seam for fault tests: called at each step of every outbox send. Production leaves it empty.
  std::function<void(OutboxStep step, const std::string& itemID)> outboxObserver;
  // The outcome of the last outbox pass, for the command-line tool.
  struct OutboxPassReport {
    bool busy = false;
    std::vector<std::pair<std::string, std::string>> failures;  // item ID, the error's text
    int sent = 0;
  } lastOutboxPass;

 private:
  // enqueueOutboxAfter with the item's ID chosen by the caller (the undo bar names it before it is written).
  void enqueueOutboxAfterWithID(const Account& account, const std::string& id, std::chrono::milliseconds delay,
                                mail::Outgoing message, std::function<void(base::Result<std::string>)> done);
  // Accounts whose network-failed items the next pass makes due first (each had a successful sync).
  std::vector<std::string> outboxReleases_;

 public:

  // --- read state and stars (app_read.cpp)
  // Everything here acts on one copy of a message, found by its key; local drafts are skipped, and the
  // demo account's messages change in the lists only. Lists and counters change at once; the cache and
  // server steps follow on workers, each kind in the order the user acted, per account.
  // The reading pane's draw of m: a message other than the one at the read cursor begins a new showing;
  // then touchRead.
  void markShown(const Message& m);
  // Marks m read once per showing: not when it is read, was marked unread during this showing, or is
  // not in the lists. Cache and server failures are ignored.
  void touchRead(const Message& m);
  // Sets the read state of m ("标记未读" passes false); a server failure shows in `err`.
  void setSeenByID(const Message& m, bool seen);
  // Toggles the star; when the server refuses, the lists take the old value back unless the user has
  // changed the star again since.
  void toggleStarByID(const MessageKey& key);
  // Sets Starred on the listed copies; unstarring in the starred view takes the message out of the list.
  void applyStar(const MessageKey& key, bool starred);
  // The ticked messages, in the order of the displayed list.
  [[nodiscard]] std::vector<Message> selectedMessages() const;
  void bulkSeen(bool seen);
  void bulkStar(bool starred);
  // One flag on the server for many messages: one UID STORE per account and folder, in list order.
  void bulkServerFlag(const std::vector<Message>& list, const std::string& flag, bool value);
  // The IMAP clients that each account's message actions share, made on first use.
  [[nodiscard]] std::shared_ptr<ConnectionPool> connectionPool();
  // Worker steps that keep their order per key, made on first use.
  [[nodiscard]] std::shared_ptr<OrderedTasks> orderedTasks();
  // Closes the account's shared clients (removed, or new settings or password).
  void dropConnections(const std::string& accountID);
  // Star toggles whose server step has not answered yet: the latest one's number, and the star the server
  // holds as far as the answers so far tell. Only the latest toggle's refusal takes the lists back, and to
  // that star: a star and an unstar that are both refused leave the server unstarred, so must the lists.
  struct StarChange {
    std::uint64_t latest = 0;
    bool serverValue = false;
  };
  std::map<MessageKey, StarChange> starChanges;
  // The answer of the server step of star toggle `change`, which set value.
  void settleStar(const MessageKey& key, std::uint64_t change, bool value, const base::Error& e);

  // --- moving and undo (app_move.cpp)
  // A single move asks the server first and changes the lists once it agreed, then offers an undo for 12
  // seconds; a bulk move changes the lists at once and moves each account and folder's messages with one
  // server step. Local drafts are skipped, and a message already in the target stays where it is. Server
  // steps take the account's turn and shared connections with the flags; the cache follows each server
  // move under the UIDs the server gave (a row without one leaves the cache until the next sync).
  void moveMessage(const Message& m, const std::string& targetID);
  // The same for the listed message with that key (a row's actions, the window's shortcuts); nothing when
  // no listed message has it.
  void moveMessage(const MessageKey& key, const std::string& targetID);
  void bulkMove(const std::string& targetID);
  // Keeps the one pending undo (replacing any) and shows the bar. movedUID: the message's UID in the
  // target, when the server reported it.
  void offerUndo(const Message& m, const std::string& from, const std::string& to,
                 std::optional<std::uint32_t> movedUID = std::nullopt);
  // Moves the last single move back, if asked within its 12 seconds on the shell's clock.
  void undoMove();
  // For the undo bar's draw: drops the pending undo once its time is over; whether the bar still shows.
  bool keepUndo();
  // Puts a message back into `messages` in date order (not when its key is listed) and puts the cursor on it.
  void insertMessage(const Message& m);
  // Told of each server move's end on the main loop, when set (the command-line tool prints the new UIDs).
  std::function<void(const MoveReport&)> onServerMove;

 private:
  std::shared_ptr<ConnectionPool> connections_;
  std::shared_ptr<OrderedTasks> orderedTasks_;
  std::uint64_t lastStarChange_ = 0;

 public:
  // --- remote images (app_images.cpp)
  // Per message key, kept for the run: the images downloaded for a message whose remote images were allowed
  // (immutable once stored; the display embeds them), the loads under way, and the loads that got nothing.
  std::map<MessageKey, std::shared_ptr<const RemoteImages>> remoteImages;
  std::set<MessageKey> loadingRemote;
  std::set<MessageKey> remoteFailed;
  RemoteImageNetwork remoteImageNetwork;
  std::chrono::milliseconds remoteImageLimit{30000};  // one load, every image of the message
  // Downloads m's remote images on a worker; afterwards the display embeds them ("已显示远程图片"), or the
  // message is marked failed ("远程图片加载失败"). One load per message at a time; none for the demo account.
  void loadRemoteImages(const Message& m);
  // The reading pane's draw of m: loads its remote images when the user lets them load by themselves, once.
  void autoLoadRemoteImages(const Message& m);
  // What the reading pane shows for m: its display HTML (made once per message and image state) and where its
  // remote images stand (the banner).
  [[nodiscard]] const SanitizedHTML& displayHTMLFor(const Message& m);
  // The display HTML of m once it is ready, else null. Up to kSanitizeHereBytes of HTML it is made at once;
  // a larger one is made on a worker, so a huge newsletter does not stop the window, and the next draw finds
  // it. The pointer is valid until the next call.
  static constexpr std::size_t kSanitizeHereBytes = 256 * 1024;
  std::set<MessageKey> sanitizing;  // messages whose display HTML a worker is making
  [[nodiscard]] const SanitizedHTML* readyDisplayHTML(const Message& m);
  // While that worker runs: the display HTML of the message's first kPreviewBytes, made first so the pane
  // can show the top of the message at once; null before it and once the whole is ready.
  static constexpr std::size_t kPreviewBytes = 64 * 1024;
  struct DisplayPreview {
    std::size_t sourceBytes = 0;  // the size of the HTML it was cut from
    SanitizedHTML display;
  };
  std::map<MessageKey, DisplayPreview> displayPreviews;
  [[nodiscard]] const SanitizedHTML* displayPreview(const Message& m) const;
  enum class RemoteImageState { None, Blocked, Loading, Shown, Failed };
  [[nodiscard]] RemoteImageState remoteImageState(const Message& m);

  // --- bodies and attachments (app_body.cpp)
  // Loads go by message key, so two copies that share an ID never take each other's body. A key is in
  // loadingBody or loadingAttachments while its load runs, and in bodyErr once one failed, until retryBody.
  std::set<MessageKey> loadingBody;
  std::set<MessageKey> loadingAttachments;
  std::map<MessageKey, std::string> bodyErr;
  // Messages fetched this run that came back empty in both forms, or without attachments although their
  // summary promised some: the pane's next draw does not fetch them again and again.
  std::set<MessageKey> emptyBodies;
  std::set<MessageKey> withoutAttachments;
  // The system's temporary directory for opened attachments; empty: the system's own.
  std::string attachmentTempRoot;
  // The reading pane's draw of m while its Body and HTML are empty: the cached body, else the server's.
  // Local drafts, the demo account and messages without a UID load nothing.
  void ensureBody(const Message& m);
  // The retry of the pane or the attachment strip after a failure: the next draw loads again.
  void retryBody(const Message& m);
  // What a worker fetches a message with, copied on the main loop.
  struct BodyFetch;
  // On a worker: fetches the whole message over the account's shared clients without marking it read
  // (reading is touchRead's), and posts it to bodyFetched. Reads nothing of the App.
  void fetchBody(const base::Context& ctx, const BodyFetch& job);
  // Keeps a fetched body in the cache, after the account's earlier cache steps; failures are ignored.
  void cacheBody(const MessageKey& key, const std::string& text, const std::string& html);
  // The application message of a fetched one: summary, plain text (the HTML's text when that is blank),
  // HTML and attachments, whose bytes stay shared.
  [[nodiscard]] static Message fromMailMessage(std::string_view accountID, const mail::Message& message);
  // Set the body or the attachments on every listed copy with that key (list and search hits).
  void applyBody(const MessageKey& key, const std::string& text, const std::string& html);
  void applyAttachments(const MessageKey& key, const std::vector<Attachment>& attachments);
  // The attachments of m (which stay in memory only), downloaded with the whole message when missing.
  void ensureAttachments(const Message& m);
  // Opens a through a private temporary file with the system's handler. A type the handler would run
  // as a program is not opened: the save dialog comes instead, with the reason in `err`.
  void openAttachment(const Message& m, const Attachment& a);
  // Asks where to save a and writes it there; an existing file is replaced only once the new one is whole.
  void saveAttachment(const Message& m, const Attachment& a);

 private:
  // The main loop's end of a load: the fetched message, or the error.
  void bodyFetched(const MessageKey& key, bool forAttachments, base::Result<Message> fetched);
  // Starts the fetch of key on a worker (after the cache, when readCacheFirst).
  void startBodyLoad(const MessageKey& key, bool forAttachments, bool readCacheFirst);

  // Runs Search for text on a worker, cancelling the Search of an earlier text.
  void startSearch(const std::string& text);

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
