// The SQL engine's string: a byte string that may hold NUL bytes and keeps every byte when it is
// copied, added to or assigned. The engine's other containers are the standard library's; see
// sql/core/README.md for which of them keep an order that results show.
#pragma once
#include <string>

using SQLString = std::string;
