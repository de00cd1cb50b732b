// Timers of the process: a due-time ordered list (base/al_list.h) counted in milliseconds from
// the timer base, run from IpcHandleInput. Timers belong to a 4GL process id.
#pragma once
#include <cstdint>

enum : int32_t {
  AL_TIMER_REPEAT = 1,         // "Repeating Timer"
  AL_TIMER_ALARM = 2,          // "Alarm Timer"
  AL_TIMER_REPEAT_SIGNAL = 3,  // "Repeating Signal"
  AL_TIMER_ALARM_SIGNAL = 4,   // "Alarm Signal"
};

struct AlTimer;
using AlTimerCallback = void (*)(AlTimer *timer);

struct AlTimer {
  int32_t process;   // owning 4GL process
  int32_t id;        // from 11 on, never reused
  int32_t interval;  // milliseconds
  uint32_t due;      // milliseconds since the timer base
  int32_t type;
  AlTimerCallback callback;  // may be null
};

void al_timer_init();
// The new timer's id; -1 (logged) for an interval that is not positive or an unknown type.
int32_t al_timer_create(int32_t process, int32_t type, AlTimerCallback callback, int32_t interval);
void al_timer_kill(int32_t id);
void al_timer_kill_all(int32_t process);
void al_timer_kill_signals(int32_t process);
void al_timer_run();
uint32_t al_timer_now();
uint32_t al_timer_wait();
// True while the list exists, is not being run and holds a timer.
int al_timer_active();

// Test seam: moves the clock that the timers read by `seconds` (negative: set back).
#ifdef NTV_TEST_SEAMS
void al_timer_shift_clock_for_test(int64_t seconds);
#endif
