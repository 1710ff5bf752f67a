#pragma once
// TPlayer streams processed audio from the processed-audio reader to an
// output device through one looping buffer of 16 segments of 50 ms.
//
// Prepare fills the whole buffer straight from TBufferedReader::ReadProcessed;
// Play starts it with a notification at the end of every segment and one for
// the stop. Each segment notification refills the segment just played and
// reports the source frame heard now (OnPlay): the processing step's
// OutputSourcePosition minus the whole buffer of queued audio converted to
// source frames at the current tempo (1 + tempopercent / 100 source frames
// per played frame). When the reader delivers less than asked the player
// writes silence, stops once the last real audio has been heard and reports
// status false and position 0.
//
// Threads: everything runs on the GUI thread, notifications included (the
// output layer hands them over). The processing chain runs inside the
// refills. Output-layer failures raise EDirectSoundError to the caller;
// a failure during a refill stops playback and is reported through OnError.
//
// Ownership: the player owns Device, Device owns Buffer; Reader is not owned
// and must outlive playback.

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/waveformat.h"
#include "playback/audiooutput.h"

class TBufferedReader;

// The player's arithmetic, kept apart so it can be checked without a device.
namespace playmath {

inline constexpr int kSegments = 16;
inline constexpr int kNotifications = 17;  // 15 segment ends, the last byte, the stop
inline constexpr int kStopNotification = 16;
// Flags of the output buffer: exact cursor, plays without focus, position
// notifications, volume, and silence rather than old audio when refills
// are missed.
inline constexpr uint32_t kBufferFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS |
                                         DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLVOLUME |
                                         DSBCAPS_FRESHONLY;

// Bytes of one 50 ms segment: block align x rate / 20 (truncating), rounded
// up to whole frames.
uint32_t SegmentBytesFor(const WAVEFORMATEX& format);
// The 17 notification offsets for a segment size.
void NotificationOffsets(uint32_t segmentBytes, uint32_t* offsets);
// Bytes the play cursor advanced from last to cursor in a ring of bufferBytes.
uint32_t CursorAdvance(uint32_t cursor, uint32_t last, uint32_t bufferBytes);
// True when, while draining, the cursor has reached the segment holding the
// end of the real audio (played and written count bytes since Prepare).
bool LastAudioHeard(int64_t playedBytes, int64_t writtenBytes, uint32_t segmentBytes);
// Source frames that bytes of played audio stand for at a tempo change in
// percent: round-half-even(bytes x factor) div (channels x 4), factor being
// the 32-bit float 1 + tempoPercent / 100.
int64_t SourceFramesOf(uint32_t bytes, float tempoPercent, int channels);
// The source frame heard now: the processing step's position minus the
// queued buffer in source frames.
int64_t AudibleFrame(int64_t outputSourcePosition, uint32_t bufferBytes, float tempoPercent,
                     int channels);

}  // namespace playmath

class TPlayer {
 public:
  // Opens the output device (empty guid: the system default). Raises
  // EDirectSoundError, e.g. DSERR_NODRIVER when there is no output at all.
  explicit TPlayer(const QString& deviceGuid);
  // Stops and frees the buffer, then the device; makes no reports.
  virtual ~TPlayer();
  TPlayer(const TPlayer&) = delete;
  TPlayer& operator=(const TPlayer&) = delete;

  // Stops with release, frees the device and opens the one with that guid,
  // then reports status false. If opening fails the error is raised and the
  // player holds no device until a later SetDevice succeeds; meanwhile
  // Prepare raises DSERR_NODRIVER and Play reports status false.
  void SetDevice(const QString& deviceGuid);
  // Creates and fills the output buffer for frames start .. start + count - 1
  // of reader (seeked, range set) in format (32-bit float). Raises the output
  // layer's errors; the buffer then stays absent.
  void Prepare(TBufferedReader* reader, const WAVEFORMATEX& format, int64_t start, int64_t count);
  // Starts the prepared buffer and reports status true; without one reports
  // status false.
  void Play();
  // Pauses a playing buffer or resumes a paused one (same cursor, no report).
  void PauseResume();
  // Stops. Without release the buffer stays with its playback state cleared;
  // with release it is freed. Reports status false and position 0 once a
  // reader has been given to Prepare.
  void Stop(bool release);
  void StopAndRelease() { Stop(true); }
  bool Playing() const { return IsPlaying; }
  bool Paused() const { return IsPaused; }

  // Position report: the source frame heard now, counted from the start frame.
  std::function<void(int64_t index)> OnPlay;
  // Status report: true when playback starts, false when it stops.
  std::function<void(bool action)> OnPlayStatus;
  // A refill failed and playback stopped: the text to show the user.
  std::function<void(const QString& text)> OnError;

  TDirectSound* Device() const { return Output.get(); }
  TDirectSoundBuffer* Buffer() const { return OutputBuffer; }
  const WAVEFORMATEX& Format() const { return PlayFormat; }

  // Attenuation in hundredths of a decibel, applied at once to a live
  // buffer and to every new one; clamped to DSBVOLUME_MIN (silence) ..
  // DSBVOLUME_MAX. Output-layer failures are raised.
  void SetVolume(int32_t hundredthsOfDb);
  int32_t GetVolume() const { return Volume; }
  static constexpr int32_t kDefaultVolume = -1000;

  // Playback state, written only by the player (bytes of the output buffer).
  uint32_t SegmentBytes = 0;
  uint32_t BufferBytes = 0;
  uint32_t WriteOffset = 0;     // next segment to refill
  uint32_t LastPlayCursor = 0;  // cursor at the previous notification
  int64_t PlayedBytes = 0;      // cursor advance since Prepare
  int64_t WrittenBytes = 0;     // processed audio delivered since Prepare (no silence)
  bool Prepared = false;
  bool EndOfData = false;  // the reader gave less than asked; draining
  bool Finished = false;   // the last real audio is heard; the next notification stops

 private:
  void HandleNotify(TDirectSoundBuffer* sender, int index);
  void Refill(int index);
  // Fills bytes at WriteOffset from the reader, silence after its end;
  // returns the bytes locked and stores the bytes the reader delivered.
  uint32_t Fill(uint32_t bytes, uint32_t* delivered);
  void Silence(uint32_t bytes);

  std::unique_ptr<TDirectSound> Output;
  TDirectSoundBuffer* OutputBuffer = nullptr;  // owned by Output
  TBufferedReader* Reader = nullptr;
  WAVEFORMATEX PlayFormat{};
  bool IsPlaying = false;
  bool IsPaused = false;
  int32_t Volume = kDefaultVolume;
};
