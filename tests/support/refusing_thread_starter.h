// A thread starter that refuses while told to, as the system does under a thread or memory
// limit (std::thread then throws std::system_error "Resource temporarily unavailable").
#pragma once

#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

#include "core/executor.h"

namespace kestrum::testing {

struct RefusingThreadStarter {
  std::shared_ptr<std::atomic<bool>> refusing = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<int>> refused = std::make_shared<std::atomic<int>>(0);

  ThreadStarter starter() const {
    return [refusing = refusing, refused = refused](std::function<void()> body) {
      if (refusing->load()) {
        ++*refused;
        throw std::system_error(EAGAIN, std::generic_category(), "thread");
      }
      return std::thread(std::move(body));
    };
  }
};

}  // namespace kestrum::testing
