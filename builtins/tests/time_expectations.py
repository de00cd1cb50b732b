# The peer of the time built-ins' oracle test: for each zone named on the command line, sampled
# UTC times of 1970-2037 in local time by zoneinfo: "Z zone", then "t ordinal seconds dst" lines.
import random
import sys
from datetime import datetime, timezone
from zoneinfo import ZoneInfo

count = int(sys.argv[1])
rng = random.Random(int(sys.argv[2]))
for name in sys.argv[3:]:
    z = ZoneInfo(name)
    print("Z " + name)
    for _ in range(count):
        t = rng.randint(1, 2145916799)
        d = datetime.fromtimestamp(t, timezone.utc).astimezone(z)
        dst = 1 if d.dst() else 0
        print(t, d.toordinal(), d.hour * 3600 + d.minute * 60 + d.second, dst)
