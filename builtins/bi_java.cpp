// The Java queues, the bridge library's binding and callbacks, and the java.* built-ins.
#include "builtins/bi_java.h"

#include <pthread.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/al_log.h"
#include "base/al_sli.h"
#include "base/ipc_input.h"
#include "builtins/bi_java_vm.h"
#include "builtins/bi_memory.h"
#include "builtins/bi_process_life.h"
#include "builtins/bi_roles.h"
#include "builtins/bi_sync.h"
#include "builtins/java/jvm2vvm.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

constexpr const char *kSource = "java_fun";
constexpr int32_t kQueueSizeMax = 128;
constexpr int32_t kNameMax = 1022;
constexpr int kJavaSection = 8;
constexpr int kQueueFull = -6;  // a put on the shell's own thread found no free place

// One message, allocated as a single block with its content directly behind the struct, so one
// free releases everything. With a header of 5 bytes and 10 bytes of data, content[0] to
// content[4] hold the header and content[5] to content[14] the data; no zero byte separates or
// ends them.
struct JavaQueueBucket {
  char *content;  // the header text, then the data
  uint32_t size;
  uint16_t header_length;
  JavaQueueBucket *next;
  uint32_t sequence;
};

// A queue has at most one listener. A shell listener is reached through a semaphore and
// JavaQueueCallBack, a Java listener by a direct call of the daemon class.
enum ListenerKind { kNoListener = 0, kShellListener = 1, kJavaListener = 2 };
enum ListenerMode { kChannelEvents = 1, kReturnValues = 2 };

// Two locks divide the work: the list mutex covers next and refs, while the queue's own lock
// covers changes to the bucket chain, cursor and sequence. The few fields that are read without
// either are atomic or copied beforehand where a queue may vanish.
struct JavaQueue {
  int32_t id;
  JavaQueue *next;
  int listener_kind;
  int destroy_with_listener;
  // Released once for each bucket the listener has to hear about; exists only while a shell
  // listener is installed.
  al_sync_object *listener_semaphore;
  int32_t listener_pid;  // 0: the return-value listener
  int mode;
  // The cursor marks the first bucket not yet announced to a channel-event listener and is null
  // when the remaining buckets have all been announced.
  JavaQueueBucket *head, *tail, *cursor;
  al_sync_object *lock;
  // Its count is the number of free places; null when the queue was created without a limit.
  al_sync_object *limit;
  std::atomic<bool> limited;  // puts wait for a place of limit
  uint32_t sequence;
  int32_t owner_pid;  // 0: the two queues of the bridge
  // Held by the threads that found it; freed by the last one once it is destroyed.
  int refs;
  std::atomic<bool> dead;
  std::atomic<int> waiting_putters;
};

// ---- module state ---------------------------------------------------------------------------

al_sync_object *list_mutex = nullptr;
JavaQueue *queues = nullptr;
int32_t last_id = 0;
// Set once ids have started over from 1; from then on next_id must check each candidate against
// the living queues.
bool wrapped = false;
JavaQueue *exec_queue = nullptr, *return_queue = nullptr;
int start_result = 0;
bool started_once = false;
pthread_t main_thread;
bool main_thread_known = false;

void *bridge = nullptr;
struct Bridge {
  void (*put)(JvmPutBucketFn);
  void (*get)(JvmGetBucketFn);
  void (*lookup)(JvmLookupQueueFn);
  void (*install)(JvmInstallListenerFn);
  void (*error_log)(JvmErrorLogFn);
  void (*debug_log)(JvmDebugLogFn);
  int (*version)();
} bridge_fn{};

// Until checkForJvmIsRunning has recorded the thread, every caller counts as the shell's own and
// therefore never waits for a queue place.
bool on_main_thread() { return !main_thread_known || pthread_equal(pthread_self(), main_thread); }

int32_t current_pid() { return cur_proc ? cur_proc->pid : 0; }

struct ListLock {
  ListLock() { ok = al_so_get(list_mutex) == 0; }
  ~ListLock() {
    if (ok) al_so_release(list_mutex);
  }
  bool ok;
};

// ---- records --------------------------------------------------------------------------------

void free_queue(JavaQueue *q) {
  for (JavaQueueBucket *b = q->head, *n; b; b = n) {
    n = b->next;
    std::free(b);
  }
  al_so_destroy(q->lock);
  al_so_destroy(q->limit);
  delete q;
}

// The queue of the id, held (null: none).
JavaQueue *find_held(int32_t id) {
  if (!list_mutex) return nullptr;
  JavaQueue *found = nullptr;
  {
    // The count is raised under the same mutex that destroyJavaQueue uses to unlink, so a queue
    // that was found cannot be freed before the matching let_go.
    ListLock lock;
    for (JavaQueue *q = queues; q; q = q->next)
      if (q->id == id) {
        found = q;
        ++q->refs;
        break;
      }
  }
  if (!found) java_trace("Could not find queue for id %d\n", int(id));
  return found;
}

void let_go(JavaQueue *q) {
  bool last = false;
  {
    ListLock lock;
    // Dropping the count and testing dead form one step under the mutex. destroyJavaQueue makes
    // its own test the same way, so either it or the last holder frees the queue, not both.
    last = --q->refs == 0 && q->dead;
  }
  if (last) free_queue(q);
}

// Holds a found queue for a scope.
struct Held {
  explicit Held(int32_t id) : q(find_held(id)) {}
  ~Held() {
    if (q) let_go(q);
  }
  JavaQueue *q;
};

// Runs under the list mutex held by createJavaQueue. Ids start at 1, so 0 is never given out.
// After 2147483647 the counter restarts: if queues 1 and 2 still live, the next id is 3.
int32_t next_id() {
  for (;;) {
    if (last_id == INT32_MAX) {
      last_id = 0;
      wrapped = true;
    }
    int32_t id = ++last_id;
    if (!wrapped) return id;
    bool used = false;
    for (JavaQueue *q = queues; q; q = q->next) used |= q->id == id;
    if (!used) return id;
  }
}

JavaQueue *createJavaQueue(int32_t owner_pid) {
  auto *q = new (std::nothrow) JavaQueue{};
  if (!q) return nullptr;
  if (al_so_create(AL_SO_MUTEX, &q->lock) != 0) {
    delete q;
    return nullptr;
  }
  ListLock lock;
  q->id = next_id();
  if (java_queue_size > kQueueSizeMax) {
    java_trace("Setting java_queue_size from %d to maximum value of %d\n", int(java_queue_size), int(kQueueSizeMax));
    // The global setting itself is corrected, so later queues start from the reduced value and do
    // not trace this again.
    java_queue_size = kQueueSizeMax;
  }
  if (java_queue_size <= 0) {
    java_trace("No limitation on max messages for queue %d!\n", int(q->id));
  } else if (al_so_create(AL_SO_SEMAPHORE | AL_SO_LOCKED, &q->limit) != 0) {
    java_trace("Unable to create semaphore to limit queue size to %d\n", int(java_queue_size));
    // A failure here does not fail the creation: this queue and those created after it simply have
    // no limit.
    java_queue_size = -1;
  } else {
    // The semaphore starts locked and is released once per place. With java_queue_size 3, three
    // puts pass at once and the fourth finds no place until a bucket is taken.
    for (int32_t i = 0; i < java_queue_size; ++i) al_so_release(q->limit);
    q->limited = true;
    java_trace("Limiting queue size on queue %d to %d\n", int(q->id), int(java_queue_size));
  }
  q->owner_pid = owner_pid;
  q->next = queues;
  queues = q;
  java_trace("Created queue with id %d\n", int(q->id));
  return q;
}

// ---- buckets --------------------------------------------------------------------------------

void notify_listener(JavaQueue *q, uint32_t size, int kind) {
  if (kind == kJavaListener) {
    // Called without the queue's lock, because the Java code reached from here may come back
    // through jvmGetBucket for the same queue. destroyJavaQueue sends the same event with size 0.
    if (void *daemon = java_daemon_class()) executeStaticJavaMethod(daemon, "dispatchQueueEvent", "(III)V", q->id, 0, int(size));
  }
}

// Returns 0, or -1 for an empty message, -2 for a header too long, -3 without memory, -4 when the
// wait for a place failed or the queue was destroyed, -5 when the lock failed, and kQueueFull. The
// bucket is freed on each failure after its allocation. The callers translate these numbers into
// their own ranges.
int putJavaQueueBucket(JavaQueue *q, const void *data, int32_t size, const char *header) {
  size_t header_length = header ? std::strlen(header) : 0;
  java_trace("putJavaQueueBucket(%d, \"%*.*s\", \"%.*s\") bucket size is %d\n", int(q->id), 0,
             data ? (size < 32 ? int(size) : 32) : 13, data ? static_cast<const char *>(data) : "_zero pointer",
             header ? int(header_length < 32 ? header_length : 32) : 13, header ? header : "_zero pointer", int(size));
  // A null header and an empty one differ: without data, a null header is refused, while an empty
  // header string still makes a message of size 0.
  if (size <= 0 && !header) {
    java_trace("bucket empty: will not be put into queue\n");
    return -1;
  }
  if (size < 0) size = 0;
  // One byte is kept back for the zero that copy_header adds, so an accepted header always fits a
  // buffer of JVM2VVM_HEADER_MAX bytes.
  if (header_length >= JVM2VVM_HEADER_MAX) {
    java_trace("Message header too big (header %d, max %d): bucket will not be send\n", int(header_length),
               JVM2VVM_HEADER_MAX - 1);
    return -2;
  }
  auto *b = static_cast<JavaQueueBucket *>(std::malloc(sizeof(JavaQueueBucket) + header_length + size_t(size)));
  if (!b) {
    java_trace("Out of memory: bucket will not be send\n");
    return -3;
  }
  b->content = reinterpret_cast<char *>(b + 1);
  b->size = uint32_t(size);
  b->header_length = uint16_t(header_length);
  b->next = nullptr;
  if (header_length) std::memcpy(b->content, header, header_length);
  if (size) std::memcpy(b->content + header_length, data, size_t(size));
  // The place is obtained before the queue's lock. A putter that slept while holding the lock
  // would keep take_bucket from removing a bucket, and no place would ever come free.
  if (q->limited) {
    // A JVM thread waits for a free place; the shell's own thread must not hang here.
    if (on_main_thread()) {
      if (al_so_try_get(q->limit) != 0) {
        std::free(b);
        java_trace("Queue %d is full: bucket will not be send\n", int(q->id));
        return kQueueFull;
      }
    } else {
      // Counted before the second look, so that a limit dropped or a queue destroyed meanwhile
      // either sees this putter and gives it a place, or is seen by it.
      ++q->waiting_putters;
      int rc = q->limited && !q->dead ? al_so_get(q->limit) : 0;
      --q->waiting_putters;
      if (rc != 0 || q->dead) {
        std::free(b);
        return -4;
      }
    }
  }
  if (al_so_get(q->lock) != 0) {
    std::free(b);
    return -5;
  }
  if (q->tail) q->tail->next = b;
  else q->head = b;
  q->tail = b;
  // A null cursor means that everything earlier was announced, so this bucket is the next one to
  // report.
  if (!q->cursor) q->cursor = b;
  b->sequence = ++q->sequence;
  int kind = q->listener_kind;
  // Released while the lock is held, because removeJavaQueueListener destroys this semaphore under
  // the same lock.
  if (kind == kShellListener) al_so_release(q->listener_semaphore);
  al_so_release(q->lock);
  notify_listener(q, uint32_t(size), kind);
  return 0;
}

// Unlinks the oldest bucket (or the first whose header satisfies match): it, or null.
JavaQueueBucket *unlink_bucket(JavaQueue *q, bool (*match)(const JavaQueueBucket *, int32_t), int32_t value) {
  // The caller holds the queue's lock and becomes the owner of the bucket returned. With A, B, C
  // queued and the cursor on B, taking B links A to C and moves the cursor to C, so the cursor
  // never points to a freed bucket.
  JavaQueueBucket *prev = nullptr, *b = q->head;
  while (b && match && !match(b, value)) {
    prev = b;
    b = b->next;
  }
  if (!b) return nullptr;
  if (prev) prev->next = b->next;
  else q->head = b->next;
  if (q->tail == b) q->tail = prev;
  if (q->cursor == b) q->cursor = b->next;
  if (!q->head) q->tail = q->cursor = nullptr;
  return b;
}

void copy_header(const JavaQueueBucket *b, char *header) {
  if (!header) return;
  // The target needs header_length + 1 bytes; callers pass JVM2VVM_HEADER_MAX, or null when they
  // do not want the header.
  std::memcpy(header, b->content, b->header_length);
  header[b->header_length] = 0;
}

// Takes a bucket (the oldest, or the first that matches): bytes copied, -1 lock failure, -2 none.
int take_bucket(JavaQueue *q, void *buffer, int32_t size, char *header,
                bool (*match)(const JavaQueueBucket *, int32_t) = nullptr, int32_t value = 0) {
  if (al_so_get(q->lock) != 0) return -1;
  if (vm_trace_level >= 2) {
    int n = 0;
    for (JavaQueueBucket *b = q->head; b; b = b->next) ++n;
    java_trace("Number of messages (before get) on queue %d: %d\n", int(q->id), n);
  }
  JavaQueueBucket *b = unlink_bucket(q, match, value);
  al_so_release(q->lock);
  if (!b) return -2;
  // Gives the place back for the next putter. Once the limit has been dropped there is nobody to
  // count for.
  if (q->limited) al_so_release(q->limit);
  copy_header(b, header);
  // A negative size counts as 0 and a long message is cut: reading a 300-byte bucket with size 100
  // returns 100, and the other 200 bytes are lost, as the bucket is freed below. A caller that
  // needs the full size asks lookupJavaQueue first.
  int32_t n = size < 0 ? 0 : int32_t(b->size) < size ? int32_t(b->size) : size;
  if (n) std::memcpy(buffer, b->content + b->header_length, size_t(n));
  java_trace("getJavaQueueBucket(%d, \"%*.*s\", \"%.*s\"): bucket size is %d\n", int(q->id), 0, n < 32 ? int(n) : 32,
             static_cast<const char *>(buffer), int(b->header_length < 32 ? b->header_length : 32), b->content,
             int(b->size));
  std::free(b);
  return n;
}

int getJavaQueueBucket(JavaQueue *q, void *buffer, int32_t size, char *header) {
  return take_bucket(q, buffer, size, header);
}

// Leaves the bucket in the queue and returns its full data size, -1 when the lock failed or -2
// when the queue is empty. Another taker may remove the bucket before the caller comes back for
// it.
int lookupJavaQueue(JavaQueue *q, char *header) {
  if (al_so_get(q->lock) != 0) return -1;
  if (!q->head) {
    al_so_release(q->lock);
    return -2;
  }
  copy_header(q->head, header);
  int size = int(q->head->size);
  al_so_release(q->lock);
  return size;
}

// ---- listeners ------------------------------------------------------------------------------

// The process id after the first ':' of a return message's header, -1 without one.
int32_t header_pid(const char *header, size_t length) {
  const char *colon = static_cast<const char *>(std::memchr(header, ':', length));
  if (!colon) return -1;
  // The header inside a bucket has no closing zero, so the digits are copied before they are
  // parsed. A header of "a:17" gives 17, "17" gives -1, and a colon without digits gives 0.
  std::string digits(colon + 1, header + length);
  return int32_t(std::atol(digits.c_str()));
}

bool for_pid(const JavaQueueBucket *b, int32_t pid) { return header_pid(b->content, b->header_length) == pid; }

void JavaQueueCallBack(intptr_t, intptr_t argument) {
  auto *q = reinterpret_cast<JavaQueue *>(argument);
  if (!q) {
    java_error_log(kSource, __LINE__, "JavaQueueCallBack", 0, "No Call Back Info received");
    return;
  }
  if (al_so_try_get(q->listener_semaphore) != 0) return;  // one call per release
  if (al_so_get(q->lock) != 0) return;
  // The return queue may be empty: its results can be taken before their releases are served.
  if (!q->head && q->mode == kChannelEvents) {
    al_so_release(q->lock);
    java_trace("No bucket on queue available, synchronization failure!\n");
    java_error_log(kSource, __LINE__, "vvmQueueCallBack", 0, "No bucket on queue available, synchronization failure!");
    return;
  }
  if (q->mode == kChannelEvents) {
    // A bucket can be taken before its event is served. If the buckets that remain were all
    // announced already, the cursor is null and the event carries size 0.
    uint32_t size = q->cursor ? q->cursor->size : 0;
    if (q->cursor) q->cursor = q->cursor->next;
    // Copied under the lock, since the listener fields can be reset as soon as it is released.
    int32_t pid = q->listener_pid, id = q->id;
    al_so_release(q->lock);
    int32_t longs[DS_EVENT_LONGS] = {DsNchannelEvent, 0, id, int32_t(size), 0};
    DsEvent ev{};
    longs_to_event(longs, &ev);
    ev.target = pid;
    post_event(&ev);
    return;
  }
  // The return queue: every process named by a result waiting there is woken (a wake-up for a
  // result behind another process's is never lost).
  std::vector<int32_t> pids;
  for (JavaQueueBucket *b = q->head; b; b = b->next) {
    int32_t pid = header_pid(b->content, b->header_length);
    if (pid < 0) java_trace("Wrong message header\n");
    else pids.push_back(pid);
  }
  // The ids are only collected under the lock; processes are woken after its release, so putters
  // are not held up by the process table.
  al_so_release(q->lock);
  for (int32_t pid : pids) {
    java_trace("java.execute.static.method: waking up process %d to check Java result\n", int(pid));
    proc_header *p = find_process(pid);
    // A process that has ended or is not sleeping is skipped. One that is woken looks for its
    // result in java_exec_method and goes back to sleep if it is not there.
    if (p && p->state == PS_SLEEPING) make_running(p);
  }
}

int installVvmListenerOnJavaQueue(int mode, JavaQueue *q, int32_t pid, int destroy_with_listener) {
  if (q->listener_kind != kNoListener) {
    java_trace("Already installed listener on queue %d\n", int(q->id));
    // Installing again in the same mode succeeds but changes nothing: the first listener's
    // process, flag and semaphore stay in force.
    return q->listener_kind == kShellListener && q->mode == mode ? 0 : -1;
  }
  al_sync_object *semaphore = nullptr;
  if (al_so_create(AL_SO_SEMAPHORE | AL_SO_LOCKED, &semaphore) != 0) return -1;
  // The lock is held until the releases below are done. A put slipping in between would be counted
  // twice, once by its own release and once by the loop.
  if (al_so_get(q->lock) != 0) {
    al_so_destroy(semaphore);
    return -1;
  }
  q->mode = mode;
  q->destroy_with_listener = destroy_with_listener;
  q->listener_pid = pid;
  q->listener_semaphore = semaphore;
  q->listener_kind = kShellListener;
  IpcAddObject(al_so_handle(semaphore), nullptr, JavaQueueCallBack, reinterpret_cast<intptr_t>(q));
  java_trace("Installed listener on queue %d\n", int(q->id));
  q->cursor = q->head;
  // Messages that were queued before the listener came are announced too: three waiting buckets
  // lead to three callbacks, starting from the head.
  for (JavaQueueBucket *b = q->head; b; b = b->next) al_so_release(semaphore);
  al_so_release(q->lock);
  return 0;
}

// Returns 0 when a Java listener is in place afterwards, and -1 when the lock fails or a shell
// listener already has the queue. Buckets that are already waiting cause no event here.
int installJavaListenerOnJavaQueue(JavaQueue *q) {
  if (al_so_get(q->lock) != 0) return -1;
  int rc = 0;
  if (q->listener_kind != kNoListener) {
    java_trace("Already installed listener on queue %d\n", int(q->id));
    rc = q->listener_kind == kJavaListener ? 0 : -1;
  } else {
    if (q->limited) {
      // Putters waiting for a place go on; the semaphore goes with the queue.
      java_trace("Removing queue limitation on outgoing queue, id %d\n", int(q->id));
      // Cleared before the waiting putters are counted, so one arriving now sees the change and
      // does not wait. The limit is not restored when the listener is removed later.
      q->limited = false;
      for (int i = q->waiting_putters; i > 0; --i) al_so_release(q->limit);
    }
    java_trace("Installed listener on queue %d\n", int(q->id));
    q->listener_kind = kJavaListener;
  }
  al_so_release(q->lock);
  return rc;
}

void removeJavaQueueListener(JavaQueue *q) {
  al_so_get(q->lock);
  if (q->listener_kind == kShellListener) {
    // The handle is withdrawn from the input loop before the semaphore is destroyed, so the loop
    // never watches a dead handle. Buckets stay in the queue for later readers.
    IpcRemoveObject(al_so_handle(q->listener_semaphore));
    al_so_destroy(q->listener_semaphore);
  }
  q->listener_semaphore = nullptr;
  q->listener_kind = kNoListener;
  q->destroy_with_listener = 0;
  q->listener_pid = 0;
  al_so_release(q->lock);
  java_trace("Removed listener on queue %d\n", int(q->id));
}

int uninstallVvmListenerOnJavaQueue(JavaQueue *q, int32_t pid) {
  if (q->listener_kind == kNoListener) {
    java_trace("No listener installed\n");
    return -2;
  }
  if (q->listener_kind == kJavaListener) {
    java_trace("Only possible to uninstall VVM listeners\n");
    return -1;
  }
  // Only the process recorded at installation may remove its listener. The results are -2 for no
  // listener, -1 for a Java listener and -3 for another process.
  if (q->listener_pid != pid) {
    java_error_log(kSource, __LINE__, "uninstallVvmListenerOnJavaQueue", 0,
                   "Cannot uninstall listener which is installed by another process");
    java_trace("Cannot uninstall listener which is installed by another process\n");
    return -3;
  }
  removeJavaQueueListener(q);
  return 0;
}

int destroyJavaQueue(JavaQueue *q) {
  if (!q) {
    java_trace("Called destroyJavaQueue with NULL queue\n");
    return -1;
  }
  // The kind and the id are kept now, because the listener is removed next and the queue may
  // already be freed when the Java side is told.
  bool java_listener = q->listener_kind == kJavaListener;
  int32_t id = q->id;
  // The callback holds the bare queue pointer as its argument, so it has to be unregistered before
  // the queue can go.
  removeJavaQueueListener(q);
  bool last = false;
  {
    ListLock lock;
    for (JavaQueue **at = &queues; *at; at = &(*at)->next)
      if (*at == q) {
        *at = q->next;
        break;
      }
    q->dead = true;
    // With holders left, the memory stays until the last let_go; the id is already unknown to
    // find_held by then.
    last = q->refs == 0;
    // Putters waiting for a place wake and find the queue gone (under the list mutex: the last
    // of them to let go frees the queue).
    if (q->limit)
      for (int i = q->waiting_putters; i > 0; --i) al_so_release(q->limit);
  }
  if (q == exec_queue) exec_queue = nullptr;
  if (q == return_queue) return_queue = nullptr;
  if (last) free_queue(q);
  java_trace("Removed queue with id %d\n", int(id));
  if (java_listener) {
    if (void *daemon = java_daemon_class()) executeStaticJavaMethod(daemon, "dispatchQueueEvent", "(III)V", id, 0, 0);
    java_trace("Java listener on queue id %d removed\n", int(id));
  }
  return 0;
}

// ---- callbacks of the JVM's threads ---------------------------------------------------------

int jvmPutBucket(int32_t id, const void *data, int32_t size, const char *header) {
  Held h(id);
  if (!h.q) return -1;
  if (h.q->dead) return -1;
  // The codes move down by two, because -1 already stands for an unknown queue: an empty message
  // becomes -3, a long header -4, lack of memory -5, a failed wait -6 and a failed lock -7.
  int rc = putJavaQueueBucket(h.q, data, size, header);
  // A full queue on the shell's own thread (a Java listener's put) fails as a wait for a place.
  return rc == 0 ? 0 : rc == kQueueFull ? -6 : rc - 2;
}

int jvmGetBucket(int32_t id, void *buffer, int32_t size, char *header) {
  Held h(id);
  if (!h.q) return -1;
  int rc = getJavaQueueBucket(h.q, buffer, size, header);
  // A failed lock is reported as -3 and an empty queue as -4, which keeps both apart from the -1
  // for an unknown queue.
  return rc == -1 ? -3 : rc == -2 ? -4 : rc;
}

int jvmLookupQueue(int32_t id, char *header) {
  Held h(id);
  if (!h.q) return -1;
  int rc = lookupJavaQueue(h.q, header);
  return rc == -1 ? -3 : rc == -2 ? -4 : rc;
}

int jvmInstallListener(int32_t id) {
  Held h(id);
  if (!h.q) return -2;
  return installJavaListenerOnJavaQueue(h.q) == 0 ? 0 : -3;
}

// ---- the bridge and the start ---------------------------------------------------------------

bool jvm_threads_may_run = false;  // a JVM was started: its threads may call into the bridge

void free_bridge() {
  // Once JVM threads may be executing code of the library, unloading it would pull that code from
  // under them. It then stays mapped and only the pointer is forgotten.
  if (bridge && !jvm_threads_may_run) al_sli_unload(bridge);
  bridge = nullptr;
}

int openSharedLibrary() {
  if (bridge) return 1;
  bridge = al_sli_load(nullptr, "jvm2vvm");
  if (!bridge) {
    java_error_log(kSource, __LINE__, "openSharedLibrary", 0, "Unable to open shared library: jvm2vvm (no execute permissions?)");
    java_trace("Loading library jvm2vvm failed (no execute permissions?)\n");
    return 0;
  }
  bridge_fn.put = reinterpret_cast<void (*)(JvmPutBucketFn)>(al_sli_function(bridge, "setJvmPutBucketCallBack"));
  bridge_fn.get = reinterpret_cast<void (*)(JvmGetBucketFn)>(al_sli_function(bridge, "setJvmGetBucketCallBack"));
  bridge_fn.lookup = reinterpret_cast<void (*)(JvmLookupQueueFn)>(al_sli_function(bridge, "setJvmLookupQueueCallBack"));
  bridge_fn.install =
      reinterpret_cast<void (*)(JvmInstallListenerFn)>(al_sli_function(bridge, "setJvmInstallListenerCallBack"));
  bridge_fn.error_log = reinterpret_cast<void (*)(JvmErrorLogFn)>(al_sli_function(bridge, "setJvmErrorLog"));
  bridge_fn.debug_log = reinterpret_cast<void (*)(JvmDebugLogFn)>(al_sli_function(bridge, "setJvmDebugLog"));
  // The six setters are required together. bridge_fn keeps stale pointers after a failure, so it
  // may be used only while this function has returned 1.
  if (!bridge_fn.put || !bridge_fn.get || !bridge_fn.lookup || !bridge_fn.install || !bridge_fn.error_log ||
      !bridge_fn.debug_log) {
    java_error_log(kSource, __LINE__, "openSharedLibrary", 0, "Unable to find shared functions in jvm2vvm");
    java_trace("Unable to find shared library function in jvm2vvm\n");
    free_bridge();
    unloadJavaVM();
    return 0;
  }
  bridge_fn.version = reinterpret_cast<int (*)()>(al_sli_function(bridge, "retrieveVersion"));
  if (!bridge_fn.version) {
    const char *text =
        "Unable to find shared function retrieveVersion in jvm2vvm shared library!\nMake sure both the vshell and the "
        "jvm2vvm are using the same QX number!\n";
    java_error_log(kSource, __LINE__, "openSharedLibrary", 0, "%s", text);
    java_trace("%s", text);
    free_bridge();
    unloadJavaVM();
    return 0;
  }
  // Error logging is connected before the version is asked for, so the library can already report
  // problems during that call.
  bridge_fn.error_log(java_error_log);
  int version = bridge_fn.version();
  // The versions must be equal; a newer library is refused just like an older one.
  if (version != JVM2VVM_VERSION) {
    const char *text = "Version mismatch between Vshell and shlib\\jvm2vvm. Expected %d got %d\n";
    java_error_log(kSource, __LINE__, "openSharedLibrary", 0, text, JVM2VVM_VERSION, version);
    java_trace(text, JVM2VVM_VERSION, version);
    free_bridge();
    unloadJavaVM();
    return 0;
  }
  java_trace("Got jvm2vvm version %d, suffices!\n", version);
  java_trace("Load of jvm2vvm succeeded\n");
  java_trace("Enabling debugging into shared libraries\n");
  if (java_trace_on()) bridge_fn.debug_log(java_debug_log);
  return 1;
}

int checkForJvmIsRunning() {
  // The start is tried once per run of the program. Later calls get the stored result, including a
  // failure, without another attempt.
  if (started_once) return start_result;
  java_trace("Trying to start JavaVM\n");
  // The first caller's thread becomes the main thread for good. putJavaQueueBucket relies on this
  // to decide who may wait for a place.
  main_thread = pthread_self();
  main_thread_known = true;
  bool bound = openSharedLibrary() != 0;
  started_once = true;
  if (!bound) return start_result = -2;
  // Needed before the callbacks are handed over, because find_held and the list of queues depend
  // on this mutex.
  if (!list_mutex && al_so_create(AL_SO_MUTEX, &list_mutex) != 0) {
    java_error_log(kSource, __LINE__, "checkForJvmIsRunning", 0, "Failed to create semaphore for queue handling\n");
    return start_result = -2;
  }
  // The callbacks are set before the JVM starts, since its threads may use them as soon as they
  // run.
  bridge_fn.put(jvmPutBucket);
  bridge_fn.get(jvmGetBucket);
  bridge_fn.lookup(jvmLookupQueue);
  bridge_fn.install(jvmInstallListener);
  // Comes before the start because the JVM is told this queue's id, from which it receives the
  // method calls.
  exec_queue = createJavaQueue(0);
  // Set ahead of the start, so that even a start that fails halfway keeps the library mapped.
  jvm_threads_may_run = exec_queue != nullptr;
  int rc = exec_queue ? startJavaVM(exec_queue->id) : -2;
  if (rc < 0) {
    java_trace("Unable to start JavaVM - JVMI not available\n");
    java_error_log(kSource, __LINE__, "checkForJvmIsRunning", 0, "Unable to start the JavaVM - JVMI not available!");
    stopJavaVM();
    exec_queue = nullptr;
    free_bridge();
    unloadJavaVM();
    return start_result = rc;
  }
  return_queue = createJavaQueue(0);
  if (!return_queue || installVvmListenerOnJavaQueue(kReturnValues, return_queue, 0, 0) != 0) {
    // Without the return listener no result can be awaited: the bridge is of no use any more.
    java_error_log(kSource, __LINE__, "checkForJvmIsRunning", 0,
                   "Failed to install listener to intercept return values of Java methods, return values not checked.");
    stopJavaVM();
    return start_result = -2;
  }
  return start_result = 0;
}

// ---- 4GL built-ins --------------------------------------------------------------------------

// A text argument without trailing blanks.
std::string text_argument(vm_symbol *s) {
  const char *t = nullptr;
  int32_t n = 0;
  if (get_sval(&t, s, &n, 0) != 0 || !t) return std::string();
  while (n > 0 && (t[n - 1] == ' ' || t[n - 1] == 0)) --n;
  return std::string(t, size_t(n));
}

int bi_java_new_queue(int) {
  int rc = checkForJvmIsRunning();
  if (rc < 0) {
    result_lval(rc);
    return BI_DONE;
  }
  JavaQueue *q = createJavaQueue(current_pid());
  result_lval(q ? q->id : -4);
  return BI_DONE;
}

int bi_java_destroy_queue(int argc) {
  if (bi_too_few(argc, 1, -4)) return BI_DONE;
  int32_t id = get_lval(bi_arg(1));
  JavaQueue *q = find_held(id);
  if (!q) {
    java_trace("Specified queue %d not found", int(id));
    result_lval(-4);
    return BI_DONE;
  }
  int32_t pid = current_pid();
  // Besides the owner, the process whose shell listener is installed may destroy the queue.
  bool allowed = q->owner_pid == pid || (q->listener_kind == kShellListener && q->listener_pid == pid);
  let_go(q);
  if (!allowed || destroyJavaQueue(q) != 0) {
    java_trace("Unable to destroy queue %d", int(id));
    result_lval(-5);
    return BI_DONE;
  }
  result_lval(0);
  return BI_DONE;
}

int bi_java_install_listener(int argc) {
  if (bi_too_few(argc, 1, -4)) return BI_DONE;
  Held h(get_lval(bi_arg(1)));
  if (!h.q) {
    result_lval(-4);
    return BI_DONE;
  }
  // Without a second argument the flag is 1, which ties the queue's life to the listening process;
  // java_remove_queues evaluates it.
  int flag = bi_opt_lval(argc, 2, 1);
  result_lval(installVvmListenerOnJavaQueue(kChannelEvents, h.q, current_pid(), flag) == 0 ? 0 : -5);
  return BI_DONE;
}

int bi_java_uninstall_listener(int argc) {
  if (bi_too_few(argc, 1, -4)) return BI_DONE;
  Held h(get_lval(bi_arg(1)));
  if (!h.q) {
    result_lval(-4);
    return BI_DONE;
  }
  result_lval(uninstallVvmListenerOnJavaQueue(h.q, current_pid()) == 0 ? 0 : -5);
  return BI_DONE;
}

int bi_java_put_bucket(int argc) {
  if (bi_too_few(argc, 3, -4)) return BI_DONE;
  Held h(get_lval(bi_arg(1)));
  if (!h.q) {
    result_lval(-4);
    return BI_DONE;
  }
  const char *data = nullptr;
  int32_t length = 0;
  if (get_sval(&data, bi_arg(2), &length, 0) != 0) {
    result_lval(-5);
    return BI_DONE;
  }
  // Copied because reading the remaining arguments may overwrite the text just obtained.
  std::string copy(data ? data : "", size_t(length));
  int32_t size = get_lval(bi_arg(3));
  // The size can shorten the text but not extend it: asking for 100 bytes of a 10-byte text sends
  // 10.
  if (size > length) size = length;
  std::string header;
  if (argc >= 4) header = text_argument(bi_arg(4));
  int rc = putJavaQueueBucket(h.q, copy.data(), size, argc >= 4 ? header.c_str() : nullptr);
  // A full queue is -1, so a program can tell it apart and try again. The other failures move down
  // by five, from -6 for an empty message to -10 for a failed lock.
  result_lval(rc == 0 ? 0 : rc == kQueueFull ? -1 : rc - 5);
  return BI_DONE;
}

int bi_java_get_bucket(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  Held h(get_lval(bi_arg(1)));
  if (!h.q) {
    result_lval(-1);
    return BI_DONE;
  }
  vm_symbol *buffer = bi_arg(2);
  int32_t room = (buffer->flags & SYM_STRING) ? bi_storage_bytes(buffer) : 0;
  if (!buffer->contents || room <= 0) {
    result_lval(-2);
    return BI_DONE;
  }
  int32_t size = get_lval(bi_arg(3));
  // The copy goes straight into the variable's storage, so its real size is the upper bound
  // whatever the program asked for.
  if (size > room) size = room;
  char header[JVM2VVM_HEADER_MAX];
  int rc = getJavaQueueBucket(h.q, buffer->contents, size, header);
  if (rc >= 0) {
    // Marks the end of a message shorter than the variable; one that fills it exactly has no
    // closing zero. The header is filled only on success, so it is passed on only here.
    if (rc < room) static_cast<char *>(buffer->contents)[rc] = 0;
    if (argc >= 4) put_sval(bi_arg(4), header, -1);
  }
  result_lval(rc >= 0 ? rc : rc == -1 ? -3 : -4);
  return BI_DONE;
}

int bi_java_lookup_queue(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  Held h(get_lval(bi_arg(1)));
  if (!h.q) {
    result_lval(-1);
    return BI_DONE;
  }
  char header[JVM2VVM_HEADER_MAX];
  int rc = lookupJavaQueue(h.q, header);
  if (rc >= 0 && argc >= 2) put_sval(bi_arg(2), header, -1);
  result_lval(rc >= 0 ? rc : rc == -1 ? -3 : -4);
  return BI_DONE;
}

// The method-call message.
struct Message {
  std::string bytes;
  void u8(int v) { bytes.push_back(char(v)); }
  void u32(uint32_t v) { bytes.append(reinterpret_cast<const char *>(&v), 4); }
  void text(const std::string &t) {
    u32(uint32_t(t.size()));
    bytes += t;
  }
};

// One argument record; false for a type other than long, double and string.
bool add_argument(Message *m, vm_symbol *s) {
  // A record is the type letter, the number of dimensions, the extents and the raw values. The
  // long 7 takes 6 bytes: 'l', 0 and four value bytes. The string "abc" is sent as one dimension
  // of extent 3 and takes 9.
  uint32_t flags = s->flags;
  char type = (flags & SYM_LONG) ? 'l' : (flags & SYM_DOUBLE) ? 'd' : (flags & SYM_STRING) ? 's' : 0;
  if (!type || !s->contents) return false;
  m->u8(type);
  if (!(flags & SYM_ARRAY)) {
    if (type == 's') {
      m->u8(1);
      m->text(text_argument(s));
    } else {
      m->u8(0);
      m->bytes.append(static_cast<const char *>(s->contents), type == 'l' ? 4 : 8);
    }
    return true;
  }
  m->u8(s->ndims);
  const sym_dim *dims = sym_dims(s);
  for (int i = 0; i < s->ndims; ++i) m->u32(dims[i].extent);
  m->bytes.append(static_cast<const char *>(s->contents), size_t(bi_storage_bytes(s)));
  return true;
}

// Takes this process's result from the return queue: 1 with it in *result, 0 when none is there.
int take_result(int32_t pid, int32_t *result) {
  char data[1025];
  // Matching by process id lets this process take its result even when results for others stand
  // before it.
  int n = take_bucket(return_queue, data, 1024, nullptr, for_pid, pid);
  if (n == -2) return 0;
  if (n < 0) {
    *result = -4;
    // A failed lock counts as an answer of -4, so the caller ends its wait instead of going back
    // to sleep.
    return 1;
  }
  data[n] = 0;
  char *end = nullptr;
  long value = std::strtol(data, &end, 10);
  *result = end == data ? -4 : int32_t(value);  // a result that is no number (a method that threw)
  return 1;
}

// A call that waits passes through here more than once. The first pass sends the message and puts
// the process to sleep; each re-entry only looks for the result and sends nothing again.
int java_exec_method(int argc, bool wait_for_result, bool synchronous) {
  int rc = checkForJvmIsRunning();
  if (rc < 0) {
    result_lval(rc);
    return BI_DONE;
  }
  proc_header *p = cur_proc;
  if (wait_for_result && !return_queue) {
    java_trace("java_exec_method: waitForResult suppressed\n");
    wait_for_result = false;
  }
  if (wait_for_result && bi_resuming()) {
    java_trace("java.execute.static.method: checking %s result from java\n", synchronous ? "Synchronous" : "Asynchronous");
    int32_t result = 0;
    if (!take_result(p->pid, &result)) {
      java_trace("lookupJavaQueue(execJavaReturnQueue, msgHeader) < 0\n");
      // Woken without a result of its own, the process sleeps again and will re-enter here at the
      // next wake-up.
      make_sleeping(p);
      bi_wait(VM_RE_ENTRY);
      return BI_DONE;
    }
    // The wait is over; if the flag stayed set, the next built-in that can wait would take itself
    // for resumed.
    vm_regs.vm_flags &= ~VM_RE_ENTRY;
    vm_debugger.sys_s_auto_off("java.execute.static.method", "java.execute.static.method", kJavaSection, "java calls");
    java_trace("java.execute.static.method: got result (%d) from java\n", int(result));
    result_lval(result);
    return BI_DONE;
  }
  if (bi_too_few(argc, 2, -4)) return BI_DONE;
  Message m;
  // The first byte tells the reader the layout: after a 2 come the return queue's id, a zero, the
  // process id and the synchronous flag, while after a 1 the class name follows at once.
  m.u8(wait_for_result ? 2 : 1);
  if (wait_for_result) {
    m.u32(uint32_t(return_queue->id));
    m.u32(0);
    m.u32(uint32_t(p->pid));
    m.u8(synchronous ? 1 : 0);
  }
  std::string cls = text_argument(bi_arg(1)), method = text_argument(bi_arg(2));
  if (cls.size() > size_t(kNameMax)) cls.resize(size_t(kNameMax));
  if (method.size() > size_t(kNameMax)) method.resize(size_t(kNameMax));
  m.text(cls);
  m.text(method);
  m.u8(argc - 2);
  for (int k = 3; k <= argc; ++k)
    if (!add_argument(&m, bi_arg(k))) {
      result_lval(-4);
      return BI_DONE;
    }
  if (!exec_queue || putJavaQueueBucket(exec_queue, m.bytes.data(), int32_t(m.bytes.size()), nullptr) != 0) {
    result_lval(-4);
    return BI_DONE;
  }
  if (!wait_for_result) {
    java_trace("java.execute.static.method: not waiting for result value, assuming success\n");
    result_lval(0);
    return BI_DONE;
  }
  java_trace("java.execute.static.method: waiting for result (proc %d)\n", int(p->pid));
  make_sleeping(p);
  bi_wait(VM_RE_ENTRY, kJavaSection);
  return BI_DONE;
}

int bi_java_execute(int argc) { return java_exec_method(argc, false, false); }
// Both this form and the async one suspend the calling process until a result arrives; they differ
// in the flag sent to Java and in the trace text.
int bi_java_execute_sync(int argc) { return java_exec_method(argc, true, true); }
int bi_java_execute_async(int argc) { return java_exec_method(argc, true, false); }

int bi_ams_control(int argc) {
  if (argc >= 1) ams_control_overrule(get_lval(bi_arg(1)));
  return BI_DONE;
}

void release_process_queues(proc_header *p) { java_remove_queues(p); }

}  // namespace

// With a null process every queue is destroyed, the bridge's two included; otherwise only those
// tied to that process.
int java_remove_queues(proc_header *p) {
  if (!list_mutex) return 0;
  int32_t pid = p ? p->pid : 0;
  // The search starts over after each removal, because destroyJavaQueue takes the list mutex
  // itself and changes the list.
  for (;;) {
    JavaQueue *match = nullptr;
    {
      ListLock lock;
      for (JavaQueue *q = queues; q && !match; q = q->next) {
        // A flagged listener takes over from the owner: a queue created by process 5 and listened
        // to by process 7 survives the end of 5 and goes with 7.
        bool by_listener = q->listener_kind == kShellListener && q->destroy_with_listener;
        if (!p || (by_listener ? q->listener_pid == pid : q->owner_pid == pid)) match = q;
      }
    }
    if (!match) break;
    destroyJavaQueue(match);
  }
  if (!p) return 0;
  // Results that arrive for it after its end are dropped.
  if (return_queue) {
    char scratch[1];
    // Size 0 discards each result without copying anything; the loop ends when none for this
    // process is left or the lock fails.
    while (take_bucket(return_queue, scratch, 0, nullptr, for_pid, pid) >= 0) {
    }
  }
  // Queues the process listened to without the flag keep living without the listener.
  std::vector<JavaQueue *> listened;
  {
    ListLock lock;
    for (JavaQueue *q = queues; q; q = q->next)
      if (q->listener_kind == kShellListener && q->listener_pid == pid && pid != 0) {
        // Held under the mutex, so the queues stay valid while their listeners are removed after
        // its release.
        ++q->refs;
        listened.push_back(q);
      }
  }
  for (JavaQueue *q : listened) {
    removeJavaQueueListener(q);
    let_go(q);
  }
  return 0;
}

void java_stop() {
  // Does nothing when no JVM was started or the start failed, so repeated calls are harmless.
  if (!started_once || start_result < 0) return;
  stopJavaVM();
  exec_queue = return_queue = nullptr;
  start_result = -2;  // the stopped JVM is not used again
  free_bridge();
  unloadJavaVM();
}

void bi_java_install() {
  static constexpr bi_row rows[] = {
      {"java.new.queue", bi_java_new_queue},
      {"java.destroy.queue", bi_java_destroy_queue},
      {"java.install.listener", bi_java_install_listener},
      {"java.uninstall.listener", bi_java_uninstall_listener},
      {"java.put.bucket", bi_java_put_bucket},
      {"java.get.bucket", bi_java_get_bucket},
      {"java.lookup.queue", bi_java_lookup_queue},
      {"java.execute.static.method", bi_java_execute},
      {"java.execute.static.method.sync", bi_java_execute_sync},
      {"java.execute.static.method.async", bi_java_execute_async},
      {"ams.control", bi_ams_control},
  };
  bi_install("builtins", rows);
  // Has java_remove_queues run as part of a process's release, which is what ends its queues and
  // listeners when the program did not.
  bi_register_process_release(1, "java queues", release_process_queues);
}

#ifdef NTV_TEST_SEAMS
int java_test_put(int32_t queue, const void *data, int32_t size, const char *header) {
  return jvmPutBucket(queue, data, size, header);
}
int java_test_get(int32_t queue, void *buffer, int32_t size, char *header) {
  return jvmGetBucket(queue, buffer, size, header);
}
int java_queue_count() {
  if (!list_mutex) return 0;
  ListLock lock;
  int n = 0;
  // The two queues of the bridge are counted as well.
  for (JavaQueue *q = queues; q; q = q->next) ++n;
  return n;
}
#endif
