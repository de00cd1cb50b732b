#!/usr/bin/env python3
# Expected results of broken-down local time to time value, from Python's zoneinfo: for every
# zone of the system's zone files, the instants around each month boundary from 1970 to 2037
# that exist once (no gap, no repeat). Output: "Z <zone>" lines, then "<y> <m> <kind> <t>" lines,
# kind 0 the last second of the month before, 1 and 2 the first month's day at 00:00:59 / 00:59:59.
import datetime
import multiprocessing
import sys
import zoneinfo

EPOCH = datetime.datetime(1970, 1, 1)
STEPS = (datetime.timedelta(seconds=-1), datetime.timedelta(seconds=59), datetime.timedelta(seconds=3599))


def zone_lines(name):
    tz = zoneinfo.ZoneInfo(name)
    lines = ["Z " + name]
    for y in range(1970, 2038):
        for m in range(1, 13):
            first = datetime.datetime(y, m, 1)
            for kind, step in enumerate(STEPS):
                dt = first + step
                off = dt.replace(tzinfo=tz, fold=0).utcoffset()
                if dt.replace(tzinfo=tz, fold=1).utcoffset() != off:
                    continue
                t = int((dt - EPOCH - off).total_seconds())
                if t <= 2**31 - 1:
                    lines.append("%d %d %d %d" % (y, m, kind, t))
    return "\n".join(lines) + "\n"


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/zoneinfo"
    zoneinfo.reset_tzpath([root])
    names = sorted(n for n in zoneinfo.available_timezones()
                   if not n.startswith(("right/", "posix/")) and n not in ("localtime", "Factory", "posixrules"))
    with multiprocessing.Pool(4) as pool:
        for text in pool.imap(zone_lines, names, chunksize=8):
            sys.stdout.write(text)


if __name__ == "__main__":
    main()
