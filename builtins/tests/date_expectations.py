# The peer of the date built-ins' oracle test: sampled day numbers (1 = 1 January of the year 1)
# with Python's calendar: "n year month day isoyear isoweek isoweekday yearday" per line.
import random
import sys
from datetime import date

count = int(sys.argv[1])
rng = random.Random(int(sys.argv[2]))
days = [1, 2, 3652059, 693596, 730179, 737791] + [rng.randint(1, 3652059) for _ in range(count)]
out = sys.stdout
for n in days:
    d = date.fromordinal(n)
    iso = d.isocalendar()
    out.write(f"{n} {d.year} {d.month} {d.day} {iso[0]} {iso[1]} {iso[2]} {d.timetuple().tm_yday}\n")
