/* The bridge library jvm2vvm between the JVM's threads and the shell's Java queues: the
 * functions the shell binds when it loads the library (interface version 4) and the callbacks and
 * logging functions it hands over. Shared by the shell and the library; plain C. */
#ifndef NTV_JVM2VVM_H
#define NTV_JVM2VVM_H
#include <stdint.h>

#define JVM2VVM_VERSION 4
/* Header buffers the callbacks fill: a header text of at most 1023 bytes and its zero byte. */
#define JVM2VVM_HEADER_MAX 1024

#ifdef __cplusplus
extern "C" {
#endif

/* 0; -1 no such queue; -3 empty bucket; -4 header of 1024 or more; -5 out of memory; -6, -7
 * lock failures (-6 also a full queue when the put runs on the shell's own thread, which never
 * waits for a place). header may be null. */
typedef int (*JvmPutBucketFn)(int32_t queue, const void *data, int32_t size, const char *header);
/* Bytes copied (the rest of a longer bucket is dropped); -1 no such queue; -3 lock failure; -4
 * empty. header (null or JVM2VVM_HEADER_MAX bytes) receives the header text. */
typedef int (*JvmGetBucketFn)(int32_t queue, void *buffer, int32_t size, char *header);
/* The data size of the oldest bucket (kept), its header copied; -1, -3, -4 as above. */
typedef int (*JvmLookupQueueFn)(int32_t queue, char *header);
/* 0 (a Java-side listener is installed or was); -2 no such queue; -3 a shell-side listener. */
typedef int (*JvmInstallListenerFn)(int32_t queue);
typedef void (*JvmErrorLogFn)(const char *source, int line, const char *function, int code, const char *format, ...);
typedef void (*JvmDebugLogFn)(const char *format, ...);

void setJvmPutBucketCallBack(JvmPutBucketFn fn);
void setJvmGetBucketCallBack(JvmGetBucketFn fn);
void setJvmLookupQueueCallBack(JvmLookupQueueFn fn);
void setJvmInstallListenerCallBack(JvmInstallListenerFn fn);
void setJvmErrorLog(JvmErrorLogFn fn);
void setJvmDebugLog(JvmDebugLogFn fn);
int retrieveVersion(void);

#ifdef __cplusplus
}
#endif
#endif
