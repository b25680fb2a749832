// One authenticated IMAP connection for an account, and every server operation the client performs on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "mail/mime/mime.h"
#include "mail/imap/imap_conn.h"
#include "mail/messages.h"
#include "mail/types.h"
#include "net/stream.h"

namespace mail {

// What Connect may be given besides the account: anchors to trust in addition to the system store
// (the test environment's CA, or a company CA a user configured), and
// examine: a folder the first operation will read (a summary sync); on a protected connection with a
// password login it is EXAMINEd in the same flight as LOGIN, saving a round trip.
struct ConnectOptions {
  std::string extraCAFile;
  std::string examine;
};

// An operation on the live connection; the context it needs is captured by the caller.
using IMAPOperation = std::function<base::Error(imap::Conn&)>;

// Behaviour switches of a summary sync that only measurements need.
struct SyncOptions {
  bool pipelinePreviews = true;  // false: one round trip per preview, as a baseline
  // Ask for the start of section 1 with the summaries (only with pipelinePreviews), saving the preview
  // round for most mail; false measures and checks the path without it.
  bool speculativePreviews = true;
};

// What a move over a UID set did: the UIDs that left the source folder, and the UID each of them has in
// the destination where the server said so (COPYUID). A UID without an entry moved unreported.
struct MovedMessages {
  std::vector<std::uint32_t> moved;
  std::map<std::uint32_t, std::uint32_t> newUIDs;
};

class Client final {
 public:
  // A folder EXAMINEd in the login's flight, and the message count it announced.
  struct Examined {
    std::string folder;
    std::uint32_t exists = 0;
  };

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends LOGOUT without waiting for its answer and closes. Safe to call more than once; after a time-out it sends nothing.
  base::Error Close();

  // Runs op on the connection under the lock. When the context ends first the connection is closed at
  // once, and this and every later operation report the end (then ErrNotConnected).
  base::Error Do(const base::Context& ctx, const IMAPOperation& op);

  [[nodiscard]] const Account& account() const { return account_; }
  [[nodiscard]] const std::vector<std::string>& capabilities() const { return caps_; }
  [[nodiscard]] bool hasCapability(std::string_view upperName) const;

  // Every selectable mailbox with special use and counts, in display order.
  [[nodiscard]] base::Result<std::vector<Folder>> ListFolders(const base::Context& ctx);
  // The newest `count` summaries (50 when not positive, at most 500), newest first, with previews.
  [[nodiscard]] base::Result<std::vector<MessageSummary>> SyncFolder(const base::Context& ctx, std::string_view folder,
                                                                     int count, const SyncOptions& options = {});
  // The whole folder, newest first, in batches of `batch` summaries (500 when not positive or larger) with
  // previews; each batch goes to onBatch as soon as it is complete. Stops at the first error, including
  // one that onBatch returns.
  base::Error WalkFolder(const base::Context& ctx, std::string_view folder, int batch,
                         const std::function<base::Error(std::vector<MessageSummary>)>& onBatch,
                         const SyncOptions& options = {});
  // One whole message, parsed; marks it read on the server when markRead is set.
  [[nodiscard]] base::Result<Message> FetchMessage(const base::Context& ctx, std::string_view folder,
                                                   std::uint32_t uid, bool markRead);

  // The message exactly as the server stores it (RFC 5322 bytes), without marking it read.
  [[nodiscard]] base::Result<std::string> FetchRawMessage(const base::Context& ctx, std::string_view folder,
                                                          std::uint32_t uid);

  base::Error SetFlag(const base::Context& ctx, std::string_view folder, std::uint32_t uid, std::string_view flag,
                      bool on);
  // One flag on or off for many messages of a folder: one SELECT and one UID STORE with a UID set (more
  // only when the set would make an overlong line). An empty list sends nothing.
  base::Error SetFlags(const base::Context& ctx, std::string_view folder, const std::vector<std::uint32_t>& uids,
                       std::string_view flag, bool on);
  base::Error Move(const base::Context& ctx, std::string_view from, std::uint32_t uid, std::string_view to);
  // Move, also giving the message's UID in the destination when the server reports it (COPYUID).
  [[nodiscard]] base::Result<std::optional<std::uint32_t>> MoveReportingUID(const base::Context& ctx,
                                                                           std::string_view from, std::uint32_t uid,
                                                                           std::string_view to);
  // Many messages of one folder to another: one UID MOVE over the UID set (UID COPY, STORE \Deleted and
  // UID EXPUNGE, or EXPUNGE when nothing else is flagged \Deleted, without MOVE), more only where the
  // line would grow too long. `out` tells what left the source, also when a later command failed.
  base::Error MoveMessages(const base::Context& ctx, std::string_view from, const std::vector<std::uint32_t>& uids,
                           std::string_view to, MovedMessages& out);
  // UIDs of the folder's messages whose Message-ID is messageID (angle brackets optional), ascending. An
  // ID that cannot be one (empty, control or non-ASCII characters) finds nothing without asking.
  [[nodiscard]] base::Result<std::vector<std::uint32_t>> SearchMessageID(const base::Context& ctx,
                                                                         std::string_view folder,
                                                                         std::string_view messageID);
  base::Error Append(const base::Context& ctx, std::string_view folder, std::string_view message,
                     const std::vector<std::string>& flags);
  base::Error CreateFolder(const base::Context& ctx, std::string_view name);

  // LIST return options chosen from the capabilities, and whether there are any.
  [[nodiscard]] std::pair<std::string, bool> listOptions() const;

 private:
  friend base::Result<std::unique_ptr<Client>> Connect(const base::Context&, std::string_view, const Account&,
                                                       const ConnectOptions&);
  Client(Account account, std::unique_ptr<imap::Conn> conn, std::vector<std::string> caps,
         std::optional<Examined> examined);
  base::Error selectFolder(const base::Context& ctx, imap::Conn& conn, std::string_view folder, bool readOnly,
                           std::uint32_t* exists = nullptr);
  // The message count of a folder about to be read: EXAMINEs it unless the login's flight did.
  base::Result<std::uint32_t> examineForSummaries(const base::Context& ctx, imap::Conn& conn, std::string_view folder);
  // Summaries with previews of the messages first..last (sequence numbers), newest first.
  base::Error fetchSummaryRange(const base::Context& ctx, imap::Conn& conn, std::string_view folder, std::uint32_t first,
                                std::uint32_t last, const SyncOptions& options, std::vector<MessageSummary>& summaries);
  base::Error fetchPreviews(const base::Context& ctx, imap::Conn& conn, std::vector<MessageSummary>& summaries,
                            const std::vector<std::optional<bodyPart>>& parts, bool pipelined);
  // The whole message's bytes, with the summary and body structure the same FETCH brought.
  base::Result<std::string> fetchWhole(const base::Context& ctx, std::string_view folder, std::uint32_t uid,
                                       bool markRead, MessageSummary& summary, std::optional<BodyStructure>& structure);
  // The first 512 bytes of one body section (TEXT for an empty path).
  base::Result<std::string> fetchPartialSection(const base::Context& ctx, imap::Conn& conn, std::uint32_t uid,
                                                const std::vector<int>& path);

  Account account_;
  std::unique_ptr<imap::Conn> conn_;
  std::vector<std::string> caps_;
  // Valid only until the first operation ends: any operation may select another folder.
  std::optional<Examined> examined_;
  std::mutex mu_;
  bool closed_ = false;
};

// Dials, greets, authenticates (LOGIN, or XOAUTH2/OAUTHBEARER for OAuth accounts), sends ID to the
// providers that need it and reads the capabilities.
[[nodiscard]] base::Result<std::unique_ptr<Client>> Connect(const base::Context& ctx, std::string_view secret,
                                                            const Account& account,
                                                            const ConnectOptions& options = {});

// Runs op on the calling thread with every wait on the connection also ending at the context's end;
// when the context ends first, the connection is aborted and the context's error returned.
base::Error waitIMAPCommand(const base::Context& ctx, imap::Conn& conn, const IMAPOperation& op);

// The time left in the context when that is between zero and 30 seconds, else 30 seconds.
[[nodiscard]] std::chrono::nanoseconds dialTimeoutForContext(const base::Context& ctx);
[[nodiscard]] bool shouldSendIMAPID(const Account& account);
[[nodiscard]] net::TLSOptions tlsConfigForHost(std::string_view host);

// An IMAP flag for a flag name: plain words ("seen", "star", "junk") and IMAP names in any case map to
// the standard flags and keywords; anything else passes through trimmed.
[[nodiscard]] base::Result<std::string> normalizeFlag(std::string_view flag);

// The special use a folder name suggests ("sent" for "Sent Items", "已发送", ...), or empty.
[[nodiscard]] std::string specialUseFromName(std::string_view name, std::string_view delimiter);

// SASL client mechanisms for OAuth access tokens.
class SASLClient {
 public:
  virtual ~SASLClient() = default;
  // Mechanism name and initial response.
  [[nodiscard]] virtual std::pair<std::string, std::string> Start() = 0;
  // The answer to a server challenge; for these mechanisms every challenge is a failure.
  [[nodiscard]] virtual base::Result<std::string> Next(std::string_view challenge) = 0;
};

class xoauth2SASLClient final : public SASLClient {
 public:
  xoauth2SASLClient(std::string username, std::string token) : username_(std::move(username)), token_(std::move(token)) {}
  std::pair<std::string, std::string> Start() override;
  base::Result<std::string> Next(std::string_view challenge) override;

 private:
  std::string username_, token_;
};

class oauthBearerSASLClient final : public SASLClient {
 public:
  oauthBearerSASLClient(std::string username, std::string token, std::string host, int port)
      : username_(std::move(username)), token_(std::move(token)), host_(std::move(host)), port_(port) {}
  std::pair<std::string, std::string> Start() override;
  base::Result<std::string> Next(std::string_view challenge) override;

 private:
  std::string username_, token_, host_;
  int port_;
};

// XOAUTH2 unless the server offers OAUTHBEARER and not XOAUTH2.
[[nodiscard]] std::unique_ptr<SASLClient> oauthSASLClient(const std::vector<std::string>& caps, std::string_view token,
                                                          const Account& account);

}  // namespace mail
