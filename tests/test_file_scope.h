// Included ahead of every test file: the test files of a module are linked into one program, so
// a GoogleTest environment that a file registers acts only in a run of that file's own tests
// (its SetUp and TearDown are skipped where none of them runs), as when the file was a program
// of its own.
#pragma once
#include <gtest/gtest.h>

namespace ntv_test {
// `env` wrapped to act only when a test defined in `file` runs.
::testing::Environment *FileScopedEnvironment(const char *file, ::testing::Environment *env);
}  // namespace ntv_test

#define AddGlobalTestEnvironment(env) AddGlobalTestEnvironment(::ntv_test::FileScopedEnvironment(__BASE_FILE__, env))
