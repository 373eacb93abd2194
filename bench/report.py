"""Turns the measurements of bench/run into one Markdown table, the target checks, and a plot.

    report.py MANIFEST SIZES CHECKSUMS RUNS OUT_PNG     (the Markdown goes to standard output)

MANIFEST: lines "rows<TAB>sink<TAB>method<TAB>hyperfine.json<TAB>time-v.log".
SIZES: lines "rows<TAB>name bytes". CHECKSUMS: lines "rows<TAB>method<TAB>sha256".
"""
import json
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

CARDROLL = "cardroll"
QUICK = "mariadb --quick"
BUFFERED = "mariadb (buffered)"
PYMYSQL = "PyMySQL SSCursor"
FETCH = "fetch"
FLOOR = "floor"
FETCH_FLOOR = "fetch + floor"
METHOD_ORDER = [CARDROLL, QUICK, BUFFERED, PYMYSQL, FLOOR, FETCH_FLOOR, FETCH]
SINK_ORDER = ["/dev/null", "file", "pipe", "none"]
FETCH_CPU_TARGET = 0.5
SHAPE_TARGET = 1.10
RSS_BYTES_PER_NAME = 12
RSS_SLACK = 8 * 1024 * 1024


def readTimeLog(path, runs):
    """Median user+sys seconds and peak RSS KiB over the last `runs` runs of a time -v log."""
    cpu, rss, user = [], [], None
    for line in Path(path).read_text().splitlines():
        key, _, value = line.strip().rpartition(": ")
        if key == "User time (seconds)":
            user = float(value)
        elif key == "System time (seconds)":
            cpu.append(user + float(value))
        elif key == "Maximum resident set size (kbytes)":
            rss.append(int(value))
    return statistics.median(cpu[-runs:]), statistics.median(rss[-runs:])


def readMeasurements(manifest, runs):
    results = {}
    for line in Path(manifest).read_text().splitlines():
        rows, sink, method, jsonPath, timeLog = line.split("\t")
        wall = json.loads(Path(jsonPath).read_text())["results"][0]["median"]
        cpu, rssKiB = readTimeLog(timeLog, runs)
        results[(int(rows), sink, method)] = {"wall": wall, "cpu": cpu, "rss": rssKiB * 1024}
    return results


def addFetchPlusFloor(results):
    for (rows, sink, method), floor in list(results.items()):
        fetch = results.get((rows, "none", FETCH))
        if method == FLOOR and fetch:
            results[(rows, sink, FETCH_FLOOR)] = {"wall": fetch["wall"] + floor["wall"],
                                                  "cpu": fetch["cpu"] + floor["cpu"], "rss": None}


def rowsLabel(rows):
    return f"{rows // 1000000}M" if rows % 1000000 == 0 else f"{rows // 1000}k"


def ratio(a, b):
    return a / b if b > 0 else float("inf")


def tableLines(results):
    lines = ["| rows | sink | method | wall (ms) | client CPU user+sys (ms) | peak RSS (MiB) "
             "| cardroll ÷ method, wall | cardroll ÷ method, CPU |",
             "|---:|---|---|---:|---:|---:|---:|---:|"]
    keys = sorted(results, key=lambda k: (k[0], SINK_ORDER.index(k[1]), METHOD_ORDER.index(k[2])))
    for rows, sink, method in keys:
        entry = results[(rows, sink, method)]
        rss = "—" if entry["rss"] is None else f"{entry['rss'] / 2**20:.1f}"
        ours = results.get((rows, sink, CARDROLL))
        if ours and method != CARDROLL:
            wallRatio = f"{ratio(ours['wall'], entry['wall']):.2f}"
            cpuRatio = f"{ratio(ours['cpu'], entry['cpu']):.2f}"
        else:
            wallRatio = cpuRatio = "—"
        lines.append(f"| {rowsLabel(rows)} | {sink} | {method} | {entry['wall'] * 1000:.0f} "
                     f"| {entry['cpu'] * 1000:.0f} | {rss} | {wallRatio} | {cpuRatio} |")
    return lines


def verdict(ok):
    return "met" if ok else "MISSED"


def checkLines(results, sizes, checksums):
    lines = []
    for rows in sorted(sizes):
        fetch, quick = results.get((rows, "none", FETCH)), results.get((rows, "/dev/null", QUICK))
        if fetch and quick:
            share = ratio(fetch["cpu"], quick["cpu"])
            lines.append(f"- {rowsLabel(rows)}: fetch CPU ÷ mariadb --quick CPU (/dev/null) = {share:.2f} "
                         f"(target ≤ {FETCH_CPU_TARGET}: {verdict(share <= FETCH_CPU_TARGET)})")
        for sink in SINK_ORDER:
            ours, base = results.get((rows, sink, CARDROLL)), results.get((rows, sink, FETCH_FLOOR))
            if ours and base:
                wall, cpu = ratio(ours["wall"], base["wall"]), ratio(ours["cpu"], base["cpu"])
                ok = wall <= SHAPE_TARGET and cpu <= SHAPE_TARGET
                lines.append(f"- {rowsLabel(rows)}, {sink}: cardroll ÷ (fetch + floor) = {wall:.2f} wall, "
                             f"{cpu:.2f} CPU (target ≤ {SHAPE_TARGET}: {verdict(ok)})")
    largest = max(sizes)
    peaks = [e["rss"] for (rows, _, m), e in results.items() if rows == largest and m == CARDROLL]
    if peaks:
        budget = sizes[largest] + RSS_BYTES_PER_NAME * largest + RSS_SLACK
        lines.append(f"- {rowsLabel(largest)}: cardroll peak RSS {max(peaks) / 2**20:.1f} MiB, budget "
                     f"{budget / 2**20:.1f} MiB = name bytes {sizes[largest] / 2**20:.1f} MiB + "
                     f"{RSS_BYTES_PER_NAME} B per name + 8 MiB ({verdict(max(peaks) <= budget)})")
    for rows in sorted(sizes):
        sums = {method: digest for (size, method), digest in checksums.items() if size == rows}
        same = len(set(sums.values())) == 1
        lines.append(f"- {rowsLabel(rows)}: output checksums of {', '.join(sorted(sums))}: "
                     f"{'identical' if same else 'DIFFERENT ' + repr(sums)}")
    return lines


def drawPlot(results, png):
    methods = [m for m in METHOD_ORDER if m != FETCH]
    sinks = [s for s in SINK_ORDER if any(k[1] == s for k in results) and s != "none"]
    with tempfile.TemporaryDirectory() as scratch:
        plots = []
        for sink in sinks:
            series = []
            for index, method in enumerate(methods):
                points = sorted((k[0], e["wall"]) for k, e in results.items() if k[1] == sink and k[2] == method)
                if not points:
                    continue
                data = Path(scratch) / f"{len(plots)}-{index}.dat"
                data.write_text("".join(f"{rows} {wall}\n" for rows, wall in points))
                series.append(f"'{data}' using 1:2 with linespoints title '{method}'")
            plots.append(f"set title 'sink: {sink}'\nplot " + ", ".join(series))
        script = "\n".join([
            "set terminal pngcairo size 1500,500 noenhanced",
            f"set output '{png}'",
            f"set multiplot layout 1,{len(plots)} title 'Wall time of SELECT Name FROM CardPrinting (median)'",
            "set logscale xy", "set xlabel 'rows'", "set ylabel 'wall time (s)'", "set key bottom right",
            "set grid", *plots, "unset multiplot"])
        # A single size draws one point per line, which gnuplot warns about; only failures matter.
        drawn = subprocess.run(["gnuplot"], input=script, text=True, capture_output=True)
        if drawn.returncode != 0:
            sys.exit("gnuplot failed:\n" + drawn.stderr)


def main():
    manifest, sizesPath, checksumsPath, runs, outPng = sys.argv[1:6]
    results = readMeasurements(manifest, int(runs))
    addFetchPlusFloor(results)
    sizes = {int(r): int(b) for r, b in (l.split("\t") for l in Path(sizesPath).read_text().splitlines())}
    checksums = {(int(r), m): d for r, m, d in (l.split("\t") for l in Path(checksumsPath).read_text().splitlines())}
    text = "\n".join(tableLines(results) + [""] + checkLines(results, sizes, checksums)) + "\n"
    sys.stdout.write(text)
    drawPlot(results, outPng)


main()
