// Worker tasks that run one after another per key, in the order they were handed in, while tasks of
// different keys run side by side. Shared by the main loop and workers; it locks itself.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/shell.h"

namespace app {

class OrderedTasks final : public std::enable_shared_from_this<OrderedTasks> {
 public:
  // Starts a worker task (Shell::spawn). A task it drops (at exit) takes its key's later tasks with it.
  using Spawn = std::function<void(Task)>;

  [[nodiscard]] static std::shared_ptr<OrderedTasks> create(Spawn spawn);
  OrderedTasks(const OrderedTasks&) = delete;
  OrderedTasks& operator=(const OrderedTasks&) = delete;

  // Runs task after every task handed in earlier under key has returned.
  void run(const std::string& key, Task task);

 private:
  explicit OrderedTasks(Spawn spawn) : spawn_(std::move(spawn)) {}
  // Runs the key's tasks on the calling worker until none is left.
  void drain(const std::string& key, const base::Context& ctx);

  const Spawn spawn_;
  std::mutex mutex_;
  // A key is present while a worker drains it; its tasks wait here in order.
  std::map<std::string, std::deque<Task>> waiting_;
};

}  // namespace app
