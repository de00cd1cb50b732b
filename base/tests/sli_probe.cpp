// A tiny library for the loader tests: one entry point and a version function, found by name.
extern "C" {
__attribute__((visibility("default"))) int sli_probe_value() { return 4711; }
__attribute__((visibility("default"))) const char *get_ntv_sli_probe_version() { return "probe 1"; }
}
