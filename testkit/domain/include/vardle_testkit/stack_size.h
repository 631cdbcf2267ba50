#pragma once

// Running test code on a thread with a stack of a chosen size, so that
// recursion or stack use that grows with the input shows up at a modest
// input size instead of only near the 8 MiB of an ordinary thread.

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <stdexcept>

namespace vardle::testkit {

// Runs `work` on a new thread whose stack is `bytes` long and waits for it.
// std::runtime_error "Thread not started" when the thread cannot be made.
// `work` must not throw (the thread would end the process).
inline void onStackOf(std::size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) throw std::runtime_error("Thread not started");
  pthread_t thread;
  auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  const bool started =
      pthread_attr_setstacksize(&attributes, bytes) == 0 &&
      pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) throw std::runtime_error("Thread not started");
  pthread_join(thread, nullptr);
}

}  // namespace vardle::testkit
