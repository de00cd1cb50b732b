// The clock built-ins (bi_time.cpp): exit, the current date and time, UTC and local time,
// calendar arithmetic on UTC times and the process's time zone.
#pragma once

// Installs exit (in place of the VM's stand-in), dte$, date.num, time.num, utc.num,
// date.time.utc, utc.to.local, local.to.utc, utc.add, set.time.zone and get.time.zone.
void bi_time_install();
