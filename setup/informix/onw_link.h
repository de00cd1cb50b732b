// The Informix server-administration library of ifxsetup: loaded at run time from the absolute path
// of the resource onw_library (never through a search path) and reached only through its entry
// points, which it exports by number as onw_<number>. Every call takes the connection record and
// ends with an error record that the caller tests. Nothing here prints a password.
#pragma once
#include <string>

extern "C" {

// The connection record of every call: server, host, port, administrator login and password.
struct OnwConnection {
  const char *server;
  const char *host;
  const char *port;
  const char *login;
  const char *password;
};

// The error record every call fills: a non-zero flag marks a failed call, `text` its reason.
struct OnwError {
  int reserved1;
  int reserved2;
  int flag;
  const char *text;
};

// The logical logs as call 30 reads them.
struct OnwLogInfo {
  int reserved[3];
  int first;
  int current;
  int count;
};

}  // extern "C"

// The entry points as ifxsetup calls them, by their numbers.
struct OnwSlots {
  int (*onw_1)(int);
  int (*onw_3)(const char *reply);
  int (*onw_6)(const OnwConnection *, OnwError *);
  int (*onw_7)(const OnwConnection *, OnwError *);
  int (*onw_8)(const OnwConnection *, int *mode, OnwError *);
  int (*onw_14)(const OnwConnection *, int, int timeout, OnwError *);
  int (*onw_15)(const OnwConnection *, int, int, int, OnwError *);
  int (*onw_17)(const OnwConnection *, int timeout, OnwError *);
  int (*onw_18)(const OnwConnection *, const char *name, const char *value, OnwError *);
  int (*onw_22)(const OnwConnection *, const char *dbspace, const char *path, int kilobytes, int, int, int,
                int temporary, int, int, OnwError *);
  int (*onw_26)(const OnwConnection *, const char *dbspace, int kilobytes, int, OnwError *);
  int (*onw_27)(const OnwConnection *, const char *dbspace, int kilobytes, OnwError *);
  int (*onw_28)(const OnwConnection *, int log, OnwError *);
  int (*onw_29)(const OnwConnection *, OnwError *);
  int (*onw_30)(const OnwConnection *, OnwLogInfo *, OnwError *);
  // The reply text, the library's own, valid until its next call.
  const char *(*onw_31)(const OnwConnection *, const char *database, const char *statement, OnwError *);
};
extern OnwSlots onw;

// The seconds the server is waited for after its restart: the resource onw_online_wait (the
// environment's upper-case name winning), default 300. Registered and read once.
int onw_online_wait();

// The entry point of that number: loads the library (the absolute path of the resource
// onw_library, setup/vendor_library.h) on first use. False, with the reason (the
// library's path or the entry's name and why) in `why`, when the library cannot be loaded or the
// entry is not exported.
bool onw_ready(int number, std::string *why);
