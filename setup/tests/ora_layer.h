// The fixture of the Oracle layer's in-process tests: the driver record and the Oracle resources
// registered, the fake client library named by the resource oci_library, the fake's script and
// journal in a scratch directory; everything reset after each test.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/al_res.h"
#include "driver/dbs_error.h"
#include "driver/dbs_resources.h"
#include "driver/dbs_server.h"
#include "setup/oracle/ora_layer.h"
#include "tests/test_util.h"

namespace ora_test {

class OraLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *v : {"NLS_LANG", "LOCAL", "TWO_TASK", "ORACLE_SERVICE_NAME", "ORA_TIMEOUT", "OCI_LIBRARY",
                          "ORA_SQLNET_COMPRESSION", "ORA_INIT", "OS_AUTHENT_PREFIX", "ORA_OCI_NO_OPTIMIZED_FETCH"})
      unsetenv(v);
    setenv("VSE", dir_.path().c_str(), 1);
    setenv("ORA_FAKE_SCRIPT", dir_.file("script").c_str(), 1);
    setenv("SCRIPT_FAKE_JOURNAL", dir_.file("journal").c_str(), 1);
    ntv_test::WriteFile(dir_.file("script"), "");
    ASSERT_EQ(ora_attach_driver_record(), 0);
    ASSERT_EQ(ora_register_resources(), 0);
  }
  void TearDown() override {
    ora_dba_logoff();
    ora_terminate();
    oci_reset_for_test();
    ora_native_reset_for_test();
    ora_common_reset_for_test();
    dbs_resources_reset_for_test();
    al_res_reset_for_test();
    dbs_errno = 0;
  }
  static void Set(const char *name, const std::string &value) {
    AlResource *r = al_find_resource(name, 0);
    ASSERT_NE(r, nullptr) << name;
    al_set_resource_value(r, value.c_str(), 1);
  }
  // The fake library and the server of a script: ready for logons.
  void Start(const std::string &script, const char *library = FAKE_OCI_FULL) {
    ntv_test::WriteFile(dir_.file("script"),
                        "[server]\n\"Oracle Database 10g Release 10.2.0.1.0 - Production\"\n" + script);
    Set("oci_library", library);
    Set("oracle_home", dir_.path());
    Set("oracle_sid", "orcl");
    ora_init_settings();
  }
  std::string Journal() const { return ntv_test::ReadFile(dir_.file("journal")); }

  ntv_test::TempDir dir_;
};

}  // namespace ora_test
