#!/usr/bin/env python3
"""Tempo and key consistency of the analyser on real recordings.

    bench/dsp/real_consistency.py CORVELLA [DIR_OR_FILE...] [--per-excerpt] [--max=N]

DIR_OR_FILE default: /tmp/ana_pkgs/x/usr/share (game soundtracks unpacked
from Debian packages with `apt-get download PKG && dpkg-deb -x PKG.deb x`).
Every audio file of 40 s or more found there (identical copies once)
becomes one excerpt: 55 s
from 20 s in (from the start when the file is shorter than 75 s), cut by
sox (ffmpeg when sox cannot read it), 44.1 kHz stereo FLAC. sox then makes
eight variants of every excerpt: tempo x0.8, x0.9, x1.1, x1.25 (`tempo -m`,
pitch kept) and pitch -3, -1, +2, +5 semitones (`pitch`, tempo kept).
`CORVELLA --analyze` reads the excerpt and its variants, one at a time (one
core).

--max=N keeps N recordings evenly spread over the sorted list (a quicker
run on a busy machine; the halves stay interleaved).

An analyser that is right on the excerpt must follow the change exactly:
  tempo pairs  BPM of the variant within 4 % of the excerpt's BPM times the
               factor; otherwise the slip is named by the ratio found/expected
               (x1/2, x2, x2/3, x3/2, x1/3, x3 within 4 %) or "other";
               the key must stay the same;
  pitch pairs  key transposed by the shift, same mode; BPM within 4 % of
               the excerpt's.
A `null` key on either side of a pair counts as a miss, unless both are null.

The excerpts are split by their place in the sorted list: even places form
the TUNING half, odd places the HELD-OUT half, which no threshold may be
chosen on. Both are reported, then both together.

Caches: excerpts and variants under /tmp/corvella_realset/audio (made once);
analysis results under /tmp/corvella_realset/results/<sha1 of CORVELLA>/, so
a rerun with the same build only prints, and a new build re-analyses.
"""

import hashlib
import json
import os
import subprocess
import sys
from collections import Counter, defaultdict

CACHE = "/tmp/corvella_realset"
TEMPI = [0.8, 0.9, 1.1, 1.25]
SHIFTS = [-3, -1, 2, 5]
AUDIO_EXT = (".ogg", ".mp3", ".flac", ".wav", ".opus", ".it", ".xm", ".mod", ".s3m")
EXCERPT = 55.0

MAJOR = ["C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"]
MINOR = ["Cm", "C#m", "Dm", "Ebm", "Em", "Fm", "F#m", "Gm", "G#m", "Am", "Bbm", "Bm"]


def parse_key(name):
    if name is None:
        return None
    if name in MAJOR:
        return (MAJOR.index(name), False)
    if name in MINOR:
        return (MINOR.index(name), True)
    raise ValueError("unknown key name " + name)


def key_name(k):
    if k is None:
        return "null"
    return (MINOR if k[1] else MAJOR)[k[0]]


def transpose(k, st):
    return None if k is None else ((k[0] + st) % 12, k[1])


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


def duration(path):
    r = run(["soxi", "-D", path])
    if r.returncode == 0:
        try:
            return float(r.stdout.strip())
        except ValueError:
            pass
    r = run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path])
    try:
        return float(r.stdout.strip())
    except ValueError:
        return 0.0


def slug(path):
    base = os.path.splitext(os.path.basename(path))[0].replace(" ", "_")
    return base + "-" + hashlib.sha1(path.encode()).hexdigest()[:6]


def make_excerpt(src, out):
    if os.path.exists(out):
        return True
    d = duration(src)
    if d < 40:
        return False
    start = 20.0 if d >= 75 else 0.0
    length = min(EXCERPT, d - start)
    tmp = out + ".part.flac"
    r = run(["sox", src, "-r", "44100", "-c", "2", "-b", "16", tmp, "trim", str(start), str(length)])
    if r.returncode != 0:
        r = run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", str(start), "-t", str(length), "-i", src,
                 "-ar", "44100", "-ac", "2", "-sample_fmt", "s16", "-c:a", "flac", tmp])
    if r.returncode != 0:
        return False
    os.rename(tmp, out)
    return True


def variants(excerpt):
    """(label, kind, amount, path, sox effect) for every variant."""
    base = excerpt[: -len(".flac")]
    out = [("orig", "orig", 0, excerpt, None)]
    for t in TEMPI:
        out.append(("t%.2f" % t, "tempo", t, "%s_t%.2f.flac" % (base, t), ["tempo", "-m", str(t)]))
    for s in SHIFTS:
        out.append(("p%+d" % s, "pitch", s, "%s_p%+d.flac" % (base, s), ["pitch", str(100 * s)]))
    return out


def make_variant(excerpt, path, effect):
    if effect is None or os.path.exists(path):
        return
    tmp = path + ".part.flac"
    r = run(["sox", excerpt, tmp] + effect)
    if r.returncode != 0:
        raise RuntimeError("sox failed on %s: %s" % (excerpt, r.stderr))
    os.rename(tmp, path)


def analyse(corvella, results, path):
    cached = os.path.join(results, os.path.basename(path) + ".json")
    if os.path.exists(cached):
        with open(cached) as f:
            return json.load(f)
    r = run([corvella, "--analyze", path])
    line = r.stdout.strip().splitlines()[-1] if r.stdout.strip() else "{}"
    res = json.loads(line)
    out = {"bpm": float(res.get("bpm_raw") or 0), "key": res.get("key")}
    with open(cached + ".part", "w") as f:
        json.dump(out, f)
    os.rename(cached + ".part", cached)
    return out


def slip_kind(ratio):
    for name, r in (("x1/2", 0.5), ("x2", 2.0), ("x2/3", 2 / 3), ("x3/2", 1.5), ("x1/3", 1 / 3), ("x3", 3.0)):
        if abs(ratio / r - 1) <= 0.04:
            return name
    return "other"


def within(a, b, tol=0.04):
    return b > 0 and abs(a - b) <= tol * b


def same_key(a, b):
    return a == b


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    per_excerpt = "--per-excerpt" in sys.argv
    if not args:
        print(__doc__)
        return 2
    corvella = os.path.abspath(args[0])
    roots = args[1:] or ["/tmp/ana_pkgs/x/usr/share"]
    sources = []
    for root in roots:
        if os.path.isfile(root):
            sources.append(root)
            continue
        for d, _, files in os.walk(root):
            for f in files:
                p = os.path.join(d, f)
                if f.lower().endswith(AUDIO_EXT) and os.path.getsize(p) > 300_000:
                    sources.append(p)
    sources.sort()
    # The same recording may be shipped several times (one copy per language
    # of a game): keep the first copy of every content.
    seen, unique = set(), []
    for src in sources:
        with open(src, "rb") as f:
            digest = hashlib.sha1(f.read()).hexdigest()
        if digest not in seen:
            seen.add(digest)
            unique.append(src)
    sources = unique
    limit = [int(a.split("=", 1)[1]) for a in sys.argv[1:] if a.startswith("--max=")]
    if limit and limit[0] < len(sources):
        n = limit[0]
        sources = [sources[(i * len(sources)) // n] for i in range(n)]

    audio = os.path.join(CACHE, "audio")
    os.makedirs(audio, exist_ok=True)
    with open(corvella, "rb") as f:
        build = hashlib.sha1(f.read()).hexdigest()[:12]
    results = os.path.join(CACHE, "results", build)
    os.makedirs(results, exist_ok=True)

    excerpts = []
    for src in sources:
        ex = os.path.join(audio, slug(src) + ".flac")
        if make_excerpt(src, ex):
            excerpts.append((src, ex))
        else:
            print("skipped (shorter than 40 s or unreadable): " + src, file=sys.stderr)

    halves = {"TUNING": [], "HELD-OUT": []}
    for i, (src, ex) in enumerate(excerpts):
        rows = {}
        for label, kind, amount, path, effect in variants(ex):
            make_variant(ex, path, effect)
            res = analyse(corvella, results, path)
            rows[label] = (kind, amount, res["bpm"], parse_key(res["key"]))
        halves["TUNING" if i % 2 == 0 else "HELD-OUT"].append((os.path.basename(ex)[:-5], rows))

    def report(title, items):
        c = Counter()
        slips = Counter()
        nulls = 0
        allTempo = 0
        for name, rows in items:
            _, _, bpm0, key0 = rows["orig"]
            line = []
            tempoOk = True
            for label, (kind, amount, bpm, key) in rows.items():
                if kind == "tempo":
                    c["tempo"] += 1
                    expect = bpm0 * amount
                    if within(bpm, expect):
                        c["tempoOk"] += 1
                        mark = "ok"
                    else:
                        tempoOk = False
                        mark = slip_kind(bpm / expect) if expect > 0 and bpm > 0 else "other"
                        slips[mark] += 1
                    c["keyTempo"] += 1
                    if same_key(key, key0):
                        c["keyTempoOk"] += 1
                    line.append("%s %.1f %s %s" % (label, bpm, mark, key_name(key)))
                elif kind == "pitch":
                    c["pitch"] += 1
                    expect = transpose(key0, amount)
                    if same_key(key, expect):
                        c["keyPitchOk"] += 1
                    elif key0 is not None and key is not None and key[0] == expect[0]:
                        c["modeFlip"] += 1
                        if not key0[1] and key[1]:
                            c["majToMin"] += 1
                    if within(bpm, bpm0):
                        c["bpmPitchOk"] += 1
                    line.append("%s %.1f %s" % (label, bpm, key_name(key)))
                if key is None:
                    nulls += 1
            if tempoOk:
                allTempo += 1
            if key0 is None:
                nulls += 1
            if per_excerpt:
                print("  %-34s %6.1f %-4s | %s" % (name, bpm0, key_name(key0), " | ".join(line)))
        n = len(items)

        def pct(a, b):
            return "%d/%d (%.0f %%)" % (a, b, 100.0 * a / b if b else 0)

        print("%s: %d excerpts" % (title, n))
        print("  BPM follows tempo within 4 %%:     %s; all four tempi: %s" % (pct(c["tempoOk"], c["tempo"]), pct(allTempo, n)))
        octave = sum(v for k, v in slips.items() if k != "other")
        print("  octave-type slips:                %s  %s; other %d" %
              (pct(octave, c["tempo"]), " ".join("%s %d" % kv for kv in sorted(slips.items()) if kv[0] != "other"),
               slips["other"]))
        print("  key exact under pitch shift:      %s (same tonic, other mode %d, of which major->minor %d)" %
              (pct(c["keyPitchOk"], c["pitch"]), c["modeFlip"], c["majToMin"]))
        print("  key unchanged under tempo change: %s" % pct(c["keyTempoOk"], c["keyTempo"]))
        print("  BPM unchanged under pitch (4 %%):  %s" % pct(c["bpmPitchOk"], c["pitch"]))
        print("  null keys: %d of %d analyses" % (nulls, n * 9))
        bpms = [rows["orig"][2] for _, rows in items]
        print("  original BPMs outside 70..150: %d of %d" % (sum(1 for b in bpms if b < 70 or b > 150), n))

    print("build %s, cache %s" % (build, CACHE))
    for title in ("TUNING", "HELD-OUT"):
        report(title, halves[title])
    report("ALL", halves["TUNING"] + halves["HELD-OUT"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
