// Buckets: plain texts sent to one 4GL process by pid and received in arrival order
// (send.bucket, receive.bucket$, send.wait). A receiver with an empty queue sleeps until a
// sender appends a bucket and wakes it.
#pragma once
#include <cstdint>

struct proc_header;

// One bucket (in the receiver's memory group, or the sender's when the receiver has none).
struct bucket_node {
  char *text;  // the node's own text
  int32_t zero1;
  int32_t sender;
  int32_t zero2;
  bucket_node *next;
  int32_t length;  // bytes, without a terminator
};

// Appends a bucket with that text to the receiver's queue and wakes it when it waits for one:
// false (nothing allocated) when the receiver does not exist or is ending.
bool bucket_send(proc_header *sender, int32_t receiver_pid, const char *text, int32_t length);
// The number of buckets waiting in a process's queue.
int bucket_count(const proc_header *p);

// Installs send.bucket, receive.bucket$ and send.wait.
void vm_bucket_builtins_install();
