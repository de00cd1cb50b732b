// The conversion of row-source trees into native SQL trees: installs the driver's bodies of the
// native slots (the row sources' createNatSubquery, the conditions' createNatSearchCond, the
// expressions' createNatValueExpr). A layer with a native factory calls it at start-up.
#pragma once

void sql_nat_install();
