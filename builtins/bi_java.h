// The Java queues and the Java bridge: numbered queues of buckets (a header text below 1024
// bytes and a block of data) held in the shell, which 4GL programs and JVM threads put into,
// take from and listen to; the bridge library jvm2vvm (loaded on first use, interface version 4)
// through which JVM threads call the four callbacks; the static method calls of
// java.execute.static.method and its .sync and .async forms, whose results come back on the
// return queue; the java.* built-ins and ams.control.
//
// Threads: JVM threads enter only through the callbacks. The queue list has a mutex, each queue
// its own (never taken while the list mutex is held); a queue found by a thread is held by a
// reference, so that a destroy on another thread frees it only after the last user let go. A
// JVM thread's put into a full queue waits for a free place; one on the shell's own thread
// returns at once. A shell-side listener is a semaphore that the input multiplexer waits on:
// the shell's thread posts the channel events (type 37) and wakes the processes whose results
// have arrived.
#pragma once
#include <cstdint>

struct proc_header;

// The queues of the ending process (null: every queue): a queue whose shell-side listener has
// the destroy-with-listener flag goes with its listener, any other with its owner; a queue only
// listened to by the process keeps living without its listener. 0.
int java_remove_queues(proc_header *p);
// The shell's end: when the JVM was started, stops it (vm_builtins.java_stop).
void java_stop();

// Installs the java.* built-ins and ams.control and registers the process end (destroy phase 1).
void bi_java_install();

#ifdef NTV_TEST_SEAMS
// The callbacks as JVM threads call them, and the number of queues.
int java_test_put(int32_t queue, const void *data, int32_t size, const char *header);
int java_test_get(int32_t queue, void *buffer, int32_t size, char *header);
int java_queue_count();
#endif
