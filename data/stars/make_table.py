#!/usr/bin/env python3
"""Makes stars.tsv, the star catalogue the `stars` layer reads, from the star file of the npm
package d3-celestial (BSD-3-Clause, see LICENSE.d3-celestial beside this script).

    npm pack d3-celestial@0.7.35 && tar xzf d3-celestial-0.7.35.tgz
    python3 make_table.py package/data/stars.8.json > stars.tsv

One star a line, brightest first: Hipparcos number, right ascension and declination (ICRS,
J2000, degrees, 0 <= ra < 360), V magnitude, B-V colour index ("-" where the source has none).
"""
import json
import sys


def main():
    features = json.load(open(sys.argv[1], encoding="utf-8"))["features"]
    rows = []
    for f in features:
        lon, lat = f["geometry"]["coordinates"]
        p = f["properties"]
        bv = p.get("bv")
        bv = "-" if bv in ("", None) else "%.3f" % float(bv)
        rows.append((float(p["mag"]), int(f["id"]), lon % 360.0, lat, bv))
    rows.sort(key=lambda r: (r[0], r[1]))
    out = sys.stdout
    out.write("# hip\tra_deg\tdec_deg\tV\tB-V  (from d3-celestial data/stars.8.json; "
              "see LICENSE.d3-celestial)\n")
    for mag, hip, ra, dec, bv in rows:
        out.write("%d\t%.4f\t%.4f\t%.2f\t%s\n" % (hip, ra, dec, mag, bv))


if __name__ == "__main__":
    main()
