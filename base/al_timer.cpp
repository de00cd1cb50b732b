// Timers: creation in due order, the run of due timers (repeating ones move on, alarms go), kills
// by id and by process, and the millisecond clock with its set-back and rebase handling.
#include "base/al_timer.h"

#include <cstdio>
#include <time.h>

#include "base/al_list.h"
#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/debug_bits.h"
#include "base/services.h"

namespace {

// Keeps the process's timers in a list ordered by due time and fires those that have come due. Due
// times are 32-bit milliseconds counted from timer_base, and al_timer_now alone moves that base
// after the list is created, shifting the stored due times where needed. Creating a timer sets up
// the list on first use; the run then works from the front until it meets a timer that is not yet
// due. Callbacks may create or kill timers, so the run looks its timer up again by id after each
// one.
int32_t next_id = 10;
int64_t timer_base = 0;   // seconds of the clock when the list was created
int64_t last_reading = 0;
bool running = false;
int64_t clock_shift = 0;  // test seam

// 4000000 s are 4000000000 ms, still below the 4294967295 that a 32-bit due time can hold; the
// rest, about 294967 s, is headroom for intervals and late calls.
constexpr int64_t REBASE_AFTER = 4000000;  // seconds

const char *type_text(int32_t type) {
  switch (type) {
    case AL_TIMER_REPEAT: return "Repeating Timer";
    case AL_TIMER_ALARM: return "Alarm Timer";
    case AL_TIMER_REPEAT_SIGNAL: return "Repeating Signal";
    case AL_TIMER_ALARM_SIGNAL: return "Alarm Signal";
  }
  return "Unknown";
}

bool tracing() { return (vsh_debug_flags & DBG_MULACT) != 0; }

void trace(const char *what, const AlTimer *t) {
  if (tracing())
    std::fprintf(stderr, "Timer %d: %s (type: %s, interval: %d, process %d)\n", t->id, what, type_text(t->type),
                 t->interval, t->process);
}

// Gives the list its order. The run and the wait look only at the front, so a due time must not
// change without keeping this order.
int due_earlier(void *new_data, void *node_data) {
  return static_cast<AlTimer *>(new_data)->due < static_cast<AlTimer *>(node_data)->due;
}
int same_id(void *key, void *node_data) { return *static_cast<int32_t *>(key) == static_cast<AlTimer *>(node_data)->id; }
void free_timer(void *data) { al_free(data); }

void read_clock(int64_t *sec, int64_t *ms) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  *sec = int64_t(ts.tv_sec) + clock_shift;
  *ms = ts.tv_nsec / 1000000;
}

// Deletes the timers for which `pick` holds, walking the whole list.
template <typename Pick>
void kill_where(Pick pick) {
  AlList *list = al_timer_list;
  if (!list) return;
  al_list_first(list);
  while (al_list_valid(list)) {
    auto *t = static_cast<AlTimer *>(al_list_data(list));
    if (pick(t)) {
      trace("killed", t);
      // The loop does not step on after a deletion; it relies on the position then being at the
      // following node.
      al_list_delete_current(list);
    } else {
      al_list_next(list);
    }
  }
}

}  // namespace

// Later calls return at once, so the base is not reset under timers that already count from it.
void al_timer_init() {
  if (al_timer_list) return;
  al_timer_list = al_list_create(due_earlier, same_id, free_timer);
  int64_t ms;
  read_clock(&timer_base, &ms);
  last_reading = timer_base;
}

uint32_t al_timer_now() {
  int64_t sec, ms;
  read_clock(&sec, &ms);
  if (sec < last_reading) {
    if (tracing()) std::fprintf(stderr, "Timer, detected system time shift, adjusting startup time.\n");
    // Moves the base back by the same amount, so elapsed time does not drop: with base 100, last
    // reading 150 and a new reading of 120, the base becomes 70 and 50 s have still elapsed.
    timer_base -= last_reading - sec;
  }
  if (last_reading - timer_base > REBASE_AFTER) {
    uint32_t shift = uint32_t((last_reading - timer_base) * 1000);
    if (AlList *list = al_timer_list) {
      for (AlListNode *n = list->head; n; n = n->next) {
        auto *t = static_cast<AlTimer *>(n->data);
        // Due times inside the shift become 0, which means due at once, instead of wrapping to a
        // huge value. Subtracting the same amount everywhere keeps the list in order, so no resort
        // is needed.
        t->due = t->due > shift ? t->due - shift : 0;
        trace("reset", t);
      }
    }
    timer_base = last_reading;
  }
  last_reading = sec;
  return uint32_t((sec - timer_base) * 1000 + ms);
}

// Arguments are checked before the list is created or an id is used up. The callback may be null;
// such a timer just expires.
int32_t al_timer_create(int32_t process, int32_t type, AlTimerCallback callback, int32_t interval) {
  if (interval <= 0 || type < AL_TIMER_REPEAT || type > AL_TIMER_ALARM_SIGNAL) {
    Log_mesg("al_timer", __LINE__, "IPC", 0, "Timer refused (type: %s, interval: %d, process %d)", type_text(type),
             interval, process);
    return -1;
  }
  al_timer_init();
  auto *t = static_cast<AlTimer *>(al_alloc(sizeof(AlTimer), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  t->process = process;
  t->id = ++next_id;
  t->interval = interval;
  t->type = type;
  t->callback = callback;
  // The due time must be set before the insertion, which sorts by it.
  t->due = al_timer_now() + uint32_t(interval);
  al_list_insert(al_timer_list, t);
  trace("created", t);
  return t->id;
}

void al_timer_run() {
  AlList *list = al_timer_list;
  // A callback that calls this again returns here, so runs do not nest.
  if (running || !list) return;
  running = true;
  // Read once, so time that passes in callbacks does not make further timers due in this run.
  uint32_t now = al_timer_now();
  for (;;) {
    al_list_first(list);
    auto *t = static_cast<AlTimer *>(al_list_data(list));
    if (!t || t->due > now) break;
    trace("expired, handle it", t);
    // Copied first, because the callback may kill the timer and free its memory.
    int32_t id = t->id;
    if (t->callback) {
      trace("executing callback", t);
      t->callback(t);
      al_list_find(list, &id);  // the callback may have changed the list
      t = static_cast<AlTimer *>(al_list_data(list));
      if (!t) continue;
    }
    if (t->type == AL_TIMER_REPEAT || t->type == AL_TIMER_REPEAT_SIGNAL) {
      // Counts from the old due time, not from now, so late periods are caught up without drift:
      // with interval 100, due 1000 and now 1250 it fires three times and is next due at 1300.
      t->due += uint32_t(t->interval);
      al_timer_list_resort();
    } else {
      trace("killed", t);
      al_list_delete_current(list);
    }
  }
  running = false;
}

void al_timer_kill(int32_t id) {
  AlList *list = al_timer_list;
  if (!list) return;
  al_list_find(list, &id);
  if (!al_list_valid(list)) return;
  // The trace reads the timer, so it must come before the deletion frees it.
  trace("killed", static_cast<AlTimer *>(al_list_data(list)));
  al_list_delete_current(list);
}

void al_timer_kill_all(int32_t process) {
  kill_where([process](const AlTimer *t) { return t->process == process; });
}

// Plain repeating and alarm timers of the process stay in the list.
void al_timer_kill_signals(int32_t process) {
  kill_where([process](const AlTimer *t) {
    return t->process == process && (t->type == AL_TIMER_REPEAT_SIGNAL || t->type == AL_TIMER_ALARM_SIGNAL);
  });
}

// The result 0 stands both for no timers and for one already due; al_timer_active helps a caller
// tell them apart.
uint32_t al_timer_wait() {
  AlList *list = al_timer_list;
  if (!list || !list->head) return 0;
  uint32_t due = static_cast<AlTimer *>(list->head->data)->due;
  uint32_t now = al_timer_now();
  return due > now ? due - now : 0;
}

int al_timer_active() { return al_timer_list && !running && al_timer_list->count > 0; }

#ifdef NTV_TEST_SEAMS
void al_timer_shift_clock_for_test(int64_t seconds) { clock_shift += seconds; }
#endif
