#!/usr/bin/env bash
# Real recordings at several sample rates, and the time of the analysis.
#
#   bench/dsp/rate_consistency.sh CORVELLA FILE...
#
# For every FILE: a 60 s excerpt (from 20 s in) is written as FLAC at 22.05,
# 32, 44.1 and 48 kHz by the ffmpeg tool (its own resampler, not ours); each
# copy is analysed with `CORVELLA --analyze`. A copy agrees when its key is
# the 44.1 kHz copy's and its BPM is within 0.5 % of it. Then the time of
# `CORVELLA --analyze` on the 44.1 kHz copy against `ffmpeg -i COPY -f null -`
# (best of three each, wall clock) and their ratio. Prints one line per
# copy, then the totals and the median ratio.
# Every FILE must be one the ffmpeg tool reads (it cuts the excerpts).
set -euo pipefail
corvella=$1; shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

best_of_three() {  # prints the shortest wall time of three runs of "$@"
  local best=
  for _ in 1 2 3; do
    local t0 t1 d
    t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N)
    d=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
    if [[ -z $best ]] || awk -v d="$d" -v b="$best" 'BEGIN { exit !(d < b) }'; then best=$d; fi
  done
  echo "$best"
}

pairs=0 keySame=0 bpmSame=0
ratios=()
for f in "$@"; do
  name=$(basename "${f%.*}")
  declare -A bpm=() key=()
  for r in 44100 22050 32000 48000; do
    copy="$work/${name}_$r.flac"
    ffmpeg -nostdin -v error -y -ss 20 -t 60 -i "$f" -ar "$r" -c:a flac "$copy"
    line=$("$corvella" --analyze "$copy")
    bpm[$r]=$(sed -n 's/.*"bpm_raw":\([0-9.]*\).*/\1/p' <<<"$line")
    key[$r]=$(sed -n 's/.*"key":\(null\|"[^"]*"\).*/\1/p' <<<"$line")
    verdict=""
    if [[ $r != 44100 ]]; then
      pairs=$((pairs + 1))
      if [[ ${key[$r]} == "${key[44100]}" ]]; then keySame=$((keySame + 1)); else verdict+=" KEY"; fi
      if awk -v a="${bpm[$r]}" -v b="${bpm[44100]}" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= 0.005 * b) }'; then
        bpmSame=$((bpmSame + 1))
      else
        verdict+=" BPM"
      fi
    fi
    printf '%-28s %6d Hz  bpm %8s  key %-6s%s\n' "$name" "$r" "${bpm[$r]}" "${key[$r]}" "$verdict"
  done
  copy="$work/${name}_44100.flac"
  ta=$(best_of_three "$corvella" --analyze "$copy")
  td=$(best_of_three ffmpeg -nostdin -v quiet -i "$copy" -f null -)
  ratio=$(awk -v a="$ta" -v b="$td" 'BEGIN { print a / b }')
  ratios+=("$ratio")
  printf '%-28s analyse %.3f s  decode %.3f s  ratio %.2f\n' "$name" "$ta" "$td" "$ratio"
  unset bpm key
done
median=$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}')
echo "same key at other rates: $keySame/$pairs; BPM within 0.5 %: $bpmSame/$pairs; median analyse/decode ratio: $median"
