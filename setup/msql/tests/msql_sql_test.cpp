// The T-SQL of the administration layer against its golden texts, the names that may reach a
// text, the server facts read from a server's answers, and the answers to the server-list
// broadcast (built here as the browser sends them).
#include <gtest/gtest.h>

#include <cstdlib>

#include "setup/msql/msql_int.h"

namespace {

using namespace msql_sql;

// Texts are compared whole, so a changed blank, quote or parameter order fails here and has to be
// changed on purpose.
TEST(MsqlSql, GoldenTexts) {
  // The fields are data name, path and size, then log name, path and size, then autogrow. The two
  // layouts differ in that last flag: only the one with 0 yields FILEGROWTH = 0.
  MsqlFileLayout grows = {"proddb.mdf", "C:\\MSSQL\\Data\\proddb.mdf", 1000, "proddb.ldf",
                          "C:\\MSSQL\\Data\\proddb.ldf", 200, 1};
  // Quotes in both the name and the path show that each goes through Literal; o'brien must come
  // out as o''brien.
  MsqlFileLayout fixed = {"o'brien.mdf", "D:\\it's\\o'brien.mdf", 800, "l", "l", 100, 0};
  const std::pair<std::string, std::string> kCases[] = {
      {DatabaseCreate("proddb", grows),
       "CREATE DATABASE [proddb] ON PRIMARY (NAME = N'proddb.mdf', FILENAME = N'C:\\MSSQL\\Data\\proddb.mdf', "
       "SIZE = 1000MB) LOG ON (NAME = N'proddb.ldf', FILENAME = N'C:\\MSSQL\\Data\\proddb.ldf', SIZE = 200MB)"},
      {DatabaseCreate("proddb", fixed),
       "CREATE DATABASE [proddb] ON PRIMARY (NAME = N'o''brien.mdf', FILENAME = N'D:\\it''s\\o''brien.mdf', "
       "SIZE = 800MB, FILEGROWTH = 0) LOG ON (NAME = N'l', FILENAME = N'l', SIZE = 100MB, FILEGROWTH = 0)"},
      {DatabaseDrop("proddb"), "DROP DATABASE [proddb]"},
      {DatabaseExists(), "SELECT name FROM master.dbo.sysdatabases WHERE name = ?"},
      {OwnerGet(), "SELECT SUSER_SNAME(sid) FROM master.dbo.sysdatabases WHERE name = ?"},
      {OwnerSet("proddb"), "EXEC [proddb].dbo.sp_changedbowner @loginame = ?"},
      {LoginExists(), "SELECT name FROM master.dbo.syslogins WHERE name = ?"},
      {LoginAdd(), "EXEC master.dbo.sp_addlogin @loginame = ?, @passwd = ?, @defdb = ?"},
      {LoginDrop(), "EXEC master.dbo.sp_droplogin @loginame = ?"},
      {GroupExists("proddb"), "SELECT name FROM [proddb].dbo.sysusers WHERE name = ? AND issqlrole = 1"},
      {GroupAdd("proddb"), "EXEC [proddb].dbo.sp_addgroup @grpname = ?"},
      {GroupGrant("proddb", "proddbg", 128), "EXEC [proddb].dbo.sp_executesql N'GRANT CREATE TABLE TO [proddbg]'"},
      {GroupGrant("proddb", "proddbg", 1024),
       "EXEC [proddb].dbo.sp_executesql N'GRANT CREATE PROCEDURE TO [proddbg]'"},
      {UserExists("proddb"), "SELECT name FROM [proddb].dbo.sysusers WHERE name = ? AND issqluser = 1"},
      {UserAdd("proddb"), "EXEC [proddb].dbo.sp_adduser @loginame = ?, @name_in_db = ?, @grpname = ?"},
      {TruncateLogGet(), "SELECT DATABASEPROPERTY(?, 'IsTruncLog')"},
      {DatabaseOption(), "EXEC master.dbo.sp_dboption @dbname = ?, @optname = ?, @optvalue = ?"},
      {ServerFacts(), "SELECT @@VERSION, CONVERT(nvarchar(128), SERVERPROPERTY('ProductVersion')), "
                      "CONVERT(nvarchar(128), SERVERPROPERTY('Collation'))"},
      {DataFile(), "SELECT RTRIM(filename) FROM master.dbo.sysfiles WHERE fileid = 1"},
      {ShowAdvanced(), "EXEC master.dbo.sp_configure @configname = ?, @configvalue = ?"},
  };
  for (const auto &[text, golden] : kCases) EXPECT_EQ(text, golden);
  // These names travel as the bound @optname, so their spelling must be the one the server knows.
  EXPECT_STREQ(kTruncateLogOption, "trunc. log on chkpt.");
  EXPECT_STREQ(kLoadOption, "select into/bulkcopy");
}

// A refused name never reaches a text: every text that holds a name is empty for it.
TEST(MsqlSql, RefusedNamesReachNoText) {
  // The layout itself is fine, so an empty creation text can only come from the refused name.
  MsqlFileLayout layout = {"a", "a", 1, "b", "b", 1, 1};
  // One name per reason: empty, closing bracket, quote, blank, semicolon, bytes outside ASCII, and
  // 31 characters, one over the limit.
  for (const std::string &bad : std::vector<std::string>{"", "a]b", "x'y", "a b", "a;DROP", "p\xc3\xa9", std::string(31, 'a')}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(NameValid(bad));
    // GroupGrant stands here twice because it places two names in its text, and each must be
    // refused on its own.
    for (const std::string &text : {DatabaseCreate(bad, layout), DatabaseDrop(bad), OwnerSet(bad), GroupExists(bad),
                                    GroupAdd(bad), UserExists(bad), UserAdd(bad), GroupGrant(bad, "g", 128),
                                    GroupGrant("db", bad, 128)})
      EXPECT_EQ(text, "");
  }
  EXPECT_TRUE(NameValid(std::string(30, 'a')));
  EXPECT_TRUE(NameValid("Prod_db9"));
  // A mask that is neither 128 nor 1024 gives no statement, even with valid names.
  EXPECT_EQ(GroupGrant("db", "g", 2), "");
}

TEST(MsqlSql, HookNameRules) {
  // The table also fixes the order of the rules: "Prod" gets the upper-case text and not the
  // general one. Only the exact word "vesk" is barred, so "vesk2" passes.
  const std::pair<std::string, std::string> kCases[] = {
      {"vesk", "Vesk database group cannot be 'vesk'"},
      {"Prod", "Uppercase characters are not allowed in Vesk database group name"},
      {"prod-db", "Vesk database group may hold only a-z, 0-9 and _"},
      {"", "Vesk database group may hold only a-z, 0-9 and _"},
      {std::string(30, 'a'), "Vesk database group may hold only a-z, 0-9 and _"},  // its group adds a "g"
      {std::string(29, 'a'), ""},
      {"vesk2", ""},
      {"prod_db9", ""},
  };
  for (const auto &[group, text] : kCases) EXPECT_EQ(msql_hooks::CheckNames(group, "tester"), text) << group;
  // The user has no text of its own and shares the group's. It may have 30 characters, where a
  // group of 30 is refused in the table above.
  EXPECT_EQ(msql_hooks::CheckNames("proddb", "bob'"), "Vesk database group may hold only a-z, 0-9 and _");
  EXPECT_EQ(msql_hooks::CheckNames("proddb", ""), "Vesk database group may hold only a-z, 0-9 and _");
  EXPECT_EQ(msql_hooks::CheckNames("proddb", std::string(30, 'u')), "");
}

TEST(MsqlSql, ServerFacts) {
  std::string digits;
  EXPECT_TRUE(VersionDigits("Microsoft SQL Server  2000 - 8.00.2039 (Intel X86)", &digits));
  EXPECT_EQ(digits, "2039");
  EXPECT_TRUE(VersionDigits("Microsoft SQL Server 2005 - 9.00.1399.06 (Intel X86)", &digits));
  EXPECT_EQ(digits, "1399");
  // Twelve digits follow the prefix and only the first eight are kept.
  EXPECT_TRUE(VersionDigits("x 8.00.123456789012", &digits));
  EXPECT_EQ(digits, "12345678");
  // The text "10.0.1600.22" holds neither "8.00." nor "9.00.", so a later server is reported as
  // unknown.
  EXPECT_FALSE(VersionDigits("Microsoft SQL Server 2008 - 10.0.1600.22", &digits));
  long major = 0, minor = 0;
  EXPECT_TRUE(ParseProductVersion("8.00.2039", &major, &minor));
  EXPECT_EQ(major, 8);
  EXPECT_EQ(minor, 0);
  EXPECT_TRUE(ParseProductVersion("9.00.1399.06", &major, &minor));
  EXPECT_EQ(major, 9);
  EXPECT_FALSE(ParseProductVersion("", &major, &minor));
  // A major number alone is not a version; the dot and a digit after it are required.
  EXPECT_FALSE(ParseProductVersion("8", &major, &minor));
  EXPECT_EQ(SortOrderOf("Latin1_General_BIN"), "binary sort");
  EXPECT_EQ(SortOrderOf("Latin1_General_BIN2"), "binary sort");
  EXPECT_EQ(SortOrderOf("SQL_Latin1_General_CP1_CI_AS"), "SQL_Latin1_General_CP1_CI_AS");
  EXPECT_EQ(DirectoryOf("C:\\MSSQL\\Data\\master.mdf"), "C:\\MSSQL\\Data");
  // Without a backslash the whole text comes back, not an empty directory.
  EXPECT_EQ(DirectoryOf("master.mdf"), "master.mdf");
}

// Builds a datagram as the browser sends it: the kind byte 5, the length with its low byte first,
// then the text. A text of 300 bytes gets the length bytes 2c 01.
std::string Reply(const std::string &text) {
  std::string r = "\x05";
  r += char(text.size() & 0xff);
  r += char(text.size() >> 8);
  return r + text;
}

// The names are returned whatever the verdict, so a caller has to look at ok as well.
std::vector<std::string> Names(const std::string &datagram, bool *ok) {
  std::vector<std::string> names;
  *ok = msql_browse::ParseReply(reinterpret_cast<const unsigned char *>(datagram.data()), datagram.size(), &names);
  return names;
}

TEST(MsqlBrowse, Replies) {
  bool ok = false;
  EXPECT_EQ(Names(Reply("ServerName;DBHOST;InstanceName;MSSQLSERVER;IsClustered;No;Version;8.00.194;tcp;1433;;"
                        "ServerName;DBHOST;InstanceName;SALES;IsClustered;No;Version;8.00.194;tcp;1435;;"),
                  &ok),
            (std::vector<std::string>{"DBHOST", "DBHOST\\SALES"}));
  EXPECT_TRUE(ok);
  // An answer with no InstanceName and without the closing ";;" still counts and gives the bare
  // host name.
  EXPECT_EQ(Names(Reply("ServerName;H;Version;9.00.1399.06;tcp;1433"), &ok), std::vector<std::string>{"H"});
  EXPECT_TRUE(ok);
  // Refused: a wrong kind or length, no server name, a name too long or holding a control byte.
  for (const std::string &bad : {std::string("\x04\x02\x00;;", 5), Reply("ServerName;H;;").substr(0, 8),
                                 Reply("InstanceName;X;;"), Reply(";;"), Reply("ServerName;" + std::string(130, 'h') + ";;"),
                                 Reply("ServerName;a\nb;;"), std::string("\x05", 1)}) {
    // The literals are built with an explicit length, since one holds a zero byte that would
    // otherwise end it. The reply cut to 8 bytes announces 14 bytes of text but carries 5.
    Names(bad, &ok);
    EXPECT_FALSE(ok) << bad;
  }
  // "A" comes twice but takes one cell, and the order of first appearance is kept. Each name
  // starts MSQL_LIST_CELL bytes after the one before, and an empty cell ends the list.
  char *list = msql_browse::MakeList({"A", "B\\I", "A"});
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list, "A");
  EXPECT_STREQ(list + MSQL_LIST_CELL, "B\\I");
  EXPECT_STREQ(list + 2 * MSQL_LIST_CELL, "");
  // The list belongs to the caller and is released with free, as msqlListFree does in the fake
  // layer.
  std::free(list);
  EXPECT_EQ(msql_browse::MakeList({}), nullptr);
}

}  // namespace
