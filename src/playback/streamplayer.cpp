#include "playback/streamplayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/reader.h"
#include "dsp/processingchain.h"

namespace playmath {

uint32_t SegmentBytesFor(const WAVEFORMATEX& format) {
  const uint32_t align = format.nBlockAlign;
  uint32_t bytes = align * format.nSamplesPerSec / 20;
  if (align != 0 && bytes % align != 0) bytes += align - bytes % align;
  return bytes;
}

void NotificationOffsets(uint32_t segmentBytes, uint32_t* offsets) {
  for (uint32_t i = 0; i < 15; ++i) offsets[i] = (i + 1) * segmentBytes;
  offsets[15] = kSegments * segmentBytes - 1;
  offsets[kStopNotification] = DSBPN_OFFSETSTOP;
}

uint32_t CursorAdvance(uint32_t cursor, uint32_t last, uint32_t bufferBytes) {
  return cursor >= last ? cursor - last : bufferBytes - last + cursor;
}

bool LastAudioHeard(int64_t playedBytes, int64_t writtenBytes, uint32_t segmentBytes) {
  // The segment the cursor is in against the segment holding the last real
  // byte (the first segment when nothing was written). With the cursor read
  // at a segment end this is "played >= written - segment" (or "played >=
  // written" when everything fits in the first segment); read later, it
  // still never ends playback before the last real audio has been played.
  const int64_t cursorSegment = playedBytes / segmentBytes;
  const int64_t lastSegment = writtenBytes > 0 ? (writtenBytes - 1) / segmentBytes : 0;
  return cursorSegment >= lastSegment;
}

int64_t SourceFramesOf(uint32_t bytes, float tempoPercent, int channels) {
  const float factor = float(1.0 + double(tempoPercent) / 100.0);
  // nearbyint rounds halves to even in the default rounding mode.
  const auto scaled = int64_t(std::nearbyint(double(bytes) * double(factor)));
  return scaled / (int64_t(channels) * 4);
}

int64_t AudibleFrame(int64_t outputSourcePosition, uint32_t bufferBytes, float tempoPercent,
                     int channels) {
  return outputSourcePosition - SourceFramesOf(bufferBytes, tempoPercent, channels);
}

}  // namespace playmath

using namespace playmath;

TPlayer::TPlayer(const QString& deviceGuid) : Output(std::make_unique<TDirectSound>(deviceGuid)) {}

TPlayer::~TPlayer() {
  // The owner is being torn down too: nobody is left to hear reports.
  OnPlay = nullptr;
  OnPlayStatus = nullptr;
  Stop(true);
  Output.reset();
}

void TPlayer::SetDevice(const QString& deviceGuid) {
  Stop(true);
  Output.reset();
  Prepared = false;
  IsPlaying = false;
  Output = std::make_unique<TDirectSound>(deviceGuid);
  if (OnPlayStatus) OnPlayStatus(false);
}

void TPlayer::Prepare(TBufferedReader* reader, const WAVEFORMATEX& format, int64_t start,
                      int64_t count) {
  StopAndRelease();
  IsPaused = false;
  Reader = reader;
  Reader->Seek(start);
  Reader->SetRange(start, start + count);
  PlayFormat = format;
  Prepared = true;
  SegmentBytes = SegmentBytesFor(PlayFormat);
  BufferBytes = kSegments * SegmentBytes;

  if (!Output) throw EDirectSoundError(DSERR_NODRIVER);
  TDSBufferDesc desc;
  desc.Flags = kBufferFlags;
  desc.BufferBytes = BufferBytes;
  desc.Format =
      MakeExtensibleFormat(int(format.nSamplesPerSec), format.nChannels, format.wBitsPerSample);
  OutputBuffer = Output->CreateSoundBuffer(desc);
  OutputBuffer->SetVolume(Volume);

  WrittenBytes = 0;
  EndOfData = false;
  WriteOffset = 0;
  WriteOffset += Fill(BufferBytes, nullptr);
  if (WriteOffset >= BufferBytes) WriteOffset -= BufferBytes;
  PlayedBytes = 0;
  LastPlayCursor = 0;
  Finished = false;
}

uint32_t TPlayer::Fill(uint32_t bytes, uint32_t* delivered) {
  void *p1, *p2;
  uint32_t n1, n2;
  OutputBuffer->Lock(WriteOffset, bytes, &p1, &n1, &p2, &n2);
  try {
    uint32_t got = Reader->ReadProcessed(p1, n1);
    if (got > n1) got = n1;
    if (delivered) *delivered = got;
    WrittenBytes += got;
    if (got < n1) {
      EndOfData = true;
      std::memset(static_cast<uint8_t*>(p1) + got, 0, n1 - got);
    }
  } catch (...) {
    OutputBuffer->Unlock(p1, n1, p2, n2);
    throw;
  }
  OutputBuffer->Unlock(p1, n1, p2, n2);
  return n1;
}

void TPlayer::Silence(uint32_t bytes) {
  void *p1, *p2;
  uint32_t n1, n2;
  OutputBuffer->Lock(WriteOffset, bytes, &p1, &n1, &p2, &n2);
  std::memset(p1, 0, n1);
  OutputBuffer->Unlock(p1, n1, p2, n2);
}

void TPlayer::Play() {
  if (IsPlaying) Stop(false);
  if (Prepared && OutputBuffer) {
    uint32_t offsets[kNotifications];
    NotificationOffsets(SegmentBytes, offsets);
    OutputBuffer->OnNotify = [this](TDirectSoundBuffer* sender, int index) {
      HandleNotify(sender, index);
    };
    OutputBuffer->SetNotifications(kNotifications, offsets);
    OutputBuffer->SetCurrentPosition(0);
    Finished = false;
    OutputBuffer->Play(DSBPLAY_LOOPING);
    IsPaused = false;
    IsPlaying = true;
    if (OnPlayStatus) OnPlayStatus(true);
  } else {
    IsPlaying = false;
    if (OnPlayStatus) OnPlayStatus(false);
  }
}

void TPlayer::HandleNotify(TDirectSoundBuffer* sender, int index) {
  if (IsPaused || sender != OutputBuffer || !OutputBuffer) return;
  // A stop notification for a buffer that plays again (a quick pause and
  // resume, or a restart) belongs to a stop that is already undone.
  if (index == kStopNotification && OutputBuffer->IsPlaying()) return;
  if (Finished || !Reader || !Reader->Opened) {
    Stop(false);
    return;
  }
  try {
    Refill(index);
  } catch (const EDirectXError& e) {
    Stop(false);
    if (OnError) OnError(e.ClassName() + " error raised, with message : " + e.Message);
  } catch (const std::exception& e) {
    Stop(false);
    if (OnError) OnError(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    Stop(false);
    if (OnError) OnError(QStringLiteral("Exception error raised, with message : "));
  }
}

void TPlayer::Refill(int index) {
  const uint32_t cursor = OutputBuffer->GetCurrentPosition();
  PlayedBytes += CursorAdvance(cursor, LastPlayCursor, BufferBytes);
  LastPlayCursor = cursor;

  if (index == kStopNotification) {
    Finished = true;
    Stop(false);
    return;
  }
  // Silence written by this refill, for which the processing step reports
  // no source: the rest of a short segment, or a whole drained segment.
  uint32_t silent = SegmentBytes;
  bool endedNow = false;
  if (!EndOfData) {
    uint32_t got = 0;
    WriteOffset += Fill(SegmentBytes, &got);
    if (WriteOffset >= BufferBytes) WriteOffset -= BufferBytes;
    silent = SegmentBytes - got;
    endedNow = EndOfData;
  }
  if (EndOfData) {
    // Draining: silence the segment at WriteOffset so that no stale audio
    // follows the end. Right after the short refill that segment is the one
    // being played, full of real audio, and is left alone.
    if (!endedNow) Silence(SegmentBytes);
    if (LastAudioHeard(PlayedBytes, WrittenBytes, SegmentBytes)) Finished = true;
  }
  if (OnPlay) {
    const float tempo = tempopercent.load();
    const int channels = Reader->Format.nChannels;
    if (EndOfData) Reader->OutputSourcePosition += SourceFramesOf(silent, tempo, channels);
    OnPlay(AudibleFrame(Reader->OutputSourcePosition.load(), BufferBytes, tempo, channels));
  }
}

void TPlayer::Stop(bool release) {
  if (IsPlaying) {
    IsPlaying = false;
    if (OutputBuffer) OutputBuffer->Stop();
  }
  if (!release) {
    EndOfData = false;
    WriteOffset = 0;
    Finished = false;
  } else if (Prepared) {
    if (OutputBuffer && Output) Output->FreeBuffer(OutputBuffer);
    OutputBuffer = nullptr;
    Prepared = false;
  }
  if (Reader && OnPlayStatus) OnPlayStatus(false);
  if (Reader && OnPlay) OnPlay(0);
}

void TPlayer::SetVolume(int32_t hundredthsOfDb) {
  Volume = std::clamp(hundredthsOfDb, DSBVOLUME_MIN, DSBVOLUME_MAX);
  if (OutputBuffer) OutputBuffer->SetVolume(Volume);
}

void TPlayer::PauseResume() {
  if (!IsPlaying || !OutputBuffer) return;
  if (!IsPaused) {
    IsPaused = true;
    OutputBuffer->Stop();
  } else {
    IsPaused = false;
    OutputBuffer->Play(DSBPLAY_LOOPING);
  }
}
