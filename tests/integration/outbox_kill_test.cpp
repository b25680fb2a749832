// `ostra … outbox run` killed with SIGKILL at each step of a send, then run again: every message reaches
// the server, the Sent folder holds exactly one copy, and a second delivery happens only when the kill
// fell between the server's acceptance and the local record. A relay between the tool and the real
// servers holds the traffic at the chosen step, so the kill lands exactly there.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/outbox_payload.h"
#include "app/setup_fields.h"
#include "integration/send_env.h"
#include "integration/sent_counts.h"
#include "integration/testenv.h"
#include "store/scratch.h"
#include "store/store.h"
#include "support/fake_shell.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Where the relay stops passing bytes on.
enum class Hold {
  Nothing,
  FinalDot,    // the client's terminating dot of the message data is not passed to the server
  ReplyToDot,  // the server's reply to the final dot is not passed to the client
  Append,      // the client's IMAP APPEND is not passed to the server
  AppendDone,  // the server's completion of the APPEND is not passed to the client
};

class HoldingRelay final {
 public:
  HoldingRelay(int targetPort, Hold hold) : target_(targetPort), hold_(hold) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 8) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      std::abort();
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HoldingRelay() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  [[nodiscard]] int port() const { return port_; }
  bool waitHeld(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return held_cv_.wait_for(lock, limit, [this] { return held_.load(); });
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) relay(client);
    }
  }

  void setHeld() {
    std::lock_guard lock(mutex_);
    held_ = true;
    held_cv_.notify_all();
  }

  static void sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void relay(int client) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(target_));
    if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(client);
      ::close(server);
      return;
    }
    bool inData = false;     // the server said 354
    bool dotSent = false;    // the client's final dot went through
    bool appendSent = false;
    std::string clientTail;  // the last bytes from the client, for a dot split over two reads
    char buffer[65536];
    while (!stop_) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(fds, 2, 100) <= 0) continue;
      if (fds[0].revents != 0) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        std::string chunk(buffer, static_cast<std::size_t>(n));
        if (held_) continue;
        if (hold_ == Hold::FinalDot && inData) {
          const std::string seen = clientTail + chunk;
          if (const std::size_t at = seen.find("\r\n.\r\n"); at != std::string::npos) {
            const std::size_t keep = at + 2 - clientTail.size();  // up to the line end before the dot
            sendAll(server, std::string_view(chunk).substr(0, keep));
            setHeld();
            continue;
          }
        }
        if (hold_ == Hold::Append && chunk.find(" APPEND ") != std::string::npos) {
          setHeld();
          continue;
        }
        if (inData && (clientTail + chunk).find("\r\n.\r\n") != std::string::npos) dotSent = true;
        if (chunk.find(" APPEND ") != std::string::npos) appendSent = true;
        clientTail = (clientTail + chunk).substr(std::max<std::size_t>(clientTail.size() + chunk.size(), 4) - 4);
        sendAll(server, chunk);
      }
      if (fds[1].revents != 0) {
        const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        const std::string chunk(buffer, static_cast<std::size_t>(n));
        if (held_) continue;
        if ((hold_ == Hold::ReplyToDot && dotSent) ||
            (hold_ == Hold::AppendDone && appendSent && chunk.find("Append completed") != std::string::npos)) {
          setHeld();
          continue;
        }
        if (chunk.starts_with("354")) inData = true;
        sendAll(client, chunk);
      }
    }
    ::close(client);
    ::close(server);
  }

  int target_;
  Hold hold_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> held_{false};
  std::mutex mutex_;
  std::condition_variable held_cv_;
  std::thread thread_;
};

using sentcounts::countWithID;
using sentcounts::folder;

// Starts `ostra [account options] --cache DIR outbox run` with the password in its environment.
pid_t startRun(const std::string& user, int smtpPort, int imapPort, const std::string& cacheDir) {
  const std::vector<std::string> args = {
      OSTRA_CLI_PATH, "--host", "127.0.0.1", "--port", std::to_string(smtpPort), "--security", "none",
      "--user", user, "--email", user + "@example.test", "--imap-host", "127.0.0.1",
      "--imap-port", std::to_string(imapPort), "--imap-security", "none", "--cache", cacheDir,
      "--timeout", "40", "outbox", "run"};
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = {"OSTRA_PASSWORD=" + sendenv::env().password};
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("OSTRA_PASSWORD=")) envStrings.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, OSTRA_CLI_PATH, &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int waitExit(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct KillCase {
  std::string name;
  bool holdSMTP;  // the relay stands in front of SMTP, else of IMAP
  Hold hold;
  std::size_t deliveries;  // to the recipient, after the kill and the next run
};

class OutboxKillTest : public ::testing::TestWithParam<KillCase> {};

TEST_P(OutboxKillTest, TheNextRunDeliversAndCopiesExactlyOnce) {
  const KillCase& c = GetParam();
  const std::string alice = testenv::uniqueUser("alice");
  const std::string bob = testenv::uniqueUser("bob");
  storetest::ScratchDir dir;
  const std::string cacheDir = dir.sub("cache");

  // Queued as the window queues it, by the App, then left for the tool.
  std::string messageID;
  {
    testing_support::FakeShell shell;
    auto a = app::newApp(shell, false);
    auto opened = store::Store::Open(base::Context().withTimeout(10s), cacheDir);
    ASSERT_TRUE(opened.has_value());
    a->store = std::move(*opened);
    a->cacheDir = cacheDir;
    app::Account account;
    account.ID = mail::AccountID(alice + "@example.test");
    account.Email = alice + "@example.test";
    mail::Outgoing m;
    m.To = {{"Bob", bob + "@example.test"}};
    m.Subject = "kill " + c.name;
    m.Text = "body\n.a line with a leading dot\n";
    m.Attachments = {{.Filename = "data.bin", .Data = std::string(200'000, 'd')}};
    a->enqueueOutboxAfter(account, 0ms, m, [](base::Result<std::string> r) { ASSERT_TRUE(r); });
    for (int i = 0; i < 4; ++i) shell.drain(), shell.runWorkers();
    auto rows = a->store->Outbox(base::Context().withTimeout(10s));
    ASSERT_TRUE(rows && rows->size() == 1u);
    messageID = app::decodeQueuedMessage((*rows)[0].Payload)->message.MessageID;
    (void)a->store->Close();
  }

  const int smtpPort = sendenv::env().smtpPlainPort;
  const int imapPort = testenv::env().plainPort;
  {
    HoldingRelay relay(c.holdSMTP ? smtpPort : imapPort, c.hold);
    const pid_t run = startRun(alice, c.holdSMTP ? relay.port() : smtpPort, c.holdSMTP ? imapPort : relay.port(),
                               cacheDir);
    ASSERT_GT(run, 0);
    const bool held = relay.waitHeld(30s);
    ::kill(run, SIGKILL);
    EXPECT_EQ(waitExit(run), 128 + SIGKILL);
    ASSERT_TRUE(held) << "the run never reached the step";
  }
  // The server may still be finishing what it got before the kill.
  std::this_thread::sleep_for(300ms);

  const pid_t again = startRun(alice, smtpPort, imapPort, cacheDir);
  ASSERT_GT(again, 0);
  EXPECT_EQ(waitExit(again), 0);

  EXPECT_EQ(countWithID(folder(bob, "INBOX"), messageID), c.deliveries);
  EXPECT_EQ(countWithID(folder(alice, "Sent"), messageID), 1u);
  auto reopened = store::Store::Open(base::Context().withTimeout(10s), cacheDir);
  ASSERT_TRUE(reopened.has_value());
  auto rows = (*reopened)->Outbox(base::Context().withTimeout(10s));
  ASSERT_TRUE(rows.has_value());
  EXPECT_TRUE(rows->empty());
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, OutboxKillTest,
    ::testing::Values(KillCase{"before_the_final_dot", true, Hold::FinalDot, 1},
                      // The one window no client can close: the server took the message, the record is not
                      // written yet. The next run finds no Sent copy and sends it again.
                      KillCase{"after_the_servers_reply", true, Hold::ReplyToDot, 2},
                      KillCase{"during_the_sent_copy", false, Hold::Append, 1},
                      KillCase{"after_the_sent_copy", false, Hold::AppendDone, 1}),
    [](const ::testing::TestParamInfo<KillCase>& param) { return param.param.name; });

}  // namespace
