// The Java virtual machine in the shell's own process: loading the JVM library, its options
// (library path, class path, JIT switch, maximum heap, the options file), the start through
// JNI, the version check, the two daemon classes of vjvmi.jar and the start of the method
// dispatcher; the one way the shell calls Java (a static void method) and the stop. Started on
// first use by the Java bridge (builtins/bi_java.h). Built with the JDK's jni.h; without it
// every start fails (-2).
//
// Linux forms: the library of the name "java" is the JDK's lib/server/libjvm.so (JAVA_HOME, else
// the JDK of the `java` on PATH), ':' separates class-path entries, the library path is
// LD_LIBRARY_PATH extended with $VSE/shlib (and $VESKHOME/shlib) and reaches the JVM as
// -Djava.library.path; the shell's SIGINT and SIGTERM handlers are put back after the start,
// while SIGSEGV, SIGFPE and the others stay HotSpot's, which chains to the shell's handlers
// installed before it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// 0 running with the dispatcher started; -2 no JVM library, entry points, JVM or version; -3 no
// daemon classes or dispatcher; -7 JVM_OPTIONS_FILE names a file that cannot be opened.
int startJavaVM(int32_t queue_id);
// Stops the Java-side daemons, releases the classes and marks the JVM stopped (it is not
// destroyed: its threads may live on): 0.
int stopJavaVM();
// Forgets the JVM library's entry points; the library is freed only when no JVM was created
// from it (a created JVM's threads run its code to the process's end).
void unloadJavaVM();
// Calls the static void method of the class (a global class reference) with the arguments, on
// the calling thread's own JNI environment: 0; -1 for a signature whose result is not V, no JVM,
// a thread the JVM does not know, a method not found, or a method that threw (described and
// cleared).
int executeStaticJavaMethod(void *cls, const char *name, const char *signature, ...);
// A Java system property into buffer (size bytes, cut to fit, always terminated; a property that
// is not set gives ""): 0, or -1.
int getJavaSystemProperty(char *buffer, int size, const char *name);
// 0, or negative when the JVM's version cannot be read.
int checkJVMVersion();
// The daemon class QueueListenerDaemon (null while not held).
void *java_daemon_class();

// Version texts compared as the version check compares them: <0, 0, >0.
int java_version_compare(const char *a, const char *b);
// The version check's trace of the JVM's "java.version" (the text before a '"', at most 256
// characters) against the recommended 1.4.2: a lower version is only a warning.
void java_report_version(const char *value);

// The log and trace functions of the Java integration, also handed to the bridge library: an
// error block of the log (source file and line, function as keyword, code as flags) and a trace
// line with the prefix "J" (no log-file lock, so JVM threads may write). java_trace writes only
// while the shell's -dbgjvmi is on.
void java_error_log(const char *source, int line, const char *function, int code, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
void java_debug_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
bool java_trace_on();
#define java_trace(...) \
  do {                                 \
    if (java_trace_on()) java_debug_log(__VA_ARGS__); \
  } while (0)

// Where the trace lines go (default: the shell's trace output with the prefix "J").
extern void (*java_trace_writer)(const char *text);
// The options the last start passed to the JVM, in order.
const std::vector<std::string> &java_vm_options();
#ifdef NTV_TEST_SEAMS
// Builds the options as a start would (the options file read once per shell, as there), without
// starting: the result of reading the file (negative: the start's failure).
int java_build_options_for_test();
void java_vm_reset_for_test();  // the options file is read again
#endif
