#!/usr/bin/python3
"""Checks a finished tivprobe chart:  probe_svg.py FILE LAST_SECONDS UNIT...

- well-formed SVG, with no reload script (the run is over);
- the legend above the plot, outside it;
- the time axis ends with the run: no tick after LAST_SECONDS (the last poll's time);
- a curve for each UNIT given (pH, mV, temperature).
Prints what is wrong; exits non-zero then.
"""
import sys
import xml.etree.ElementTree as ET

NS = "{http://www.w3.org/2000/svg}"


def main():
    path, last, units = sys.argv[1], float(sys.argv[2]), sys.argv[3:]
    faults = []
    root = ET.parse(path).getroot()
    if root.find(f"{NS}script") is not None:
        faults.append("a reload script in a finished chart")
    plot = [e for e in root.iter(f"{NS}rect") if e.get("class") == "plot"]
    if len(plot) != 1:
        faults.append(f"{len(plot)} plot frames")
        top = 0.0
    else:
        top = float(plot[0].get("y"))
    legend = [g for g in root.iter(f"{NS}g") if g.get("class") == "legend"]
    ys = [float(e.get(a)) for g in legend for e in g for a in ("y", "y1", "y2") if e.get(a)]
    if not ys:
        faults.append("no legend")
    elif max(ys) >= top:
        faults.append(f"the legend reaches into the plot (y {max(ys)} >= {top})")
    ticks = [float(e.text.replace(",", ".")) for e in root.iter(f"{NS}text")
             if e.get("class") == "time-tick"]
    if not ticks or max(ticks) > last + 0.01:  # the planned end may pass the last poll by ms
        faults.append(f"time ticks {ticks} go past the run's end at {last} s")
    for unit in units:
        if not any(p.get("class") == f"curve-{unit}" for p in root.iter(f"{NS}path")):
            faults.append(f"no curve of {unit}")
    for f in faults:
        print(f"{path}: {f}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
