#pragma once
// Number and time texts of the main window's read-outs.

#include <QString>
#include <cstdint>

#include "dsp/musickey.h"

namespace corvella {

// v rounded to `significant` significant digits, then shown in fixed notation
// with exactly one decimal, the default locale's decimal and group separators.
QString FormatSignificant(double v, int significant);
inline QString F7(double v) { return FormatSignificant(v, 7); }
inline QString F3(double v) { return FormatSignificant(v, 3); }

// Milliseconds as hours:minutes:seconds, each at least two digits; hours are
// not wrapped at 24. Negative input reads as 0.
QString FormatPlayTime(int64_t ms);
// The same with tenths of a second (cut, not rounded): "01:02:03.4".
QString FormatPlayTimeTenths(int64_t ms);
// Frame `frame` of a song at `rate` Hz as minutes:seconds.milliseconds
// ("3:07.250"), rounded to the millisecond; a rate below 1 counts as 1.
QString FormatFrameTime(int64_t frame, int rate);

// Rounds half to even (3.5 → 4, 2.5 → 2), independent of the rounding mode.
double RoundHalfEven(double v);

// The key read-out beside the BPM: the song's key ("Bm"), and while the
// pitch slider (tenths of a semitone) moves it, the key heard now
// ("Bm → C#m"); a shift between two semitones names the nearest key with
// "≈", and a shift whose nearest key is the song's own shows that key alone.
// Empty for no key.
QString KeyReadout(MusicKey key, double pitchTenths);

// "+2.5 st" for a pitch or timbre slider position in tenths of a semitone.
QString SemitoneText(double tenths);
// "+6.7 %" for a tempo change in percent.
QString TempoText(float percent);
// A BPM as the read-out and the SET BPM dialog show it: whole numbers
// without decimals ("120"), halves with one ("62.5", in the user's locale).
QString BpmText(double value);

// Tempo change in percent for a tempo slider position (hundredths of a semitone).
float TempoPercentAt(double position);
// The tempo slider's position for a change in percent (TempoPercentAt's inverse).
double TempoPositionFor(double percent);
// The tempo slider position a step of percent whole percents away from
// position (from a position between whole percents, the first step goes to
// the next whole one); not clamped.
double TempoStepPosition(double position, int percent);

}  // namespace corvella
