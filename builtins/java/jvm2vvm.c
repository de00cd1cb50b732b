/* The bridge library jvm2vvm: the native side of com.vesk.veskvm.VvmQueues. The shell binds the
 * set* functions and retrieveVersion when it loads the library and hands over its callbacks;
 * the JVM loads the same file (System.load of "jvm2vvm.so" along java.library.path), so that
 * the natives find the callbacks the shell stored. */
#include <jni.h>
#include <string.h>

#include "jvm2vvm.h"

static JvmPutBucketFn put_bucket;
static JvmGetBucketFn get_bucket;
static JvmLookupQueueFn lookup_queue;
static JvmInstallListenerFn install_listener;
static JvmErrorLogFn error_log;
static JvmDebugLogFn debug_log;

void setJvmPutBucketCallBack(JvmPutBucketFn fn) { put_bucket = fn; }
void setJvmGetBucketCallBack(JvmGetBucketFn fn) { get_bucket = fn; }
void setJvmLookupQueueCallBack(JvmLookupQueueFn fn) { lookup_queue = fn; }
void setJvmInstallListenerCallBack(JvmInstallListenerFn fn) { install_listener = fn; }
void setJvmErrorLog(JvmErrorLogFn fn) { error_log = fn; }
void setJvmDebugLog(JvmDebugLogFn fn) { debug_log = fn; }
int retrieveVersion(void) { return JVM2VVM_VERSION; }

/* The bridge answers -100 while the shell has handed over no callbacks. */
enum { NOT_BOUND = -100 };

/* A header of at most JVM2VVM_HEADER_MAX - 1 bytes into a Java byte array (zero-terminated
 * when it has room). */
static void give_header(JNIEnv *env, jbyteArray out, const char *header) {
  if (!out) return;
  jsize room = (*env)->GetArrayLength(env, out);
  jsize n = (jsize)strlen(header);
  if (n > room) n = room;
  (*env)->SetByteArrayRegion(env, out, 0, n, (const jbyte *)header);
  if (n < room) {
    jbyte zero = 0;
    (*env)->SetByteArrayRegion(env, out, n, 1, &zero);
  }
}

JNIEXPORT jint JNICALL Java_com_vesk_veskvm_VvmQueues_putBucket(JNIEnv *env, jclass cls, jint queue, jbyteArray data,
                                                               jstring header) {
  (void)cls;
  if (!put_bucket) return NOT_BOUND;
  jsize size = data ? (*env)->GetArrayLength(env, data) : 0;
  jbyte *bytes = data ? (*env)->GetByteArrayElements(env, data, NULL) : NULL;
  const char *text = header ? (*env)->GetStringUTFChars(env, header, NULL) : NULL;
  int rc = put_bucket(queue, bytes, size, text);
  if (text) (*env)->ReleaseStringUTFChars(env, header, text);
  if (bytes) (*env)->ReleaseByteArrayElements(env, data, bytes, JNI_ABORT);
  return rc;
}

JNIEXPORT jint JNICALL Java_com_vesk_veskvm_VvmQueues_getBucket(JNIEnv *env, jclass cls, jint queue, jbyteArray buffer,
                                                               jbyteArray header) {
  (void)cls;
  if (!get_bucket) return NOT_BOUND;
  char text[JVM2VVM_HEADER_MAX] = "";
  jsize size = buffer ? (*env)->GetArrayLength(env, buffer) : 0;
  jbyte *bytes = buffer ? (*env)->GetByteArrayElements(env, buffer, NULL) : NULL;
  char none[1];
  int rc = get_bucket(queue, bytes ? (void *)bytes : none, size, text);
  if (bytes) (*env)->ReleaseByteArrayElements(env, buffer, bytes, 0);
  if (rc >= 0) give_header(env, header, text);
  return rc;
}

JNIEXPORT jint JNICALL Java_com_vesk_veskvm_VvmQueues_lookupQueue(JNIEnv *env, jclass cls, jint queue, jbyteArray header) {
  (void)cls;
  if (!lookup_queue) return NOT_BOUND;
  char text[JVM2VVM_HEADER_MAX] = "";
  int rc = lookup_queue(queue, text);
  if (rc >= 0) give_header(env, header, text);
  return rc;
}

JNIEXPORT jint JNICALL Java_com_vesk_veskvm_VvmQueues_installListener(JNIEnv *env, jclass cls, jint queue) {
  (void)env;
  (void)cls;
  return install_listener ? install_listener(queue) : NOT_BOUND;
}

static void log_text(JNIEnv *env, jstring text, int error) {
  const char *t = text ? (*env)->GetStringUTFChars(env, text, NULL) : NULL;
  if (!t) return;
  if (error && error_log) error_log("vjvmi", 0, "java", 0, "%s", t);
  if (!error && debug_log) debug_log("%s\n", t);
  (*env)->ReleaseStringUTFChars(env, text, t);
}

JNIEXPORT void JNICALL Java_com_vesk_veskvm_VvmQueues_error(JNIEnv *env, jclass cls, jstring text) {
  (void)cls;
  log_text(env, text, 1);
}

JNIEXPORT void JNICALL Java_com_vesk_veskvm_VvmQueues_debug(JNIEnv *env, jclass cls, jstring text) {
  (void)cls;
  log_text(env, text, 0);
}

JNIEXPORT jboolean JNICALL Java_com_vesk_veskvm_VvmQueues_debugOn(JNIEnv *env, jclass cls) {
  (void)env;
  (void)cls;
  return debug_log ? JNI_TRUE : JNI_FALSE;
}
