#!/usr/bin/env python3
"""Prints one table of ratios from the Google Benchmark JSON files of bench/.

Benchmarks come in pairs named "<comparison>/ours" and
"<comparison>/ref:<reference>" (bench/common/compare.h). Each row shows the
input, both times (per item where the benchmark counts items), the faster
side and how many times faster it is. Counters "cmp_<what>_<unit>" present on
both sides get rows of their own (lower is better). With repetitions the
median is used. Usage: report.py FILE.json...
"""
import json
import os
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
GB_SUFFIXES = ("min_time:", "iterations:", "repeats:", "real_time", "manual_time", "threads:")


def split_name(run_name):
    """(comparison, side, uses_real_time) of a run name, or None."""
    parts = run_name.split("/")
    if len(parts) < 2:
        return None
    comparison, side = parts[0], parts[1]
    rest = parts[2:]
    if any(not p.startswith(GB_SUFFIXES) for p in rest):
        return None
    real = any(p in ("real_time", "manual_time") for p in rest)
    return comparison, side, real


def fmt_ns(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def load(paths):
    """run_name -> chosen entry (median aggregate, else the single run)."""
    chosen, labels = {}, {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            name = b.get("run_name", b["name"])
            if b.get("label"):
                labels[name] = b["label"]
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    chosen[name] = b
            elif name not in chosen or chosen[name].get("run_type") != "aggregate":
                chosen[name] = b
    return chosen, labels


def rows(chosen, labels):
    pairs = {}
    order = []
    for name, entry in chosen.items():
        parsed = split_name(name)
        if parsed is None:
            continue
        comparison, side, real = parsed
        if comparison not in pairs:
            pairs[comparison] = {}
            order.append(comparison)
        pairs[comparison]["ours" if side == "ours" else "ref"] = (side, real, entry, labels.get(name, ""))

    out = []
    for comparison in order:
        sides = pairs[comparison]
        if "ours" not in sides or "ref" not in sides:
            continue
        (_, real, ours, label), (ref_side, _, ref, _) = sides["ours"], sides["ref"]
        ref_name = ref_side[len("ref:"):] if ref_side.startswith("ref:") else ref_side
        for e in (ours, ref):
            if e.get("error_occurred"):
                out.append([comparison, label, "error", e.get("error_message", ""), "-", "-"])
                break
        else:
            out.append(time_row(comparison, label, ref_name, ours, ref, real))
            for key in sorted(k for k in ours if k.startswith("cmp_") and k in ref):
                out.append(counter_row(comparison, key, ours[key], ref[key], ref_name))
    return out


def per_item_ns(entry, real):
    t = entry["real_time" if real else "cpu_time"] * UNIT_NS[entry.get("time_unit", "ns")]
    items = entry.get("items_per_second")
    if items:
        # Items per second is measured on the same clock as the time.
        return 1e9 / items, "/item"
    return t, ""


def verdict(ours, ref):
    if ours <= 0 or ref <= 0:
        return "-", "-"
    if abs(ours - ref) / max(ours, ref) < 0.03:
        return "same", f"{max(ours, ref) / min(ours, ref):.2f}x"
    return ("ours" if ours < ref else "reference"), f"{max(ours, ref) / min(ours, ref):.2f}x"


def time_row(comparison, label, ref_name, ours, ref, real):
    o, suffix = per_item_ns(ours, real)
    r, _ = per_item_ns(ref, real)
    faster, ratio = verdict(o, r)
    clock = " (wall)" if real else ""
    return [comparison, label, fmt_ns(o) + suffix + clock, f"{fmt_ns(r)}{suffix} {ref_name}", faster, ratio]


def counter_row(comparison, key, ours, ref, ref_name):
    what = key[len("cmp_"):]
    unit = what.rsplit("_", 1)[-1] if "_" in what else ""
    what = what[: -len(unit) - 1] if unit else what
    shown_unit = {"us": "us", "mib": "MiB", "ms": "ms", "ns": "ns"}.get(unit, unit)
    faster, ratio = verdict(ours, ref)
    if faster == "ours":
        faster = "ours (lower)"
    elif faster == "reference":
        faster = "reference (lower)"
    def shown(v):
        # Counts (whole numbers) in full, measures to three figures.
        return f"{v:,.0f}" if float(v).is_integer() else f"{v:.3g}"
    if unit == "n":
        # Counts of work (draws, binds) are shown side by side, not raced.
        shown_unit, faster, ratio = "", "-", "-"
    return [f"{comparison} {what.replace('_', ' ')}", "", f"{shown(ours)} {shown_unit}".rstrip(),
            f"{shown(ref)} {shown_unit} {ref_name}".replace("  ", " "), faster, ratio]


def machine():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    load = os.getloadavg() if hasattr(os, "getloadavg") else (0, 0, 0)
    return f"{os.cpu_count()} CPUs, {model}, load {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}"


def main(paths):
    if not paths:
        print("usage: report.py FILE.json...", file=sys.stderr)
        return 2
    chosen, labels = load(paths)
    table = rows(chosen, labels)
    header = ["benchmark", "input", "ours", "reference", "faster", "ratio"]
    widths = [max(len(str(r[i])) for r in table + [header]) for i in range(len(header))]
    line = "  ".join("-" * w for w in widths)
    print(f"Ratios (median of repetitions; CPU time unless marked wall) on {machine()}")
    print("  ".join(h.ljust(w) for h, w in zip(header, widths)))
    print(line)
    for r in table:
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
    return 0 if table else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
