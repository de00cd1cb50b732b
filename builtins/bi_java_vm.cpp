// The Java virtual machine's start and stop, its options and the static method call.
#include "builtins/bi_java_vm.h"

#include <climits>
#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/al_clock.h"
#include "base/al_log.h"
#include "base/al_path.h"
#include "base/al_sli.h"
#include "base/debug_bits.h"
#include "base/services.h"
#include "builtins/bi_java.h"
#include "vm/vm.h"

#ifdef NTV_HAVE_JNI
#include <jni.h>
#endif

namespace {

constexpr const char *kSource = "java_integr";
// Limit for paths, options and message texts, the closing zero included, so a text can have at
// most 8191 characters.
constexpr size_t kPathMax = 8192;
constexpr const char *kMinimumVersion = "1.4.2";
// build_options cuts this prefix off with substr(20) and the class path's with substr(18); a
// change to either text needs the matching number changed there.
constexpr const char *kLibraryPathOption = "-Djava.library.path=";  // 20 characters
constexpr const char *kClassPathOption = "-Djava.class.path=";      // 18 characters

void default_writer(const char *text) { vsh_trace_line("J", text); }

// The options file, read once per shell: its lines in file order, and which of them gave the
// library path and the class path (-1: none).
std::vector<std::string> option_lines;
// Set when reading begins, before a file is opened, so later starts reuse option_lines instead of
// reading again.
bool options_read = false;
int file_library_path = -1, file_class_path = -1;
// The options of the latest start whose vector could be built; a failed build leaves the earlier
// ones in place.
std::vector<std::string> last_options;

bool starts(const std::string &line, const char *prefix) { return line.compare(0, std::strlen(prefix), prefix) == 0; }

// Reads one options file: false when it cannot be opened.
bool read_options_file(const std::string &name) {
  std::ifstream in(name);
  if (!in) return false;
  java_trace("Reading %s:\n", name.c_str());
  std::string line;
  while (std::getline(in, line)) {
    // A file with CR LF line ends would otherwise carry the CR into the option text, and the
    // duplicate test below would miss equal lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line.size() > kPathMax - 1) {  // never passed cut: left out whole, and said so
      java_error_log(kSource, __LINE__, "read_jvm_options", 0, "Line of %zu characters in %s left out (at most %zu)",
                     line.size(), name.c_str(), kPathMax - 1);
      continue;
    }
    // Only an exactly equal text counts as a duplicate, and the first one keeps its place. Two
    // different -Xmx lines both stay, in file order.
    bool seen = false;
    for (const std::string &l : option_lines) seen |= l == line;
    if (seen) continue;
    java_trace("%s\n", line.c_str());
    option_lines.push_back(line);
    // The file wins over the resource: with the resource at 0, build_options adds no -Xmx of its
    // own and the file's line is passed on with the others. The resource itself is changed, so
    // this outlasts the current start.
    if (starts(line, "-Xmx") && java_max_heap_size != 0) {
      java_trace("Skipping resource java_max_heap_size=%d because of %s in %s\n", int(java_max_heap_size), line.c_str(),
                 name.c_str());
      java_max_heap_size = 0;
    }
    if (starts(line, "-Djava.compiler=") && java_jit_compiler_on == 0) {
      java_trace("Skipping resource java_jit_compiler_on=%d because of %s in %s\n", int(java_jit_compiler_on),
                 line.c_str(), name.c_str());
      // Any value but 0 keeps build_options from adding -Djava.compiler=NONE beside the file's own
      // setting.
      java_jit_compiler_on = 1;
    }
    // The index is overwritten by each further match, so the last library path or class path line
    // is the one used.
    if (starts(line, kLibraryPathOption)) file_library_path = int(option_lines.size()) - 1;
    if (starts(line, kClassPathOption)) file_class_path = int(option_lines.size()) - 1;
  }
  return true;
}

// Gives -7 when the file named by JVM_OPTIONS_FILE cannot be opened, 0 when no line was kept and 1
// otherwise. A named file has no fallback. Without a name, jvm_options in the current directory is
// tried first and the one under $VSE/java only if that cannot be opened; having neither is no
// error.
int read_jvm_options() {
  options_read = true;
  const char *named = al_getenv("JVM_OPTIONS_FILE", 0);
  if (named && *named) {
    if (!read_options_file(named)) {
      java_trace("JVM_OPTIONS_FILE specified, but can not find %s\n", named);
      java_error_log(kSource, __LINE__, "read_jvm_options", 0, "JVM_OPTIONS_FILE specified, but can not find %s", named);
      return -7;
    }
  } else if (!read_options_file("jvm_options")) {
    read_options_file(std::string(al_vse_dir()) + "/java/jvm_options");
  }
  return option_lines.empty() ? 0 : 1;
}

// The library path: LD_LIBRARY_PATH, $VSE/shlib and $VESKHOME/shlib, stored back.
void AddJavaLibsToEnvVar() {
  // With "/a" in the variable, "/vse" as the VSE directory and "/v" as VESKHOME, the result is
  // "/a:/vse/shlib:/v/shlib".
  const char *var = "LD_LIBRARY_PATH";
  const char *current = al_getenv(var, 0);
  if (current) {
    java_trace("Read from environment: %s=%s\n", var, current);
  } else {
    java_trace("Can not read %s from environment\n", var);
    java_trace("%s should be set by ipc_boot, vlogind or asm_srv\n", var);
  }
  std::string shlib = std::string(al_vse_dir()) + "/shlib";
  std::string path = current && *current ? std::string(current) + ":" + shlib : shlib;
  if (path.size() >= kPathMax) {
    path.clear();
    java_error_log(kSource, __LINE__, "AddJavaLibsToEnvVar", 0, "Unable to create environment var SYSLIB_PATH");
  }
  if (const char *home = al_getenv("VESKHOME", 0); home && *home) {
    std::string more = path + ":" + home + "/shlib";
    // The addition is taken whole or not at all, since a cut path would name a wrong directory.
    if (more.size() < kPathMax) path = more;
    else java_error_log(kSource, __LINE__, "AddJavaLibsToEnvVar", 0, "Unable to append VESKHOME environment var to SYSLIB_PATH");
  }
  java_trace("Setting %s to %s\n", var, path.c_str());
  al_putenv(var, path.c_str());
  const char *back = al_getenv(var, 0);
  if (back) java_trace("Readback from environment: %s=%s\n", var, back);
  else java_error_log(kSource, __LINE__, "AddJavaLibsToEnvVar", 0, "Unable to set environment var SYSLIB_PATH");
}

// The class path built from VSE_CLASSPATH, the archives of $VSE/java and CLASSPATH, with ':'.
std::string built_class_path() {
  // Serves as input and output: the java directory goes in, and the loop below reads a list
  // separated by ';' out of it.
  char buffer[kPathMax];
  std::snprintf(buffer, sizeof buffer, "%s/%s", al_vse_dir(), "java");
  PrependJavaFilesToClassPath(buffer);
  // ':' between entries; an empty entry (the current directory, to Java) is left out.
  std::string path;
  // For "a.jar;;b.jar" the entries are "a.jar", an empty one and "b.jar", which gives
  // "a.jar:b.jar". The last entry has no ';' and moves p onto the closing zero, which ends the
  // loop.
  for (const char *p = buffer; *p;) {
    const char *end = std::strchr(p, ';');
    std::string entry = end ? std::string(p, end) : std::string(p);
    // p must move on before the test for an empty entry, or the continue would meet the same ';'
    // forever.
    p = end ? end + 1 : p + entry.size();
    if (entry.empty()) continue;
    if (!path.empty()) path += ':';
    path += entry;
  }
  return path;
}

// The option vector of a start, in the JVM's order; the result of reading the options file.
int build_options(std::vector<std::string> *out) {
  // Has to come first: without a library path line in the options file, the value stored here is
  // read back below as the JVM's library path.
  AddJavaLibsToEnvVar();
  std::string class_path = built_class_path();
  if (!options_read) {
    int rc = read_jvm_options();
    // Only a negative result stops the start; 0 and 1 both go on, with or without lines from a
    // file.
    if (rc < 0) return rc;
  }
  out->clear();
  std::string library = file_library_path >= 0 ? option_lines[size_t(file_library_path)].substr(20)
                                               : std::string(al_getenv("LD_LIBRARY_PATH", 0) ? al_getenv("LD_LIBRARY_PATH", 0) : "");
  std::string lib_option = kLibraryPathOption + library;
  if (lib_option.size() >= kPathMax) lib_option.resize(kPathMax - 1);
  java_trace("Setting JVM library path to %s\n", library.c_str());
  out->push_back(lib_option);
  std::string cp = kClassPathOption;
  // The file's class path goes in front, so its classes are found first: "/x.jar" from the file
  // and a built "a.jar:b.jar" give "/x.jar:a.jar:b.jar".
  if (file_class_path >= 0) cp += option_lines[size_t(file_class_path)].substr(18) + ":";
  // The built class path is added whole or left out whole, never cut in the middle of an entry.
  if (cp.size() + class_path.size() < kPathMax) {
    cp += class_path;
  } else {
    java_error_log(kSource, __LINE__, "startJavaVM", 0, "Unable to append constructed classpath to %s", class_path.c_str());
    // Reached with a file line of the full 8191 characters: the added ':' makes 8192, and the cut
    // takes just that ':' away again.
    if (cp.size() >= kPathMax) cp.resize(kPathMax - 1);
  }
  java_trace("Setting JVM classpath to %s\n", cp.c_str());
  out->push_back(cp);
  if (java_jit_compiler_on == 0) {
    java_trace("Turning JIT compiler off\n");
    out->push_back("-Djava.compiler=NONE");
  }
  if (java_max_heap_size != 0) {
    java_trace("Max heap size set to %d\n", int(java_max_heap_size));
    // The number carries no unit letter, so the JVM reads it as bytes.
    out->push_back("-Xmx" + std::to_string(java_max_heap_size));
  }
  // Class path lines are left out because the value in use is already part of the option pushed
  // above, and a second -Djava.class.path would compete with it. Library path lines are passed
  // again as they stand.
  for (const std::string &line : option_lines)
    if (!starts(line, kClassPathOption)) out->push_back(line);
  java_trace("Starting the JavaVM using JNI with options:\n");
  for (const std::string &o : *out) java_trace("%s\n", o.c_str());
  return 0;
}

// One number of a version text: digits up to the first character that is no digit.
int version_number(const std::string &part) { return std::atoi(part.c_str()); }

// Splits a version into three numbers, with missing parts as 0: "1.4.2_05" gives 1, 4, 2 and "1.4"
// gives 1, 4, 0.
void split_version(const char *text, int numbers[3]) {
  std::string v = text;
  numbers[0] = numbers[1] = numbers[2] = 0;
  size_t dot = v.find('.');
  // "1.4.2": the first number from the one character before the first '.' when more precede it.
  std::string first = dot == std::string::npos ? v : v.substr(0, dot);
  if (first.size() >= 2) first = first.substr(first.size() - 1);
  numbers[0] = version_number(first);
  if (dot == std::string::npos) return;
  std::string rest = v.substr(dot + 1);
  size_t dot2 = rest.find('.');
  numbers[1] = version_number(rest.substr(0, dot2));
  if (dot2 == std::string::npos) return;
  std::string third = rest.substr(dot2 + 1);
  size_t end = third.find_first_of("_-");
  numbers[2] = version_number(third.substr(0, end));
}

}  // namespace

// Receives the finished trace texts and can be replaced, for instance to capture them.
// java_debug_log calls it without a test, so it must never be null.
void (*java_trace_writer)(const char *text) = default_writer;

bool java_trace_on() { return (vsh_debug_flags & DBG_JVMI) != 0; }

void java_error_log(const char *source, int line, const char *function, int code, const char *format, ...) {
  char text[kPathMax];
  va_list ap;
  va_start(ap, format);
  if (!format) format = "%s";
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // The finished text goes through "%s", so that a percent sign in a path or message is not taken
  // for a format again.
  Log_mesg(source ? source : kSource, line, function ? function : "", uint32_t(code), "%s", text);
}

// Formats into a fixed buffer, cutting a longer message at 8191 characters, and hands it to the
// current writer.
void java_debug_log(const char *format, ...) {
  char text[kPathMax];
  if (!format) {
    java_trace_writer("Empty message string\n");
    return;
  }
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  java_trace_writer(text);
}

// Compares number by number and not as text, so "1.10.0" is higher than "1.4.2" (10 against 4).
// Anything after '_' or '-' in the third part is ignored: "1.4.2_05" equals "1.4.2_19".
int java_version_compare(const char *a, const char *b) {
  int x[3], y[3];
  split_version(a, x);
  split_version(b, y);
  for (int i = 0; i < 3; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

// Looks at no more than 256 characters and ends the version at the first '"', if there is one. An
// old version only changes the trace text; it does not stop the start.
void java_report_version(const char *value) {
  std::string version(value, strnlen(value, 256));
  version = version.substr(0, version.find('"'));
  if (java_version_compare(version.c_str(), kMinimumVersion) >= 0)
    java_trace("Got Java version %s, recommended %s or higher\n", version.c_str(), kMinimumVersion);
  else
    java_trace("Warning: got Java version %s, recommended %s or higher\n", version.c_str(), kMinimumVersion);
}

// The reference stays valid for the life of the program, but the next start replaces the contents.
const std::vector<std::string> &java_vm_options() { return last_options; }

#ifdef NTV_TEST_SEAMS
// Runs the same building as a start without loading a JVM; the result can then be read through
// java_vm_options.
int java_build_options_for_test() {
  std::vector<std::string> options;
  int rc = build_options(&options);
  if (rc == 0) last_options = options;
  return rc;
}
// Makes the next build read the options file again. java_max_heap_size and java_jit_compiler_on
// keep what an earlier file changed in them, so a test has to set these itself.
void java_vm_reset_for_test() {
  option_lines.clear();
  options_read = false;
  file_library_path = file_class_path = -1;
  last_options.clear();
}
#endif

#ifdef NTV_HAVE_JNI

namespace {

using CreateFn = jint (*)(JavaVM **, void **, void *);

JavaVM *jvm = nullptr;
// Belongs to the thread that created the JVM, as a JNI environment is valid on its own thread
// only; code that may run on another thread uses thread_env.
JNIEnv *main_env = nullptr;
// Global references, held from loadJavaDaemonClasses to unloadJavaDaemonClasses; either both are
// set or neither after a load.
jclass dispatcher_class = nullptr, daemon_class = nullptr;
void *java_library = nullptr, *jvm_library = nullptr;
void *init_args_fn = nullptr;
CreateFn create_fn = nullptr;
bool created = false;  // a JVM was created from the loaded library (never freed then)

// The JDK's home: JAVA_HOME, else the JDK of the `java` command on PATH.
std::string java_home() {
  if (const char *home = al_getenv("JAVA_HOME", 0); home && *home) return home;
  const char *path = std::getenv("PATH");
  std::string list = path ? path : "";
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string candidate = list.substr(start, end - start) + "/java";
    start = end + 1;
    char resolved[PATH_MAX];
    // realpath follows links, so that a link such as /usr/bin/java leads to the JDK's real
    // directory. An entry without an executable java is passed over.
    if (access(candidate.c_str(), X_OK) != 0 || !realpath(candidate.c_str(), resolved)) continue;
    std::string r = resolved;  // <home>/bin/java
    size_t slash = r.rfind("/bin/java");
    // "/opt/jdk/bin/java" gives "/opt/jdk". A java that resolves to some other layout does not end
    // the search; the next PATH entry is tried.
    if (slash != std::string::npos) return r.substr(0, slash);
  }
  return "";
}

// The file behind the library names "java" and "jvm": the JDK's lib/server/libjvm.so.
void *load_java_library(const char *name) {
  // The name only appears in the trace: both names lead to the same file. A handle still null
  // after the call tells the caller that loading failed.
  std::string file = java_home() + "/lib/server/libjvm.so";
  void *handle = nullptr;
  java_trace("Loading %s from %s\n", name, file.c_str());
  SearchAndLoad(nullptr, &handle, file.c_str());
  return handle;
}

int retrieveJNIFunctionPointers() {
  if (java_library) return 1;
  java_library = load_java_library("java");
  if (!java_library) {
    java_error_log(kSource, __LINE__, "retrieveJNIFunctionPointers", 0, "Unable to open java library (no execute permissions?)");
    java_trace("Loading java system library dynamically failed\n");
    return 0;
  }
  // The library is registered before the lookup on the next line, which takes no handle of its
  // own.
  al_sli_set_java_library(java_library);
  init_args_fn = al_sli_java_init_args();
  if (!init_args_fn) {
    jvm_library = load_java_library("jvm");
    if (!jvm_library) {
      java_error_log(kSource, __LINE__, "retrieveJNIFunctionPointers", 0, "Unable to open jvm library (no execute permissions?)");
      java_trace("Loading jvm system library dynamically failed\n");
      return 0;
    }
    init_args_fn = al_sli_symbol(jvm_library, "JNI_GetDefaultJavaVMInitArgs");
    create_fn = reinterpret_cast<CreateFn>(al_sli_symbol(jvm_library, "JNI_CreateJavaVM"));
  } else {
    // Both entry points come from the same library: here the java library, in the branch above the
    // jvm library.
    create_fn = reinterpret_cast<CreateFn>(al_sli_symbol(java_library, "JNI_CreateJavaVM"));
  }
  if (!init_args_fn || !create_fn) {
    java_error_log(kSource, __LINE__, "retrieveJNIFunctionPointers", 0, "Unable to find shared functions in java system library");
    // Drops the handles too, so that the next start loads afresh instead of leaving at the first
    // test.
    unloadJavaVM();
    java_trace("Unable to find shared library function in java library\n");
    return 0;
  }
  java_trace("Dynamic load of java system library succeeded\n");
  return 1;
}

// The JNI environment of the calling thread (the creating thread's, or a JVM thread's).
JNIEnv *thread_env() {
  if (!jvm) return nullptr;
  JNIEnv *env = nullptr;
  // GetEnv does not attach a thread: one that is unknown to the JVM gets null here, and its
  // callers then fail with -1.
  if (jvm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_2) != JNI_OK) return nullptr;
  return env;
}

void unloadJavaDaemonClasses() {
  java_trace("Unloading Java daemon classes\n");
  JNIEnv *env = thread_env();
  if (dispatcher_class && env) env->DeleteGlobalRef(dispatcher_class);
  if (daemon_class && env) env->DeleteGlobalRef(daemon_class);
  dispatcher_class = daemon_class = nullptr;
}

// Takes the name twice: with slashes as FindClass needs it, and with dots for the error log. Null
// on failure.
jclass hold_class(JNIEnv *env, const char *name, const char *dotted) {
  jclass local = env->FindClass(name);
  // The reference from FindClass is only local to the current thread and call; the class is used
  // in later calls, so a global one is made.
  jclass global = local ? static_cast<jclass>(env->NewGlobalRef(local)) : nullptr;
  if (local) env->DeleteLocalRef(local);
  if (!global) {
    // A pending exception must be cleared, since most JNI functions may not be called while one is
    // waiting.
    if (env->ExceptionCheck()) env->ExceptionClear();
    java_error_log(kSource, __LINE__, "loadJavaDaemonClasses", 0, "Unable to load class: %s", dotted);
  }
  return global;
}

int loadJavaDaemonClasses() {
  java_trace("Loading Java daemon classes\n");
  if (!main_env) {
    java_trace("Loading Java daemon classes failed: no VM avaialable\n");
    return -1;
  }
  dispatcher_class = hold_class(main_env, "com/vesk/veskvm/DispatchMethodListener", "com.vesk.veskvm.DispatchMethodListener");
  if (dispatcher_class)
    daemon_class = hold_class(main_env, "com/vesk/veskvm/QueueListenerDaemon", "com.vesk.veskvm.QueueListenerDaemon");
  if (!dispatcher_class || !daemon_class) {
    // If only the dispatcher was found it is released again, so that no half-loaded pair remains.
    unloadJavaDaemonClasses();
    return -1;
  }
  return 0;
}

// The handlers the shell puts back after the start.
constexpr int kShellSignals[] = {SIGINT, SIGTERM};

}  // namespace

// Calls a static void method on the calling thread, which must be known to the JVM. The arguments
// after the signature are not checked against it, so their types must match exactly, such as a
// jint for "(I)V". Gives 0, or -1 for any failure, with no Java exception left pending.
int executeStaticJavaMethod(void *cls, const char *name, const char *signature, ...) {
  java_trace("Starting method %s with signature %s on C-level\n", name, signature);
  const char *close = std::strchr(signature, ')');
  // The return type stands right after ')': "(I)V" passes, "()I" is refused, because the call
  // below is the one for void methods.
  if (!close || close[1] != 'V') {
    java_error_log(kSource, __LINE__, "executeStaticJavaMethod", 0, "Only static void method calls are supported");
    return -1;
  }
  JNIEnv *env = thread_env();
  if (!env || !cls) return -1;
  // An exception left from an earlier call would make the method lookup invalid.
  env->ExceptionClear();
  jmethodID method = env->GetStaticMethodID(static_cast<jclass>(cls), name, signature);
  if (!method) {
    env->ExceptionClear();
    java_error_log(kSource, __LINE__, "executeStaticJavaMethod", 0,
                   "Unable to locate static void method %s for this class\nsignature is %s", name, signature);
    java_trace("Method %s with signature %s failed\n", name, signature);
    return -1;
  }
  va_list ap;
  va_start(ap, signature);
  env->CallStaticVoidMethodV(static_cast<jclass>(cls), method, ap);
  va_end(ap);
  if (env->ExceptionOccurred()) {
    java_trace("Exception occured in %s %s\n", name, signature);
    env->ExceptionDescribe();
    env->ExceptionClear();
    java_trace("Exception cleared\n");
    return -1;  // the method failed: not reported as a success
  }
  return 0;
}

// Needs a size of at least 1. On -1 the buffer may be unset, so it may be read only after 0; a
// longer value is cut to size - 1 characters.
int getJavaSystemProperty(char *buffer, int size, const char *name) {
  JNIEnv *env = thread_env();
  if (!env) {
    java_trace("Loading Java lang system classes failed: no VM avaialable\n");
    return -1;
  }
  jstring key = env->NewStringUTF(name);
  jclass system = env->FindClass("java/lang/System");
  if (!system) {
    env->ExceptionClear();
    java_trace("Loading Java lang system classes failed: class not found\n");
    return -1;
  }
  jmethodID get = env->GetStaticMethodID(system, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;");
  if (!get) {
    env->ExceptionClear();
    java_trace("Method getProperty with signature (String)String failed\n");
    return -1;
  }
  env->ExceptionClear();
  auto value = static_cast<jstring>(env->CallStaticObjectMethod(system, get, key));
  if (env->ExceptionOccurred()) {
    java_trace("Exception occured in java/lang/System (Ljava/lang/String;)Ljava/lang/String;\n");
    env->ExceptionDescribe();
    env->ExceptionClear();
    java_trace("Exception cleared\n");
    return -1;
  }
  buffer[0] = 0;
  if (value) {  // a property that is not set is the empty text
    const char *text = env->GetStringUTFChars(value, nullptr);
    if (text) {
      std::snprintf(buffer, size_t(size), "%s", text);
      env->ReleaseStringUTFChars(value, text);
    }
    env->DeleteLocalRef(value);
  }
  // Local references are otherwise freed only on return to Java, which may not happen on the
  // thread that created the JVM.
  env->DeleteLocalRef(key);
  env->DeleteLocalRef(system);
  return 0;
}

int checkJVMVersion() {
  char buffer[1024];
  int rc = getJavaSystemProperty(buffer, sizeof buffer, "java.version");
  if (rc != 0) {
    java_error_log(kSource, __LINE__, "checkJVMVersion", 0,
                   "Could not retrieve Java version, make sure Java is installed (retVal = %d)", rc);
    java_trace("Java not installed (ret %d)!\n", rc);
    return -1;
  }
  java_report_version(buffer);
  return 0;
}

// Gives 0 when the JVM runs and its dispatcher has been started with queue_id. -2 means no
// library, no JVM or no readable version, -3 that the Java side classes or the dispatcher failed,
// and a negative result of build_options is passed on. After -3 the JVM still exists and jvm stays
// set.
int startJavaVM(int32_t queue_id) {
  if (!retrieveJNIFunctionPointers()) return -2;
  std::vector<std::string> options;
  int rc = build_options(&options);
  if (rc < 0) return rc;
  last_options = options;
  std::vector<JavaVMOption> vector(options.size());
  // The entries point into the strings of options, which must therefore stay unchanged until
  // create_fn has returned.
  for (size_t i = 0; i < options.size(); ++i) vector[i].optionString = options[i].data();
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_1_2;
  args.nOptions = jint(vector.size());
  args.options = vector.data();
  // An option the JVM does not know makes the creation fail, so one wrong line in the options file
  // stops the start.
  args.ignoreUnrecognized = JNI_FALSE;
  struct sigaction saved[2];
  // Saved before the creation, because the JVM puts in its own handlers for these signals while it
  // starts. The array size must follow the number of entries in kShellSignals.
  for (int i = 0; i < 2; ++i) sigaction(kShellSignals[i], nullptr, &saved[i]);
  // created is tested first, so a second JVM is never attempted in the same process: after a stop,
  // a new start ends here with -2.
  if (created || create_fn(&jvm, reinterpret_cast<void **>(&main_env), &args) < 0 || !main_env) {
    java_trace("Failed to start the JavaVM\n");
    jvm = nullptr;
    main_env = nullptr;
    return -2;
  }
  // Set before the checks that follow, so that the library stays loaded even when one of them
  // fails.
  created = true;
  if (checkJVMVersion() != 0) {
    jvm->DestroyJavaVM();
    java_trace("JavaVM stopped\n");
    jvm = nullptr;
    main_env = nullptr;
    return -2;
  }
  if (override_java_signals != 0) {
    java_trace("Overriding signal handlers of JavaVM%s %s \n", override_java_sigusr1 ? "" : " (excluding SIGUSR1)",
               override_java_sigusr2 ? "" : " (excluding SIGUSR2)");
    for (int i = 0; i < 2; ++i) sigaction(kShellSignals[i], &saved[i], nullptr);
  } else {
    java_trace("Using Java signal handlers (for e.g. SIGFPE)\n");
  }
  if (loadJavaDaemonClasses() != 0) {
    java_trace("Failed to load Java daemon classes\n");
    return -3;
  }
  java_trace("Starting DispatchMethodListener at java side\n");
  // The cast gives the variable argument the exact type that "(I)V" names.
  if (executeStaticJavaMethod(dispatcher_class, "start", "(I)V", jint(queue_id)) != 0) {
    java_error_log(kSource, __LINE__, "startJavaVM", 0, "Unable to start dispatch method listener - Check versions of jvm2vvm and vshell");
    java_trace("Unable to start dispatch method listener at java side, check versions of jvm2vvm, vshell and vjvmi.jar");
    return -3;
  }
  char library_path[kPathMax];
  // Only for the trace; a failure here does not fail the start.
  if (getJavaSystemProperty(library_path, sizeof library_path, "java.library.path") == 0)
    java_trace("java.library.path=%s\n", library_path);
  java_trace("JavaVM succesfully started\n");
  return 0;
}

// The queues go first and then the Java side listeners are stopped; that call needs daemon_class,
// so the classes are released after it. The JVM is not destroyed: its pointers are only forgotten,
// and created stays true.
int stopJavaVM() {
  java_trace("Removing all Java queues\n");
  java_remove_queues(nullptr);
  java_trace("Stopping QueueListenerDaemons (if any) at Java side\n");
  if (daemon_class) executeStaticJavaMethod(daemon_class, "stopAll", "()V");
  unloadJavaDaemonClasses();
  if (jvm) {
    java_trace("Giving JavaVM time to cleanup\n");
    // Blocks the calling thread for 2.5 seconds, and only when there is a JVM.
    al_sleep_ms(2500);
  }
  jvm = nullptr;
  main_env = nullptr;
  java_trace("Stop of JavaVM succeeded\n");
  return 0;
}

// Once a JVM has been created its library stays loaded, as JVM threads may still run code in it.
// The function pointers are cleared in either case; a later startJavaVM does not reach the null
// create_fn, because created stops it first.
void unloadJavaVM() {
  if (!created) {
    if (jvm_library) al_sli_unload(jvm_library);
    if (java_library) al_sli_unload(java_library);
    jvm_library = java_library = nullptr;
    al_sli_set_java_library(nullptr);
  }
  init_args_fn = nullptr;
  create_fn = nullptr;
}

// Borrowed: null before a successful load and after a stop, and not to be released by the caller.
void *java_daemon_class() { return daemon_class; }

#else  // no JDK headers: no JVM can be started

// Still tells an unsupported signature in the log as the real call does, but gives -1 in every
// case.
int executeStaticJavaMethod(void *, const char *, const char *signature, ...) {
  const char *close = std::strchr(signature, ')');
  if (!close || close[1] != 'V')
    java_error_log(kSource, __LINE__, "executeStaticJavaMethod", 0, "Only static void method calls are supported");
  return -1;
}
int getJavaSystemProperty(char *buffer, int size, const char *) {
  if (size > 0) buffer[0] = 0;
  return -1;
}
int checkJVMVersion() { return -1; }
// Reports the same message and code as a library that cannot be loaded, so a caller needs no
// separate case for this build.
int startJavaVM(int32_t) {
  java_error_log(kSource, __LINE__, "retrieveJNIFunctionPointers", 0, "Unable to open java library (no execute permissions?)");
  return -2;
}
// The queues live in the shell and can exist without a JVM, so they are removed here as well.
int stopJavaVM() {
  java_remove_queues(nullptr);
  return 0;
}
void unloadJavaVM() {}
void *java_daemon_class() { return nullptr; }

#endif
