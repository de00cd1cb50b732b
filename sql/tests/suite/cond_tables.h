// The tables the groups of conditions and of set functions and CASE read: t ("tccnt001") with a
// combined column ab of a and b, an enumeration st and a text number tx; u ("tccnu001") whose k
// leaves rows of t without a partner and gives one two, so that a left join of t and u supplies
// NULLs; the text table of companies 100 and 101 (company 100 mapped to 101 by the
// groups that read texts).
#pragma once
#include <string>
#include <vector>

namespace sql_suite {

// The new domains sit in a package of their own ("cs"): the fixture's package "tc" is loaded
// before a group's dictionary is added. The driver asks every table for its reference counters.
inline const std::string kCondDict =
    "domain cscst e langs=12\n"
    "  enum 1 open \"Open\" \"Offen\"\n"
    "  enum 2 shut \"Shut\" \"Zu\"\n"
    "  enum 5 gone \"Gone away\" \"Fort\"\n"
    "domain csctx u\n"
    "domain csclan s clen=1\n"
    "domain csfrag s clen=30\n"
    "table tccnt001\n"
    "  column k domain=tcnum\n"
    "  column a domain=tcnum\n"
    "  column b domain=tcnum\n"
    "  column i domain=tcnum\n"
    "  column s domain=tcname\n"
    "  column st domain=cscst\n"
    "  column tx domain=csctx\n"
    "  combined ab a b\n"
    "  column Refcntd domain=tcnum\n"
    "  column Refcntu domain=tcnum\n"
    "  key 1 parts=k\n"
    "table tccnu001\n"
    "  column n domain=tcnum\n"
    "  column k domain=tcnum\n"
    "  column v domain=tcnum\n"
    "  column Refcntd domain=tcnum\n"
    "  column Refcntu domain=tcnum\n"
    "  key 1 parts=n\n"
    "table tttxt010\n"
    "  column ctxt domain=tcnum\n"
    "  column clan domain=csclan\n"
    "  column seqe domain=tcnum\n"
    "  column text domain=csfrag\n"
    "  column Refcntd domain=tcnum\n"
    "  column Refcntu domain=tcnum\n"
    "  key 1 parts=ctxt,clan,seqe\n";

// The layer's columns are never NULL: the NULLs come from the rows of t that have no partner
// in u. st 9 is no value of the domain; text 9 has no text in language 2, text 0 none at all; the
// texts are blank-padded as the layer stores them.
inline const std::vector<std::string> kCondRows = {
    "INSERT INTO tccnt001_100 (k, a, b, i, s, st, tx) VALUES "
    "(1, 1, 5, 10, 'abc     ', 1, 7), (2, 1, 9, 15, 'ABC     ', 2, 8), (3, 2, 4, 30, 'abd     ', 5, 0), "
    "(4, 4, 5, 7, 'a_c1    ', 9, 9), (5, 3, 1, 25, '100%x   ', 1, 7), (6, 4, 2, 8, 'axc     ', 1, 8), "
    "(7, 3, 3, 20, '1000    ', 2, 0), (8, 2, 6, 35, 'Abc     ', 5, 7);",
    "INSERT INTO tccnu001_100 (n, k, v) VALUES (1, 1, 1), (2, 2, 2), (3, 3, 5), (4, 7, 3), (5, 9, 4), (6, 3, 2);",
};

inline const std::vector<std::string> kTextRows = {
    "INSERT INTO tttxt010_101 (ctxt, clan, seqe, text) VALUES (7, '2', 1, 'Seven'), (7, '1', 1, 'Sieben'), "
    "(8, '2', 1, 'Eight'), (9, '1', 1, 'Neun');",
    "INSERT INTO tttxt010_100 (ctxt, clan, seqe, text) VALUES (7, '2', 1, 'Company 100'), "
    "(8, '2', 1, 'Company 100');",
};

}  // namespace sql_suite
