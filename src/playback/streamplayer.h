#pragma once
// StreamPlayer streams processed audio from a chain of its owner's
// (ProcessedSource, dsp/processedsource) to an output (AudioOutput) through
// its ring of frames, sized like 16 segments of 50 ms.
//
// Only a short lead of processed audio is kept queued ahead of the play
// cursor (LeadFramesFor: 100 ms), so that a new tempo, pitch or timbre
// is heard within a tenth of a second; the rest of the ring stays unused
// until the cursor gets there. When the machine does not keep up the lead
// grows (AdaptiveLead), and shrinks back once it does; a new lead only changes how
// much is written next, never what was written. The refill thread asks for
// a real-time policy (threadpriority.h). Prepare writes the first lead straight from
// ProcessedSource::read; from Play on, the player's refill thread
// follows the ring's read index, tops the lead up in small writes (at most
// ChunkFramesFor, about 10 ms) and reports, once for every segment end the
// cursor passes, the source frame heard now (OnPlay): the source's
// FrameAtLatency of the audio really queued (the chain's position minus the
// queued audio converted to source frames at that source's wanted tempo).
// When the source delivers less than asked the player writes silence behind
// it, stops once the last real audio has been heard and reports status
// false and position 0.
//
// Threads: Prepare, Play, PauseResume, Stop, SetDevice, SetLoop, Reopen and
// the destructor run on the thread that created the player (the GUI thread),
// and so do the reports: the refill thread hands every report, the end of
// play and a failed refill to that thread as a queued call, and never waits
// for it, so a busy window delays the cursor but never the sound. A report
// that arrives after a later Prepare, Play or Stop is dropped. The
// source's chain runs on the refill thread during playback; its owner
// only writes wanted values (atomics) meanwhile. Every control call waits
// for a top-up in progress to finish (a few milliseconds) and leaves the
// refill thread idle until playback goes on, so the caller may reset the
// chain after a stop. Output failures raise OutputError to the caller; a
// failure during a refill stops playback and is reported through OnError;
// a device that goes away stops playback and is reported through
// OnDeviceLost, and OnDeviceBack follows once it can be opened again.
//
// Loop: with the loop on, the reader's main stream goes on from the loop
// start whenever it reaches the range's end (ProcessedSource::ArmLoop,
// SongReader::ArmLoop), inside the stretcher's feed; positions are reported in the wrapped
// source, and the loop start is the range's start, or the song's start for
// a range played without a selection (Prepare's loopStart).
//
// Ownership: the player owns Output, Output owns the ring; the source (and
// its reader) is not owned and must outlive playback.

#include <QString>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/audioformat.h"
#include "dsp/processedsource.h"
#include "playback/audiooutput.h"

class QObject;
class QTimer;

namespace corvella {

class ProcessedReader;

// The player's arithmetic, kept apart so it can be checked without a device.
namespace playmath {

inline constexpr int kSegments = 16;
// Processed audio kept queued ahead of the play cursor while the machine
// keeps up, and the most one write adds (milliseconds).
inline constexpr int kLeadMs = 100;
inline constexpr int kChunkMs = 10;
// The most the lead grows to, and the most one look at the cursor writes
// (a thread with a real-time policy must sleep regularly).
inline constexpr int kMaxLeadMs = 500;
inline constexpr int kBurstMs = 60;
// How often the refill thread looks at the cursor (milliseconds).
inline constexpr int kPollMs = 4;
// How often the owner's thread takes the refill thread's reports (ms).
inline constexpr int kReportPollMs = 4;

// Frames of one 50 ms segment: rate / 20, rounded up when the segment's
// float data (frame bytes x rate / 20, truncated) ends inside a frame.
int64_t SegmentFramesFor(const AudioFormat& format);
// Whole frames for ms milliseconds (at least one frame).
int64_t FramesForMs(const AudioFormat& format, int ms);
inline int64_t LeadFramesFor(const AudioFormat& format) { return FramesForMs(format, kLeadMs); }
inline int64_t ChunkFramesFor(const AudioFormat& format) { return FramesForMs(format, kChunkMs); }
// True when, while draining, the cursor has reached the segment holding the
// end of the real audio (played and written count frames since Prepare).
bool LastAudioHeard(int64_t playedFrames, int64_t writtenFrames, int64_t segmentFrames);
// The conversion of queued audio to source frames at a tempo, as the
// source computes it (dsp/processedsource).
using chainmath::AudibleFrame;
using chainmath::SourceFramesOf;
// The pass of a looped range a fed frame lies in (1: the first pass, k + 1
// in the k-th pass after the first, never more than wraps + 1), with the
// arguments of LoopedFrame.
int64_t LoopPassOf(int64_t fed, int64_t firstPass, int64_t loopFrames, int64_t wraps);
// Where a frame of the fed source lies in a looped range, counted from the
// range's start: fed counts source frames from the range's start as fed to
// the processing step (never wrapped); the first pass covers firstPass
// frames, every later pass loopFrames frames from loopStart (relative to
// the range's start, 0 or below), and wraps passes have begun after the
// first. Frames before the first wrap, and everything without wraps, are
// returned as they are.
int64_t LoopedFrame(int64_t fed, int64_t firstPass, int64_t loopStart, int64_t loopFrames,
                    int64_t wraps);

// The lead, adapted to how well the machine keeps up. Trouble is queued
// audio below a quarter of the lead at a look, or an output that had to
// play silence since the last look. The lead doubles at trouble (up to
// kMaxLeadMs), once until the new lead has been queued; after 20 s without
// trouble it shrinks by 10 % a second, down to kLeadMs. Times in ms.
class AdaptiveLead {
 public:
  static constexpr int64_t kCalmMs = 20000;
  static constexpr int64_t kShrinkEveryMs = 1000;
  void Reset(int64_t nowMs);
  // One look before topping up: the audio still queued and whether the
  // output starved since the last look. Returns the lead to keep.
  double Look(int64_t nowMs, double queuedMs, bool starved);
  // The queued audio has reached the lead: trouble counts again.
  void Reached() { Armed = true; }
  double Ms() const { return Lead; }
  int Growths() const { return Grown; }

 private:
  double Lead = kLeadMs;
  bool Armed = true;
  int64_t LastTrouble = 0;
  int64_t LastShrink = 0;
  int Grown = 0;
};

}  // namespace playmath

// The beats a beat click follows: frames of the source (the file's frames),
// ascending, which of them start a bar, and the typical beat length (the
// count-in's spacing at tempo 0).
struct ClickPlan {
  std::vector<int64_t> beats;
  std::vector<uint8_t> barStarts;  // 1 where the beat starts a bar (same length as beats, or empty)
  int64_t beatFrames = 0;
  int beatsPerBar = 4;
};

class StreamPlayer {
 public:
  // Opens the output device (empty identifier: the system default). Raises
  // OutputError, e.g. of kind NoDevice when there is no output at all.
  explicit StreamPlayer(const QString& deviceId);
  // Stops and frees the buffer, ends the refill thread, then frees the
  // device; makes no reports.
  virtual ~StreamPlayer();
  StreamPlayer(const StreamPlayer&) = delete;
  StreamPlayer& operator=(const StreamPlayer&) = delete;

  // Stops with release, frees the device and opens the one with that
  // identifier, then reports status false. If opening fails the error is
  // raised and the player holds no device until a later SetDevice succeeds;
  // meanwhile Prepare raises OutputError (NoDevice) and Play reports
  // status false.
  void SetDevice(const QString& deviceId);
  // Sets up the output's ring for frames start .. start + count - 1 of
  // source (seeked, which drops what its chain held, and range set) in
  // format (float frames) and writes the first lead. loopStart is where a
  // loop goes on from (a frame at or before start; negative: start). Raises
  // OutputError; nothing is then prepared.
  void Prepare(ProcessedSource* source, const AudioFormat& format, int64_t start, int64_t count,
               int64_t loopStart = -1);
  // Starts what was prepared and reports status true; without it reports
  // status false. Raises OutputError when the output cannot start.
  void Play();
  // Pauses playback or resumes it where it paused (no report).
  void PauseResume();
  // Stops; the output goes to rest. Without release what was prepared stays
  // with its playback state cleared; with release it is dropped. Reports status false and position 0 once a
  // reader has been given to Prepare.
  void Stop(bool release);
  void StopAndRelease() { Stop(true); }
  bool Playing() const { return IsPlaying; }
  bool Paused() const { return IsPaused; }
  // Loops the range while on; turned off while playing, playback runs on to
  // the range's end. Kept across plays.
  void SetLoop(bool on);
  bool Loop() const { return LoopOn; }

  // Beat click: while on, a short tick (higher at a bar's start) is mixed
  // into the output at the output position of every beat of the plan, after
  // the stretcher, so it stays sharp and follows the tempo; its level
  // follows the music's (about 10 dB over its running RMS, between -26 and
  // -6 dBFS). The plan may be set at any time (it waits for a top-up in
  // progress); on and off act at the next top-up.
  // Count-in: with it on, Prepare puts one bar of ticks (at the plan's beat
  // length and the wanted tempo) before the first frame of the range.
  void SetClickPlan(ClickPlan plan);
  void SetClick(bool on) { ClickOn.store(on); }
  bool Click() const { return ClickOn.load(); }
  void SetCountIn(bool on) { CountInOn.store(on); }
  bool CountIn() const { return CountInOn.load(); }
  // Output frames of the count-in written by the last Prepare (0: none).
  int64_t CountInFrames() const { return CountInTotal; }

  // Position report: the source frame heard now, counted from the start frame.
  std::function<void(int64_t index)> OnPlay;
  // Pass report: the pass of the loop heard now (1 the first, 2 after the
  // first join, ...), once as each join reaches the ear. It comes from the
  // frame heard (the audio queued and the device's latency taken off), not
  // from a clock, so a paused or starved output delays it with the sound.
  std::function<void(int64_t pass)> OnPass;
  // Status report: true when playback starts, false when it stops.
  std::function<void(bool action)> OnPlayStatus;
  // A refill failed and playback stopped: what the refill raised (the
  // window words it for the user).
  std::function<void(std::exception_ptr error)> OnError;
  // The device went away and playback stopped (reason: PortAudio's or the
  // watchdog's words); the output retries in the background.
  std::function<void(const QString& reason)> OnDeviceLost;
  // A lost device can be opened again: the next PLAY plays.
  std::function<void()> OnDeviceBack;
  bool DeviceLost() const { return Output && Output->Lost(); }
  QString DeviceLostReason() const { return Output ? Output->LostReason() : QString(); }
  // Tries at once to open a lost device again; true when it works (no
  // report then).
  bool Reopen();

  AudioOutput* Device() const { return Output.get(); }
  // What the output plays for this player (nullptr outside playback).
  RingPlayback* Playback() const { return OutputPlayback; }
  // Times the output had to play silence because the refills fell behind,
  // since Prepare.
  int64_t StarvedCount() const { return OutputPlayback ? OutputPlayback->Starved.load() : 0; }
  const AudioFormat& Format() const { return PlayFormat; }

  // The lead now kept queued (ms), and how the refill thread is scheduled
  // ("real-time priority 3 (SCHED_RR, set directly)", "nice -11 (...)", ...;
  // waits briefly for the thread to have asked).
  int LeadMs() const { return LeadNowMs.load(); }
  QString RefillPriority();

  // Attenuation in hundredths of a decibel, applied at once to what plays
  // and to every later play; clamped to kVolumeMin (silence) .. kVolumeMax.
  void SetVolume(int32_t hundredthsOfDb);
  int32_t GetVolume() const { return Volume; }
  static constexpr int32_t kDefaultVolume = -1000;
  static constexpr int32_t kVolumeMin = -10000;
  static constexpr int32_t kVolumeMax = 0;

  // Playback state, written only by the player (frames of the play format).
  // The counters the refill thread moves are atomic so that a report's
  // receiver may read them.
  int64_t SegmentFrames = 0;
  int64_t BufferFrames = 0;
  int64_t LeadFrames = 0;
  int64_t ChunkFrames = 0;
  std::atomic<int64_t> PlayedFrames{0};      // played from the ring since Prepare
  std::atomic<int64_t> WrittenFrames{0};     // processed audio delivered since Prepare (no silence)
  int64_t FilledFrames = 0;                  // frames written since Prepare, silence included
  int64_t ReportedSegments = 0;              // segment ends reported since Play
  int64_t ReportedPass = 0;                  // the last pass reported since Prepare
  bool Prepared = false;
  bool EndOfData = false;  // the source gave less than asked; draining
  bool Finished = false;   // the last real audio is heard; the next segment end stops
  // CPU time the refill thread has used (nanoseconds), for measurements.
  std::atomic<int64_t> RefillCpuNs{0};
  // Longest wall time since Play of one look at the cursor, of one hand-over
  // of a report, and between the starts of two looks (nanoseconds), for
  // measurements.
  std::atomic<int64_t> LongestServiceNs{0};
  std::atomic<int64_t> LongestPostNs{0};
  std::atomic<int64_t> LongestLookGapNs{0};

 private:
  void RefillLoop();
  // One look at the cursor on the refill thread (Lock held): top up, report.
  void Service();
  // Writes up to frames into the ring from the source, silence after its
  // end; returns the frames written.
  int64_t Fill(int64_t frames);
  int64_t Silence(int64_t frames);
  // The count-in: silence with a tick every beat (refill thread).
  int64_t FillCountIn(int64_t frames);
  // Mixes the ticks of the beats whose source frames the block at (frames
  // output frames, the chain's position going from fedFrom to fedTo) holds,
  // and the rest of a tick begun in an earlier block.
  void MixClicks(float* at, int64_t frames, int64_t fedFrom, int64_t fedTo);
  // Starts a tick at offset of the block (and mixes what fits).
  void StartTick(float* at, int64_t frames, int64_t offset, bool accent, float gain);
  void MixTick(float* at, int64_t frames, int64_t offset);
  // Tops the queued audio up to the lead, writing at most limit frames.
  void TopUp(int64_t limit = INT64_MAX) { TopUpTo(LeadFrames, limit); }
  void TopUpTo(int64_t target, int64_t limit);
  // Before the stream starts: the lead plus the device's buffer, which the
  // start takes from the ring at once.
  void TopUpForStart();
  // Takes in how far the output has played.
  void Advance();
  // The output went away (refill thread, Lock held).
  void Lose();
  void BindOutput();
  void ApplyVolume();
  // The source frame heard now, counted from the start frame, and the pass
  // of the loop it lies in (1: the first).
  int64_t HeardFrame(int64_t* pass = nullptr) const;
  // Hands f to the owner's thread; it runs there only if nothing started or
  // stopped playback meanwhile.
  void Post(std::function<void()> f);
  void PostNow(std::function<void()> f);
  // Reports from the refill thread to the owner's thread go through a
  // single-producer ring the owner's thread polls while playing, so the
  // refill thread never takes a lock or allocates for them (a lock held by
  // a thread of lower priority, preempted by a busy machine, would hold up
  // the real-time refill: measured 72 ms under load).
  struct PlayerReport {
    enum Kind { Position, Pass, End };
    uint64_t generation;
    Kind kind;
    int64_t value;
  };
  void Report(PlayerReport::Kind kind, int64_t value);
  void DeliverReports();
  void Halt();  // the refill thread leaves the buffer alone (Lock held)

  std::unique_ptr<AudioOutput> Output;
  RingPlayback* OutputPlayback = nullptr;  // owned by Output
  ProcessedSource* Source = nullptr;
  ProcessedReader* Reader = nullptr;  // the source's reader
  AudioFormat PlayFormat{};
  bool IsPlaying = false;
  bool IsPaused = false;
  int32_t Volume = kDefaultVolume;
  bool LoopOn = false;
  int64_t RangeStart = 0;       // first frame of the range
  int64_t FirstPassFrames = 0;  // frames from the decoded start to the range's end
  int64_t LoopStartFrame = 0;   // where the loop goes on, from the range's start (<= 0)
  int64_t LoopFrames = 0;       // frames of every pass after the first

  // The beat click: the plan (set under Lock), the ticks made at Prepare for
  // the play rate, and the refill thread's state.
  ClickPlan Clicks;
  std::vector<float> Tick, AccentTick;
  std::atomic<bool> ClickOn{false};
  std::atomic<bool> CountInOn{false};
  int64_t CountInTotal = 0;    // frames of count-in this play
  int64_t CountInLeft = 0;     // still to write
  int64_t CountInPeriod = 0;   // output frames between its ticks
  const std::vector<float>* TickNow = nullptr;  // the tick sounding
  int64_t TickIndex = -1;      // its next sample (-1: none)
  float TickGain = 0;
  double MeanSquare = 0;       // the music's running mean square

  // The refill thread and what it shares with the owner's thread.
  std::unique_ptr<QObject> Owner;  // lives on the owner's thread; receives posted calls
  QTimer* ReportTimer = nullptr;   // child of Owner: polls the reports while playing
  std::array<PlayerReport, 256> Reports{};
  std::atomic<uint64_t> ReportHead{0};  // written by the refill thread
  std::atomic<uint64_t> ReportTail{0};  // written by the owner's thread
  std::mutex Lock;
  std::condition_variable Wake;
  bool Active = false;   // the refill thread services the buffer
  bool Quit = false;
  uint64_t Generation = 0;  // bumped by Prepare, Play and Stop; stale posts are dropped
  playmath::AdaptiveLead Lead;
  std::atomic<int> LeadNowMs{playmath::kLeadMs};
  int64_t SeenStarved = 0;  // the output's starved count at the last look
  QString PriorityText;     // what the refill thread obtained; empty until it asked
  std::thread Refiller;
};

}  // namespace corvella
