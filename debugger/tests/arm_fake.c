/* An ARM 2.0 library of the tests' own: the six functions, each counting its calls and keeping
   the last data buffer it was given; arm_fake_calls and arm_fake_data read them back. */
#include <stdint.h>
#include <string.h>

/* One counter per ARM function, in the order they are defined below: 0 for arm_init up to 5 for
   arm_end. Nothing resets them, so counts run on for as long as the library stays loaded. */
static int32_t calls[6];
static char last[512];
/* Number of valid bytes in last, from 0 to 512. */
static int32_t last_size;

static void keep(const char *data, int32_t size) {
  /* A null buffer or a size outside 1 to 512 counts as no data. Nothing is truncated: 600 bytes
     give 0, and the previous buffer is no longer reported. */
  last_size = data && size > 0 && size <= (int32_t)sizeof last ? size : 0;
  if (last_size) memcpy(last, data, (size_t)last_size);
}

int32_t arm_init(char *name, char *user, int32_t flags, char *data, int32_t size) {
  (void)name, (void)user, (void)flags;
  keep(data, size);
  calls[0]++;
  return 7;
}
int32_t arm_getid(int32_t app, char *name, char *detail, int32_t flags, char *data, int32_t size) {
  (void)name, (void)detail, (void)flags;
  keep(data, size);
  calls[1]++;
  /* The count is raised first, so app 7 yields 701, then 702. */
  return app * 100 + calls[1];
}
int32_t arm_start(int32_t cls, int32_t flags, char *data, int32_t size) {
  (void)flags;
  keep(data, size);
  calls[2]++;
  /* Class 701 on the first start gives handle 7011. */
  return cls * 10 + calls[2];
}
int32_t arm_update(int32_t handle, int32_t flags, char *data, int32_t size) {
  (void)flags;
  keep(data, size);
  calls[3]++;
  return handle;
}
int32_t arm_stop(int32_t handle, int32_t status, int32_t flags, char *data, int32_t size) {
  (void)flags;
  keep(data, size);
  calls[4]++;
  /* Adding the status shows that both arguments arrived: 7011 with status 2 gives 7013. */
  return handle + status;
}
int32_t arm_end(int32_t app, int32_t flags, char *data, int32_t size) {
  (void)app, (void)flags;
  keep(data, size);
  calls[5]++;
  return 0;
}

int32_t arm_fake_calls(int which) { return which >= 0 && which < 6 ? calls[which] : -1; }
/* The caller's buffer must have room for 512 bytes, as no size is passed. With no data kept, out
   is left untouched. */
int32_t arm_fake_data(char *out) {
  memcpy(out, last, (size_t)last_size);
  return last_size;
}
