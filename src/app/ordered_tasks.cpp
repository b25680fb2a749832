// One draining worker per key at a time, so that a key's tasks keep their order.
#include "app/ordered_tasks.h"

namespace app {

std::shared_ptr<OrderedTasks> OrderedTasks::create(Spawn spawn) {
  return std::shared_ptr<OrderedTasks>(new OrderedTasks(std::move(spawn)));
}

void OrderedTasks::run(const std::string& key, Task task) {
  {
    std::lock_guard lock(mutex_);
    auto [it, fresh] = waiting_.try_emplace(key);
    it->second.push_back(std::move(task));
    if (!fresh) return;  // the worker draining the key will get to it
  }
  spawn_([self = shared_from_this(), key](const base::Context& ctx) { self->drain(key, ctx); });
}

void OrderedTasks::drain(const std::string& key, const base::Context& ctx) {
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      auto it = waiting_.find(key);
      if (it->second.empty()) {
        waiting_.erase(it);
        return;
      }
      task = std::move(it->second.front());
      it->second.pop_front();
    }
    task(ctx);
  }
}

}  // namespace app
