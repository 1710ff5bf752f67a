#include "playback/streamplayer.h"

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "audio/songreader.h"
#include "playback/threadpriority.h"

namespace corvella {

namespace playmath {

int64_t SegmentFramesFor(const AudioFormat& format) {
  const int64_t align = format.FrameBytes();
  if (align <= 0) return 0;
  const int64_t bytes = align * int64_t(format.rate) / 20;
  return (bytes + align - 1) / align;
}

int64_t FramesForMs(const AudioFormat& format, int ms) {
  return std::max<int64_t>(1, int64_t(format.rate) * int64_t(ms) / 1000);
}

bool LastAudioHeard(int64_t playedFrames, int64_t writtenFrames, int64_t segmentFrames) {
  // The segment the cursor is in against the segment holding the last real
  // frame (the first segment when nothing was written). With the cursor read
  // at a segment end this is "played >= written - segment" (or "played >=
  // written" when everything fits in the first segment); read later, it
  // still never ends playback before the last real audio has been played.
  const int64_t cursorSegment = playedFrames / segmentFrames;
  const int64_t lastSegment = writtenFrames > 0 ? (writtenFrames - 1) / segmentFrames : 0;
  return cursorSegment >= lastSegment;
}

int64_t LoopedFrame(int64_t fed, int64_t firstPass, int64_t loopStart, int64_t loopFrames,
                    int64_t wraps) {
  if (wraps <= 0 || loopFrames <= 0 || fed < firstPass) return fed;
  // The pass after the first that fed lies in; the last pass that began
  // runs on (the loop was turned off, or the end is draining).
  const int64_t pass = std::min((fed - firstPass) / loopFrames, wraps - 1);
  return loopStart + (fed - firstPass - pass * loopFrames);
}

int64_t LoopPassOf(int64_t fed, int64_t firstPass, int64_t loopFrames, int64_t wraps) {
  if (wraps <= 0 || loopFrames <= 0 || fed < firstPass) return 1;
  return 2 + std::min((fed - firstPass) / loopFrames, wraps - 1);
}

void AdaptiveLead::Reset(int64_t nowMs) {
  Lead = kLeadMs;
  Armed = true;
  LastTrouble = LastShrink = nowMs;
  Grown = 0;
}

double AdaptiveLead::Look(int64_t nowMs, double queuedMs, bool starved) {
  if (starved || queuedMs < Lead / 4) {
    if (Armed && Lead < kMaxLeadMs) {
      Lead = std::min<double>(Lead * 2, kMaxLeadMs);
      ++Grown;
    }
    Armed = false;
    LastTrouble = LastShrink = nowMs;
    return Lead;
  }
  // Calm: after kCalmMs, 10 % less for every whole second.
  const int64_t from = std::max(LastShrink, LastTrouble + kCalmMs);
  if (Lead > kLeadMs && nowMs >= from + kShrinkEveryMs) {
    const int64_t steps = (nowMs - from) / kShrinkEveryMs;
    for (int64_t k = 0; k < steps && Lead > kLeadMs; ++k)
      Lead = std::max<double>(kLeadMs, Lead * 0.9);
    LastShrink = from + steps * kShrinkEveryMs;
  }
  return Lead;
}

}  // namespace playmath

using namespace playmath;

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t WallNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

StreamPlayer::StreamPlayer(const QString& deviceId)
    : Output(std::make_unique<AudioOutput>(deviceId)), Owner(std::make_unique<QObject>()) {
  BindOutput();
  ReportTimer = new QTimer(Owner.get());
  ReportTimer->setInterval(kReportPollMs);
  ReportTimer->setTimerType(Qt::PreciseTimer);
  QObject::connect(ReportTimer, &QTimer::timeout, Owner.get(), [this] { DeliverReports(); });
  Refiller = std::thread([this] { RefillLoop(); });
}

StreamPlayer::~StreamPlayer() {
  // The owner is being torn down too: nobody is left to hear reports.
  OnPlay = nullptr;
  OnPass = nullptr;
  OnPlayStatus = nullptr;
  OnError = nullptr;
  OnDeviceLost = nullptr;
  OnDeviceBack = nullptr;
  Stop(true);
  {
    std::lock_guard<std::mutex> g(Lock);
    Quit = true;
  }
  Wake.notify_all();
  if (Refiller.joinable()) Refiller.join();
  // The output's retry thread ends with it, before the calls it may have
  // queued for the owner's thread go with the owner.
  Output.reset();
  Owner.reset();
}

void StreamPlayer::ApplyVolume() {
  // At kVolumeMin the output's gain is silence.
  if (Output) Output->SetGainDb(Volume <= kVolumeMin ? AudioOutput::kSilentDb - 1 : Volume / 100.0);
}

void StreamPlayer::BindOutput() {
  ApplyVolume();
  // Runs on the output's retry thread: handed to the owner's thread.
  Output->OnBack = [this] {
    QMetaObject::invokeMethod(
        Owner.get(),
        [this] {
          if (OnDeviceBack) OnDeviceBack();
        },
        Qt::QueuedConnection);
  };
}

bool StreamPlayer::Reopen() {
  if (!Output) return false;
  return Output->Reopen();
}

void StreamPlayer::SetDevice(const QString& deviceId) {
  Stop(true);
  {
    std::lock_guard<std::mutex> g(Lock);
    Output.reset();
    OutputPlayback = nullptr;
    Prepared = false;
    IsPlaying = false;
    Output = std::make_unique<AudioOutput>(deviceId);
    BindOutput();
  }
  if (OnPlayStatus) OnPlayStatus(false);
}

void StreamPlayer::Halt() {
  Active = false;
  ++Generation;
}

void StreamPlayer::Prepare(ProcessedSource* source, const AudioFormat& format, int64_t start,
                      int64_t count, int64_t loopStart) {
  StopAndRelease();
  std::lock_guard<std::mutex> g(Lock);
  IsPaused = false;
  Source = source;
  Reader = &source->Reader();
  Source->Seek(start);
  Source->SetRange(start, start + count);
  PlayFormat = format;
  Prepared = true;
  SegmentFrames = SegmentFramesFor(PlayFormat);
  BufferFrames = kSegments * SegmentFrames;
  Lead.Reset(NowMs());
  LeadNowMs = kLeadMs;
  LeadFrames = LeadFramesFor(PlayFormat);
  ChunkFrames = ChunkFramesFor(PlayFormat);

  // The first pass starts where the stream landed (the range's start, or
  // where it stayed when start lies past the end); later passes start at
  // the loop start.
  RangeStart = start;
  FirstPassFrames = start + count - Reader->DecodePosition;
  if (loopStart < 0 || loopStart > start) loopStart = start;
  LoopStartFrame = loopStart - start;
  LoopFrames = start + count - loopStart;
  Source->ArmLoop(loopStart, LoopOn);
  // Compressed files are decoded ahead on a thread of the reader's, so a
  // slow decode does not hold up a refill; that thread asks for a larger
  // share of the processor than the window's, not for a real-time policy
  // (it has a second of audio in hand).
  Reader->StartDecodeAhead([] {
    pthread_setname_np(pthread_self(), "corvella-decode");
    PriorityWish wish;
    wish.realtime = 0;
    wish.nice = -5;
    wish.useDbus = false;
    wish.who = "decode-ahead thread";
    RaiseThisThread(wish);
  });

  // The ticks for this rate: a sine burst with a half-millisecond rise and
  // a 25 ms fall, 1.6 kHz on the beat and 2.4 kHz at a bar's start.
  const auto makeTick = [rate = format.rate](std::vector<float>& tick, double hz) {
    const int64_t length = std::max<int64_t>(1, int64_t(rate) * 30 / 1000);
    tick.assign(size_t(length), 0.0f);
    for (int64_t i = 0; i < length; ++i) {
      const double t = double(i) / rate;
      const double rise = std::min(1.0, t / 0.0005);
      tick[size_t(i)] = float(rise * std::exp(-t / 0.006) * std::sin(2 * M_PI * hz * t));
    }
  };
  if (format.rate > 0) {
    makeTick(Tick, 1600.0);
    makeTick(AccentTick, 2400.0);
  }
  TickIndex = -1;
  TickNow = nullptr;
  MeanSquare = 0;
  CountInTotal = CountInLeft = 0;
  CountInPeriod = 0;
  if (CountInOn.load() && Clicks.beatFrames > 0 && format.rate > 0) {
    // One bar at the tempo wanted now; the count-in's beat is the song's
    // beat as heard.
    const double speed = 1.0 + double(Source->TempoPercent()) / 100.0;
    CountInPeriod = std::max<int64_t>(1, std::llround(double(Clicks.beatFrames) / std::max(0.05, speed)));
    CountInTotal = CountInLeft = CountInPeriod * std::max(1, Clicks.beatsPerBar);
  }

  Prepared = false;
  if (!Output) throw OutputError(OutputErrorKind::NoDevice, QStringLiteral("No output device"));
  if (format.channels < 1 || format.channels > 2 || format.rate <= 0)
    throw OutputError(OutputErrorKind::Unsupported, QStringLiteral("Sample format not supported"));
  OutputPlayback = &Output->Prepare(format.rate, format.channels, uint32_t(BufferFrames));
  Prepared = true;
  SeenStarved = 0;

  WrittenFrames = 0;
  FilledFrames = 0;
  EndOfData = false;
  PlayedFrames = 0;
  ReportedSegments = 0;
  ReportedPass = 0;
  Finished = false;
  TopUpForStart();
}

int64_t StreamPlayer::Fill(int64_t want) {
  if (CountInLeft > 0) return FillCountIn(std::min(want, CountInLeft));
  const int channels = PlayFormat.channels;
  uint32_t frames = 0;
  float* at = OutputPlayback->Ring.WriteSpan(uint32_t(want), &frames);
  if (frames == 0) return 0;
  // The processed audio goes straight into the ring; it is published only
  // once it is whole.
  const int64_t fedFrom = Source->Position();
  const int64_t got = Source->read(at, int64_t(frames));
  if (got > 0) MixClicks(at, got, fedFrom, Source->Position());
  WrittenFrames += got;
  if (got < int64_t(frames)) {
    EndOfData = true;
    std::fill(at + got * channels, at + int64_t(frames) * channels, 0.0f);
  }
  OutputPlayback->Ring.Commit(frames);
  return frames;
}

int64_t StreamPlayer::FillCountIn(int64_t want) {
  uint32_t frames = 0;
  float* at = OutputPlayback->Ring.WriteSpan(uint32_t(want), &frames);
  if (frames == 0) return 0;
  std::fill(at, at + int64_t(frames) * PlayFormat.channels, 0.0f);
  // The tick begun in the block before goes on, then one at every beat.
  MixTick(at, frames, 0);
  const int64_t done = CountInTotal - CountInLeft;
  for (int64_t beat = (done + CountInPeriod - 1) / CountInPeriod * CountInPeriod; beat < done + int64_t(frames);
       beat += CountInPeriod)
    StartTick(at, frames, beat - done, beat == 0, 0.3f);
  CountInLeft -= frames;
  // Counted as audio, so the drain rule and the position report see it
  // queued ahead of the song.
  WrittenFrames += frames;
  OutputPlayback->Ring.Commit(frames);
  return frames;
}

void StreamPlayer::MixTick(float* at, int64_t frames, int64_t offset) {
  if (TickIndex < 0 || !TickNow) return;
  const int channels = PlayFormat.channels;
  const int64_t length = int64_t(TickNow->size());
  const int64_t n = std::min(frames - offset, length - TickIndex);
  for (int64_t i = 0; i < n; ++i) {
    const float v = TickGain * (*TickNow)[size_t(TickIndex + i)];
    for (int c = 0; c < channels; ++c) {
      float& out = at[(offset + i) * channels + c];
      out = std::clamp(out + v, -1.0f, 1.0f);
    }
  }
  TickIndex += std::max<int64_t>(0, n);
  if (TickIndex >= length) TickIndex = -1;
}

void StreamPlayer::StartTick(float* at, int64_t frames, int64_t offset, bool accent, float gain) {
  if (offset < 0 || offset >= frames) return;
  TickNow = accent ? &AccentTick : &Tick;
  TickGain = gain;
  TickIndex = 0;
  MixTick(at, frames, offset);
}

void StreamPlayer::MixClicks(float* at, int64_t frames, int64_t fedFrom, int64_t fedTo) {
  const int channels = PlayFormat.channels;
  if (!ClickOn.load()) {
    // Without the click the refill only finishes a tick already begun; the
    // level is measured again from the first block once it is turned on.
    MeanSquare = 0;
    MixTick(at, frames, 0);
    return;
  }
  // The music's level, before any tick: a running mean square over about
  // a third of a second of blocks.
  double sum = 0;
  for (int64_t i = 0; i < frames * channels; ++i) sum += double(at[i]) * at[i];
  const double blockSquare = sum / double(frames * channels);
  // The first block of a play (or after the click is turned on) sets the
  // level at once.
  MeanSquare = MeanSquare <= 0 ? blockSquare
                               : MeanSquare + (blockSquare - MeanSquare) *
                                                  std::min(1.0, double(frames) / (0.3 * PlayFormat.rate));
  MixTick(at, frames, 0);
  if (Clicks.beats.empty() || fedTo <= fedFrom) return;
  const float gain = float(std::clamp(3.16 * std::sqrt(MeanSquare), 0.05, 0.5));
  const int64_t wraps = Reader->LoopWraps.load();
  const auto fileOf = [&](int64_t fed) {
    return RangeStart + LoopedFrame(fed, FirstPassFrames, LoopStartFrame, LoopFrames, wraps);
  };
  // The beats of the file frames [from, from + span), whose first is the
  // chain's fed frame fedAt, at their place in the block.
  const auto beatsIn = [&](int64_t from, int64_t span, int64_t fedAt) {
    auto it = std::lower_bound(Clicks.beats.begin(), Clicks.beats.end(), from);
    for (; it != Clicks.beats.end() && *it < from + span; ++it) {
      const int64_t fed = fedAt + (*it - from);
      const int64_t offset = (fed - fedFrom) * frames / (fedTo - fedFrom);
      const size_t k = size_t(it - Clicks.beats.begin());
      StartTick(at, frames, offset, k < Clicks.barStarts.size() && Clicks.barStarts[k], gain);
    }
  };
  const int64_t passFrom = LoopPassOf(fedFrom, FirstPassFrames, LoopFrames, wraps);
  const int64_t passTo = LoopPassOf(fedTo - 1, FirstPassFrames, LoopFrames, wraps);
  if (passFrom == passTo) {
    beatsIn(fileOf(fedFrom), fedTo - fedFrom, fedFrom);
  } else {
    // A join inside the block: the rest of one pass, then the loop start.
    const int64_t joinFed = FirstPassFrames + (passTo - 2) * LoopFrames;
    beatsIn(fileOf(fedFrom), joinFed - fedFrom, fedFrom);
    beatsIn(RangeStart + LoopStartFrame, fedTo - joinFed, joinFed);
  }
}

void StreamPlayer::SetClickPlan(ClickPlan plan) {
  std::lock_guard<std::mutex> g(Lock);
  Clicks = std::move(plan);
}

int64_t StreamPlayer::Silence(int64_t want) {
  uint32_t frames = 0;
  float* at = OutputPlayback->Ring.WriteSpan(uint32_t(want), &frames);
  std::fill(at, at + int64_t(frames) * PlayFormat.channels, 0.0f);
  OutputPlayback->Ring.Commit(frames);
  return frames;
}

void StreamPlayer::TopUpForStart() {
  const int64_t device =
      int64_t(std::ceil(Output->GrantedLatency() * double(PlayFormat.rate)));
  TopUpTo(LeadFrames + std::max<int64_t>(0, device), INT64_MAX);
}

void StreamPlayer::TopUpTo(int64_t target, int64_t limit) {
  // The queued audio stays between the lead and the lead plus one write:
  // little enough for a change of the wanted values to be heard soon, and
  // written often enough that the output never runs dry.
  int64_t done = 0;
  while (done < limit) {
    // The read index is taken again before every write: a write held up for
    // long (a stalled disk) is followed at once by the rest of the lead.
    Advance();
    if (FilledFrames - PlayedFrames.load() >= target) break;
    // Draining: silence behind the end, so that the output plays on to the
    // last real frame without counting as starved.
    const int64_t written = EndOfData ? Silence(ChunkFrames) : Fill(ChunkFrames);
    if (written == 0) break;  // the ring is full
    FilledFrames += written;
    done += written;
  }
}

void StreamPlayer::Advance() {
  PlayedFrames = int64_t(OutputPlayback->Ring.Read());
}

void StreamPlayer::Play() {
  if (IsPlaying) Stop(false);
  bool started = false;
  {
    std::lock_guard<std::mutex> g(Lock);
    if (Prepared && OutputPlayback && Output) {
      ReportedSegments = PlayedFrames / SegmentFrames;
      LongestServiceNs = LongestPostNs = LongestLookGapNs = 0;
      Finished = false;
      if (Reader) Reader->Looping.store(LoopOn);
      // A stream that starts takes a whole device buffer at once: without
      // the lead on top of it the output would run dry at once on a slow
      // machine.
      if (!Output->StreamRunning()) TopUpForStart();
      Output->Start();
      IsPaused = false;
      IsPlaying = true;
      Active = true;
      ++Generation;
      started = true;
    } else {
      IsPlaying = false;
    }
  }
  Wake.notify_all();
  if (started) ReportTimer->start();
  if (OnPlayStatus) OnPlayStatus(started);
}

void StreamPlayer::RefillLoop() {
  // The lead is short, so the refill thread asks for a real-time policy
  // (below the sound server's own threads), else a larger share of the
  // processor than the window's threads; it sleeps between writes, so it
  // cannot starve them.
  pthread_setname_np(pthread_self(), "corvella-refill");
  PriorityWish wish;
  wish.realtime = 3;
  wish.nice = -11;
  wish.who = "refill thread";
  const ThreadPriority got = RaiseThisThread(wish);
  std::unique_lock<std::mutex> lk(Lock);
  int64_t lastLook = 0;
  PriorityText = got.Describe();
  Wake.notify_all();
  while (true) {
    Wake.wait(lk, [this] { return Quit || (Active && !IsPaused); });
    if (Quit) break;
    const int64_t cpu = ThreadCpuNs();
    const int64_t wall = WallNs();
    if (lastLook > 0 && wall - lastLook > LongestLookGapNs.load())
      LongestLookGapNs = wall - lastLook;
    lastLook = wall;
    try {
      Service();
    } catch (...) {
      Active = false;
      const std::exception_ptr error = std::current_exception();
      Post([this, error] {
        Stop(false);
        if (OnError) OnError(error);
      });
    }
    RefillCpuNs.fetch_add(ThreadCpuNs() - cpu, std::memory_order_relaxed);
    if (WallNs() - wall > LongestServiceNs.load()) LongestServiceNs = WallNs() - wall;
    if (!Active || IsPaused) lastLook = 0;
    Wake.wait_for(lk, std::chrono::milliseconds(kPollMs), [this] { return Quit; });
  }
}

void StreamPlayer::Lose() {
  Active = false;
  Post([this] {
    Stop(false);
    if (!Output) return;
    // One try at once names the loss precisely (a dead server, a stalled
    // one) and catches a device that is already back.
    const bool back = Output->Reopen();
    if (OnDeviceLost) OnDeviceLost(Output->LostReason());
    if (back) {
      if (OnDeviceBack) OnDeviceBack();
    } else {
      Output->StartRetry();
    }
  });
}

void StreamPlayer::Service() {
  if (!OutputPlayback || !Reader || !Output) return;
  if (!Output->CheckAlive()) {
    Lose();
    return;
  }
  if (!Reader->Opened) {
    Active = false;
    Report(PlayerReport::End, 0);
    return;
  }
  Advance();
  const int64_t segments = PlayedFrames / SegmentFrames;
  // Trouble since the last look widens the lead at once; calm narrows it
  // slowly. Only how much is written from now on changes.
  const int64_t starved = OutputPlayback->Starved.load();
  const double framesPerMs = double(PlayFormat.rate) / 1000.0;
  const double queuedMs =
      double(std::max<int64_t>(0, FilledFrames - PlayedFrames.load())) / framesPerMs;
  const double leadMs = Lead.Look(NowMs(), queuedMs, !EndOfData && starved > SeenStarved);
  SeenStarved = starved;
  LeadFrames = std::llround(leadMs * framesPerMs);
  LeadNowMs = int(std::lround(leadMs));

  if (Finished && segments > ReportedSegments) {
    // The segment holding the last real audio has been played.
    Active = false;
    Report(PlayerReport::End, 0);
    return;
  }
  TopUp(FramesForMs(PlayFormat, kBurstMs));
  if (FilledFrames - PlayedFrames.load() >= LeadFrames) Lead.Reached();
  // The end is judged as the cursor passes a segment end, as the drain rule
  // expects: playback then stops at the end of the segment holding the
  // last real audio.
  if (segments > ReportedSegments && EndOfData &&
      LastAudioHeard(PlayedFrames, WrittenFrames, SegmentFrames))
    Finished = true;
  // One report for every segment end passed, each with the frame heard now;
  // the pass heard is looked at every time, so a join is reported within a
  // look (kPollMs) of reaching the ear.
  int64_t pass = 0;
  const int64_t heard = HeardFrame(&pass);
  if (pass > ReportedPass) {
    ReportedPass = pass;
    Report(PlayerReport::Pass, pass);
  }
  for (; ReportedSegments < segments; ++ReportedSegments) Report(PlayerReport::Position, heard);
}

int64_t StreamPlayer::HeardFrame(int64_t* pass) const {
  // What is queued in the ring and not played yet, and what the device
  // holds after it (its granted latency), lie between the processing step's
  // position and the ear.
  const int64_t deviceFrames = int64_t(Output->GrantedLatency() * PlayFormat.rate);
  const int64_t queued =
      std::clamp<int64_t>(WrittenFrames - PlayedFrames + deviceFrames, 0, BufferFrames);
  // A count-in still queued lies before the range's first frame.
  const int64_t fed = std::max<int64_t>(0, Source->FrameAtLatency(queued));
  if (pass) *pass = LoopPassOf(fed, FirstPassFrames, LoopFrames, Reader->LoopWraps.load());
  return LoopedFrame(fed, FirstPassFrames, LoopStartFrame, LoopFrames, Reader->LoopWraps.load());
}

void StreamPlayer::Report(PlayerReport::Kind kind, int64_t value) {
  const int64_t wall = WallNs();
  const uint64_t head = ReportHead.load(std::memory_order_relaxed);
  if (head - ReportTail.load(std::memory_order_acquire) >= Reports.size()) {
    // The window is seconds behind: a position can wait for the next
    // segment; the end must arrive.
    if (kind == PlayerReport::End) Post([this] { Stop(false); });
    return;
  }
  Reports[head % Reports.size()] = {Generation, kind, value};
  ReportHead.store(head + 1, std::memory_order_release);
  if (WallNs() - wall > LongestPostNs.load()) LongestPostNs = WallNs() - wall;
}

void StreamPlayer::DeliverReports() {
  uint64_t tail = ReportTail.load(std::memory_order_relaxed);
  while (tail != ReportHead.load(std::memory_order_acquire)) {
    const PlayerReport r = Reports[tail % Reports.size()];
    ReportTail.store(++tail, std::memory_order_release);
    // A later Prepare, Play, Stop or pause has made this report stale.
    if (r.generation != Generation || !IsPlaying || IsPaused) continue;
    if (r.kind == PlayerReport::Position) {
      if (OnPlay) OnPlay(r.value);
    } else if (r.kind == PlayerReport::Pass) {
      if (OnPass) OnPass(r.value);
    } else {
      Stop(false);
    }
  }
}

void StreamPlayer::Post(std::function<void()> f) {
  const int64_t wall = WallNs();
  PostNow(std::move(f));
  if (WallNs() - wall > LongestPostNs.load()) LongestPostNs = WallNs() - wall;
}

void StreamPlayer::PostNow(std::function<void()> f) {
  const uint64_t generation = Generation;
  QMetaObject::invokeMethod(
      Owner.get(),
      [this, generation, f = std::move(f)] {
        // A later Prepare, Play, Stop or pause has made this call stale.
        if (generation != Generation || !IsPlaying || IsPaused) return;
        f();
      },
      Qt::QueuedConnection);
}

void StreamPlayer::Stop(bool release) {
  ReportTimer->stop();
  {
    std::lock_guard<std::mutex> g(Lock);
    Halt();
    IsPlaying = false;
    if (Output) Output->Stop();
    // Nothing but playback may loop the reader's stream, or decode it ahead.
    if (Reader) {
      Reader->Looping.store(false);
      Reader->StopDecodeAhead();
    }
    if (!release) {
      EndOfData = false;
      Finished = false;
    } else if (Prepared) {
      OutputPlayback = nullptr;
      Prepared = false;
    }
  }
  if (Reader && OnPlayStatus) OnPlayStatus(false);
  if (Reader && OnPlay) OnPlay(0);
}

QString StreamPlayer::RefillPriority() {
  std::unique_lock<std::mutex> lk(Lock);
  Wake.wait_for(lk, std::chrono::seconds(5), [this] { return !PriorityText.isEmpty(); });
  return PriorityText;
}

void StreamPlayer::SetVolume(int32_t hundredthsOfDb) {
  Volume = std::clamp(hundredthsOfDb, kVolumeMin, kVolumeMax);
  ApplyVolume();
}

void StreamPlayer::PauseResume() {
  {
    std::lock_guard<std::mutex> g(Lock);
    if (!IsPlaying || !OutputPlayback || !Output) return;
    IsPaused = !IsPaused;
    Output->Pause(IsPaused);
  }
  Wake.notify_all();
}

void StreamPlayer::SetLoop(bool on) {
  std::lock_guard<std::mutex> g(Lock);
  LoopOn = on;
  if (Reader && IsPlaying) Reader->Looping.store(on);
}

}  // namespace corvella
