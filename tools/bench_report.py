#!/usr/bin/env python3
"""Prints the audio path's report from the benchmarks' JSON files (tools/bench runs it)."""
import json
import sys
from pathlib import Path

out, load_before, load_after, reps = Path(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]


def medians(name):
    path = out / f"{name}.json"
    if not path.exists():
        return {}
    data = json.loads(path.read_text())
    rows = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name", "median") != "median":
            continue
        rows[b["run_name"]] = b
    return rows


RATES = [44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 2822400, 5644800]
print(f"Release build (-O3), medians of {reps} repetitions.")
print(f"Load before: {load_before.strip()}")
print(f"Load after:  {load_after.strip()}")
print()

path = medians("audio_path_bench")
# The product's configuration with the stand-ins' verifier audits (the main figure) and without
# them (the driver's own cost, as a product machine runs it); the stress layout audited.
for load, audits, label in ((0, 1, "product-like"),
                            (0, 0, "product-like without the verifier's audits (the driver's own)"),
                            (1, 1, "stress")):
    print(f"End to end, {label}: CPU of the DPC thread in microseconds per ms of audio")
    print("| rate | mixer in x out | cpu/ms, 16 ms transfers (default) | cpu/ms, 1 ms transfers "
          "| step p99 | step max | burst 1 ms | burst 16 ms (max) | allocations | audio s / wall s |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for rate in RATES:
        name = f"AudioPath/rate:{rate}/stress:{load}"
        one = path.get(f"{name}/buf:0/audits:{audits}/iterations:3/manual_time")
        big = path.get(f"{name}/buf:5/audits:{audits}/iterations:3/manual_time")
        if one is None and big is None:
            continue
        one = one or {}
        big = big or {}
        f = lambda b, k: f"{b[k]:.1f}" if k in b else "-"
        print(f"| {rate} | {one.get('mixer_in', 0):.0f} x {one.get('mixer_out', 0):.0f} "
              f"| {f(big, 'cpu_us_per_ms')} | {f(one, 'cpu_us_per_ms')} "
              f"| {f(one, 'step_p99_us')} | {f(one, 'step_max_us')} "
              f"| {f(one, 'burst_us')} | {f(big, 'burst_us')} ({f(big, 'burst_max_us')}) "
              f"| {one.get('allocations', 0) + big.get('allocations', 0):.0f} "
              f"| {f(one, 'audio_s_per_wall_s')} |")
    print()
clock = sorted(b["clock_read_ns"] for b in path.values() if "clock_read_ns" in b)
if clock:
    print(f"The probe took {clock[len(clock) // 2]:.0f} ns off each timed completion (the median of "
          f"what two back-to-back reads of the thread clock measure, {clock[0]:.0f}-{clock[-1]:.0f} "
          "over the runs).")
    print()

print("Stages: nanoseconds per stereo frame (per pair for the S/PDIF framer and deframer)")
print("| stage | benchmark | ns/frame |")
print("|---|---|---|")
for file in ("stream_stage_bench", "dsp_bench"):
    for name, b in medians(file).items():
        if "ns/frame" in b:
            label = f" ({b['label']})" if b.get("label") else ""
            print(f"| {file.replace('_bench', '')} | {name}{label} | {b['ns/frame'] * 1e9:.1f} |")
print()
print("Parse and pack with trivial ports (stream_engine_bench), CPU per ms of audio:")
for name, b in medians("stream_engine_bench").items():
    print(f"  {name}: {b['real_time']:.2f} {b['time_unit']}")
