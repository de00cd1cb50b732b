// The environment in which a test or benchmark starts the JVM with the build's bridge library
// and archives (JVM2VVM, VJVMI_JARS and NTV_JDK_HOME come from the build).
#pragma once
#include <cstdlib>
#include <string>

#ifdef JVM2VVM
namespace java_test {

inline void SetJavaEnvironment() {
  std::string dir = JVM2VVM;
  dir = dir.substr(0, dir.rfind('/'));
  setenv("VSE_SHLIB", dir.c_str(), 1);       // the shell's loader finds jvm2vvm.so there
  setenv("LD_LIBRARY_PATH", dir.c_str(), 1);  // and the JVM, along java.library.path
  setenv("CLASSPATH", VJVMI_JARS, 1);
  setenv("JAVA_HOME", NTV_JDK_HOME, 1);
}

}  // namespace java_test
#endif
