// Which driver servers keep a table of a company: the installation's table definitions
// (lib/tabledef<release>, and those of the remote installations it includes), the server records
// they name, the server groups of a table, the read driver, the audit server with lib/audit_hosts,
// and the client identity sent when a server is attached. Records live for the process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Server record flags: the low 6 bits are the driver type.
enum : uint32_t {
  TD_AUDIT = 8,        // the audit server
  TD_DATABASE = 16,    // a database driver
  TD_REMOTE = 32,      // another installation, whose table definitions are included
  TD_TYPE_MASK = 0x3f,
  TD_HOST = 0x40,      // the name is "host!driver"
  TD_READ = 0x200,     // preferred read driver (written with a trailing '+')
  TD_UNREADABLE = 0x400,  // a remote installation whose table definitions could not be read
};

struct TdFile;
struct dd_table;

// One record per distinct driver specification, newest first on the global list.
struct TdServer {
  uint32_t flags;
  char *name;      // the driver name, or "host!driver"
  char *specs;     // the text inside the parentheses, arguments separated by 0x01 (not type 32)
  TdFile *remote;  // type 32: that installation's table definitions, loaded on first use
  TdServer *next;
};

// A node of a specification: its server, the next group ('&') and the next alternative ('|').
struct TdNode {
  TdServer *server;
  TdNode *next_group;
  TdNode *next_alt;
};

inline constexpr int TD_MAX_GROUPS = 10;

// The server groups of a table and company: each entry is the alternative in use of its group,
// whose later alternatives hang on next_alt.
struct TdServerList {
  uint16_t count;
  TdNode *groups[TD_MAX_GROUPS];
};

inline uint32_t td_type(const TdServer *s) { return s->flags & TD_TYPE_MASK; }

// The server groups of a table (8 characters) and company (-1: any): 0, or -1 with vdb_errno 505
// (or 501) and the reason logged.
int get_table_servers(const char *table, int company, TdServerList *out);
// The read group of a table and company, or null (505 logged, or the list's own failure).
TdNode *get_read_driver(const char *table, int company);
TdServer *get_read_server(const char *table, int company);
// The one read server that every entry applying to the table for any company designates, or null;
// the group variant gives the read group of the first such entry.
TdServer *get_read_server_all_companies(const char *table);
TdNode *get_read_group_all_companies(const char *table);
// The older query processor's question: the read group that serves every company of a table
// (whatever the company numbers map to), or null.
TdNode *dd_single_driver_session(const dd_table *table);
// The hosts of the table's audit servers joined by ',' ("localhost" for one without a host): 0,
// or -1 when the server list fails.
int get_audit_hosts(int company, const char *table, std::string *out);
// 1 when the alternative chains of two groups differ (length, or a name, specifications or flag
// 0x200 at the same place), else 0.
int server_lists_differ(const TdNode *a, const TdNode *b);
// Whether a server keeps the table of a company (one of the table's groups has it in use).
bool td_table_on_server(const char *table, int company, const TdServer *server);

// The specified server (resource vdb_driver): serves every table instead of the table
// definitions. Set once; 0, or -1 (501, or a second call: "Can't redefine server").
int server_spec(const char *text);
// Auditing off for the process.
void vdb_disable_audit();
bool vdb_audit_disabled();

// The audit host of a company: 0 with *host (null: none) or -1 when lib/audit_hosts cannot be read
// (logged once; asked again it answers -1).
int audit_host(int company, const char **host);
// The text the shell identifies itself with: "%s@%s %s" (root and host in lower case, package
// combination) or, with VSE_REM set, "%s %s" (its value, package combination). Built once.
const char *client_identity();

// The global server list as the dbgsrv dump prints it.
std::string td_server_list_dump();

// Reads the text of a table-definitions file into entries (for the fuzz target and the tests):
// the entries as "patterns:companies:group|alt&group..." lines.
std::string td_parse_for_test(const std::string &text);
// Resolves host names for the tests and the fuzz target instead of the system (null: the system).
void td_set_resolver_for_test(uint32_t (*resolve)(const char *name));
// Parses the text of an audit hosts file (the fuzz target): 0, or -1 after the logged message.
int td_audit_hosts_parse(const std::string &text);
// Forgets everything: the table definitions, server records, the specified server, the audit
// hosts, the identity and the disabled mark (the records themselves are not reused).
void td_reset_for_test();
