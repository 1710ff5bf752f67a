#pragma once
// The processing library: time-stretching and pitch/timbre shifting of a
// pulled stream, BPM measurement of a whole file, and float -> integer PCM
// conversion. A plain C-style surface with opaque handles.
//
// Threads: every handle is used by one thread at a time; different handles
// may run on different threads at once. Nothing here is global.
// Audio is interleaved 32-bit float frames (one sample per channel, channel 0
// first); counts named "frames" are frames, counts named "values" are floats.

#include <cstdint>

struct TTension;
struct TBPM2;

// Pull callback: write frames * channels values into buffer (the stretcher
// zeroes it first), return the number of values read from the source; 0 means
// the source is exhausted. A short count is allowed; the stretcher asks again.
using TTensionPull = int (*)(float* buffer, int frames, void* user);
// Post-processing callback: the source frame (counted from creation or the
// last flush) that the last frame handed out so far corresponds to.
using TTensionPost = void (*)(int32_t value, void* user);

// Parameter ids of Tension_set.
constexpr int kTensionPitch = 100;   // frequency ratio of the notes, 1 = unchanged
constexpr int kTensionTempo = 101;   // duration ratio: 0.5 plays twice as fast
constexpr int kTensionTimbre = 102;  // frequency ratio of the spectral envelope relative to the source

// Creates a neutral processor (all ratios 1) for the given channel count
// (1 or 2) and sample rate. The first two arguments are accepted for
// compatibility and ignored. Returns nullptr when channels or rate are out of
// range or the stretcher cannot be built with the engine it needs.
TTension* NewTension(int, int, int channels, float sampleRate, TTensionPull pull, void* user);
// Installs the post-processing callback (nullptr: none). Returns 0.
int Tension_setpostproc(TTension* t, TTensionPost post, void* user);
// Stores a ratio (ids above); it takes effect when the next Tension_process
// starts and applies to audio produced from then on. Non-finite or
// non-positive values and unknown ids are ignored. Same thread as
// Tension_process.
void Tension_set(TTension* t, int id, double value);
// Fills buffer with up to capacityFrames processed frames, pulling source
// audio as the stretcher needs it; returns the frames written. Fewer than
// asked (then 0 on later calls) only once the source is exhausted and the
// stretcher's tail has been handed out. Calls the post-processing callback
// once at the end. Output frame j lies at source frame j / tempo ratio.
int Tension_process(TTension* t, float* buffer, int capacityFrames);
// Drops all pending input and output and restarts the position count at 0;
// the ratios stay. The second argument is ignored. Returns 0.
int Tension_flush(TTension* t, int);
// Frees the processor (nullptr allowed). Returns 0.
int DeleteTension(TTension* t);

// Creates a BPM analyser for interleaved audio of the given format, or
// nullptr for channels outside 1..8 or a rate outside 8000..192000 Hz.
TBPM2* NewBPM2(int channels, int rate);
// Analyses frames more frames; 0 adds nothing. Memory grows only by the
// detection function (one double per 512 frames at 44.1 kHz).
void BPM2_write(TBPM2* b, const float* buffer, int frames);
// The tempo of everything written so far in BPM, searched between low and
// high (either order); 0 when too little audio was written to tell.
float BPM2_value(TBPM2* b, float high, float low);
// Frees the analyser (nullptr allowed). Returns 0.
int DeleteBPM2(TBPM2* b);

// Output formats of convertFromFloat_SSE2.
constexpr uint8_t kPcm16 = 1;  // signed 16-bit little-endian, TPDF-dithered
constexpr uint8_t kPcm24 = 2;  // signed 24-bit little-endian, packed 3 bytes per value

// Converts count float values (full scale +-1.0) to integer PCM in dst:
// clipped to the format's range and rounded to nearest. 16-bit output carries
// triangular dither from a fixed seed, so equal input gives equal output.
// Unknown formats write nothing.
void convertFromFloat_SSE2(const float* src, void* dst, uint8_t format, uint32_t count);
