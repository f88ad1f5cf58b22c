#!/usr/bin/env python3
"""Draws one dmcheck run from its frame log (dmcheck ... --csv RUN.csv).

    python3 plot_frames.py RUN.csv OUT.png [--case N]

The picture: each displayed frame's MsBetweenDisplayChange over its
TimeInSeconds, with lines at 1, 2 and 3 refresh periods, the frames that
missed vblanks and the dropped frames marked, and a histogram of the
intervals. The title gives the refresh rate, the frame count, the missed
vblanks and the worst gap; the script prints it on standard output.

The log does not hold the mode's rate: the period drawn is the one the
intervals show, the median of MsBetweenDisplayChange / VblanksElapsed over
the frames that have both. A CSV from either target (Windows or the simulated
machine) reads the same. Needs matplotlib (Debian: python3-matplotlib;
Windows: pip install matplotlib).

A sweep's log (dmcheck --sweep ... --csv RUN.csv) holds every case, each row
with its case number first (the Case column): the script draws one case,
--case N, or the first in the file without it, and its title says which.
"""

import csv
import os
import statistics
import sys

COLUMNS = ["Frame", "Surface", "TimeInSeconds", "MsBetweenPresents", "MsInPresentAPI",
           "MsUntilDisplayed", "MsBetweenDisplayChange", "Dropped", "VblanksElapsed",
           "MissedVblanks", "PresentStatus", "WaitResult"]


class Run:
    """The rows of a frame log, as numbers (None for NA)."""

    def __init__(self, path, case=None):
        self.name = os.path.basename(path)
        self.case = None
        self.rows = []
        # newline="" and utf-8-sig: CRLF line ends or a byte-order mark, as a
        # spreadsheet may leave them, read the same as the program's LF.
        with open(path, newline="", encoding="utf-8-sig") as f:
            reader = csv.DictReader(f)
            missing = [c for c in COLUMNS if c not in (reader.fieldnames or [])]
            if missing:
                raise ValueError("%s: not a dmcheck frame log (no %s)" % (path, ", ".join(missing)))
            swept = "Case" in reader.fieldnames
            if case is not None and not swept:
                raise ValueError("%s: one run, not a sweep: no case %d" % (path, case))
            for row in reader:
                if swept:
                    number = int(row["Case"])
                    if self.case is None and (case is None or case == number):
                        self.case = number
                    if number != self.case:
                        continue
                self.rows.append({c: _value(row[c]) for c in COLUMNS})
            if swept and self.case is None:
                raise ValueError("%s: no case %s" % (path, case if case is not None else "in it"))

        self.intervals = [r for r in self.rows if r["MsBetweenDisplayChange"] is not None]
        per_vblank = [r["MsBetweenDisplayChange"] / r["VblanksElapsed"] for r in self.intervals
                      if r["VblanksElapsed"] is not None and r["VblanksElapsed"] >= 1]
        self.period = statistics.median(per_vblank) if per_vblank else None
        self.missed = sum(int(r["MissedVblanks"]) for r in self.intervals
                          if r["MissedVblanks"] is not None)
        self.dropped = [r for r in self.rows if r["Dropped"] == 1]
        self.worst = None
        for r in self.intervals:  # the first on a tie, as the report
            if self.worst is None or r["MsBetweenDisplayChange"] > self.worst["MsBetweenDisplayChange"]:
                self.worst = r

    def title(self):
        rate = "%.2f Hz" % (1000.0 / self.period) if self.period else "refresh n/a"
        if self.worst is None:
            gap = "worst gap n/a"
        else:
            gap = "worst gap %.3f ms (frame %d)" % (self.worst["MsBetweenDisplayChange"],
                                                     int(self.worst["Frame"]))
        name = self.name if self.case is None else "%s case %d" % (self.name, self.case)
        return "%s: %d frames at %s, %d missed vblanks, %s" % (
            name, len(self.rows), rate, self.missed, gap)


def _value(text):
    text = text.strip()
    if text in ("", "NA"):
        return None
    if text.startswith("0x"):
        return int(text, 16)
    try:
        return float(text) if "." in text else int(text)
    except ValueError:
        return text  # WaitResult


def draw(run, out_path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    title = run.title()
    fig, (timeline, histogram) = plt.subplots(
        2, 1, figsize=(12, 7.5), gridspec_kw={"height_ratios": [3, 1.4]})
    fig.suptitle(title, fontsize=11)

    times = [r["TimeInSeconds"] for r in run.intervals]
    gaps = [r["MsBetweenDisplayChange"] for r in run.intervals]
    # A step ending at each frame: a freeze shows as the stretch of time the
    # display held the old frame, not as a slope.
    timeline.plot(times, gaps, color="#3465a4", linewidth=0.7, drawstyle="steps-pre",
                  label="interval between displayed frames")
    timeline.plot(times, gaps, color="#3465a4", linestyle="none", marker=".", markersize=2.5)
    if run.period:
        for n, style in ((1, "-"), (2, "--"), (3, ":")):
            timeline.axhline(n * run.period, color="#555753", linestyle=style, linewidth=0.8)
            timeline.annotate("%d period%s (%.3f ms)" % (n, "" if n == 1 else "s", n * run.period),
                              xy=(1.0, n * run.period), xycoords=("axes fraction", "data"),
                              xytext=(4, 0), textcoords="offset points", va="center",
                              fontsize=8, color="#555753")
    late = [r for r in run.intervals if r["MissedVblanks"]]
    if late:
        timeline.scatter([r["TimeInSeconds"] for r in late],
                         [r["MsBetweenDisplayChange"] for r in late], color="#cc0000", s=28,
                         zorder=3, label="missed vblanks (%d in %d frames)" % (run.missed, len(late)))
        for r in late[:40]:
            timeline.annotate("%d" % r["MissedVblanks"],
                              xy=(r["TimeInSeconds"], r["MsBetweenDisplayChange"]),
                              xytext=(0, 5), textcoords="offset points", ha="center",
                              fontsize=7, color="#cc0000")
    if run.dropped:
        for i, r in enumerate(run.dropped):
            timeline.axvline(r["TimeInSeconds"], color="#f57900", linewidth=1.0, alpha=0.7,
                             label="dropped frames (%d)" % len(run.dropped) if i == 0 else None)
    top = max(gaps) if gaps else 1.0
    # Room above the highest interval for the legend's row.
    if run.period and top > 8 * run.period:
        timeline.set_yscale("log")  # a freeze would flatten the periods' lines
        timeline.set_ylim(min(gaps) * 0.7, top * 4)
    elif run.period:
        timeline.set_ylim(0, max(top, 3 * run.period) * 1.3)
    timeline.set_xlabel("time since the start of the loop (s)")
    timeline.set_ylabel("ms between displayed frames")
    timeline.grid(True, linewidth=0.3, alpha=0.5)
    if run.rows:
        timeline.set_xlim(0, max(r["TimeInSeconds"] for r in run.rows) * 1.01 + 1e-3)
    if timeline.get_legend_handles_labels()[0]:
        timeline.legend(loc="upper left", fontsize=8, ncol=3)

    if gaps:
        # Bins a twentieth of a period wide up to 5 periods; longer intervals
        # are counted in a note rather than stretching the axis.
        limit = 5 * run.period if run.period else max(gaps)
        shown = [g for g in gaps if g <= limit]
        above = [g for g in gaps if g > limit]
        width = run.period / 20 if run.period else max(limit / 100, 1e-3)
        bins = [i * width for i in range(int(limit / width) + 2)]
        histogram.hist(shown, bins=bins, color="#3465a4", log=True)
        histogram.set_xlim(0, limit + width)
        if above:
            histogram.annotate("%d longer than %.1f ms, up to %.3f ms" % (len(above), limit, max(above)),
                               xy=(0.99, 0.9), xycoords="axes fraction", ha="right", va="top",
                               fontsize=8, color="#cc0000")
    if run.period:
        for n in (1, 2, 3):
            histogram.axvline(n * run.period, color="#555753", linewidth=0.8,
                              linestyle=("-", "--", ":")[n - 1])
    histogram.set_xlabel("ms between displayed frames")
    histogram.set_ylabel("frames")
    histogram.grid(True, linewidth=0.3, alpha=0.5)

    fig.tight_layout(rect=(0, 0, 0.93, 0.97))
    fig.savefig(out_path, dpi=100)
    plt.close(fig)
    return title


def main(argv):
    case = None
    if len(argv) == 5 and argv[3] == "--case" and argv[4].isdigit():
        case = int(argv[4])
        argv = argv[:3]
    if len(argv) != 3:
        sys.stderr.write("usage: plot_frames.py RUN.csv OUT.png [--case N]\n")
        return 2
    try:
        run = Run(argv[1], case)
    except (OSError, ValueError) as error:
        sys.stderr.write("plot_frames.py: %s\n" % error)
        return 1
    print(draw(run, argv[2]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
