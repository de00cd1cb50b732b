// The statement timer: one thread per process that breaks the running call of the remembered
// session when an armed time-out expires. The caller and the thread share one word (the seconds
// asked for; 0 nothing to do, negative the end): the caller stores it and waits until the thread
// has taken it, so no value is overwritten before it was read. The thread waits on a condition
// variable; a cancel or the end wakes it early, and a cancel returns only once a break that the
// thread has begun is over.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "setup/oracle/ora_layer.h"

namespace {

std::mutex lock;
std::condition_variable wake;  // the thread's alert
std::condition_variable taken;  // the word was taken
int word = 0;
bool alert = false;
bool interrupting = false;  // the thread is breaking the remembered session's call
std::thread timer;

void trace(const char *text) {
  if (ora_tracing()) {
    std::printf("%s", text);
    std::fflush(stdout);
  }
}

void run() {
  trace("\nTimer thread started");
  std::unique_lock<std::mutex> held(lock);
  for (;;) {
    wake.wait(held, [] { return word != 0 || alert; });
    alert = false;
    if (word < 0) break;
    if (word == 0) continue;
    int seconds = word;
    if (ora_tracing()) std::printf("\nTimer set to %d seconds", seconds);
    word = 0;
    taken.notify_all();
    bool alerted = wake.wait_for(held, std::chrono::seconds(seconds), [] { return alert || word < 0; });
    if (word < 0) break;
    if (alerted) {
      alert = false;
      trace("\nTimer cancelled");
      continue;
    }
    trace("\nTimer expired");
    interrupting = true;
    held.unlock();
    ora_interrupt();
    held.lock();
    interrupting = false;
    taken.notify_all();
  }
  word = 0;
  taken.notify_all();
  trace("\nTimer thread closed down");
}

}  // namespace

int ora_timer_start() {
  if (timer.joinable()) return 0;
  std::lock_guard<std::mutex> held(lock);
  word = 0;
  alert = false;
  try {
    timer = std::thread(run);
  } catch (const std::system_error &) {
    return -1;
  }
  return 0;
}

bool ora_timer_running() { return timer.joinable(); }

void ora_timer_arm(int seconds) {
  if (!timer.joinable() || seconds <= 0) return;
  std::unique_lock<std::mutex> held(lock);
  word = seconds;
  wake.notify_all();
  taken.wait(held, [] { return word == 0; });
}

void ora_timer_cancel() {
  if (!timer.joinable()) return;
  std::unique_lock<std::mutex> held(lock);
  alert = true;
  wake.notify_all();
  // A break under way ends first: the session it breaks may be logged off next.
  taken.wait(held, [] { return !interrupting; });
}

void ora_timer_end() {
  if (!timer.joinable()) return;
  {
    std::lock_guard<std::mutex> held(lock);
    word = -1;
    wake.notify_all();
  }
  timer.join();
}
