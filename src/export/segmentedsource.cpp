#include "export/segmentedsource.h"

#include <QThread>
#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "audio/songreader.h"
#include "dsp/processingchain.h"

namespace corvella {

namespace segments {

namespace {
constexpr int64_t kHop = 128;          // frames of one energy value
constexpr int64_t kWindowHops = 16;    // 2048 frames, 46 ms at 44.1 kHz
constexpr double kSilencePower = 3.16e-6;  // -55 dBFS as a mean square
constexpr double kOnsetRise = 10.0;        // 10 dB
constexpr double kOnsetFloor = 1e-5;       // -50 dBFS: an onset must be heard
}  // namespace

Join ChooseJoin(const float* interleaved, int64_t frames, int channels, int64_t firstFrame,
                int64_t fadeSourceFrames) {
  Join join;
  join.frame = firstFrame + frames / 2;
  channels = std::max(1, channels);
  const int64_t hops = frames / kHop;
  if (hops < 2 * kWindowHops + 2) return join;
  std::vector<double> power(size_t(hops), 0.0);
  for (int64_t h = 0; h < hops; ++h) {
    double sum = 0;
    const float* p = interleaved + h * kHop * channels;
    for (int64_t i = 0; i < kHop * channels; ++i) sum += double(p[i]) * double(p[i]);
    power[size_t(h)] = sum / double(kHop * channels);
  }
  // Mean power of the window of kWindowHops starting at each hop.
  std::vector<double> window(size_t(hops - kWindowHops + 1), 0.0);
  double run = 0;
  for (int64_t h = 0; h < hops; ++h) {
    run += power[size_t(h)];
    if (h >= kWindowHops) run -= power[size_t(h - kWindowHops)];
    if (h >= kWindowHops - 1) window[size_t(h - kWindowHops + 1)] = std::max(0.0, run) / double(kWindowHops);
  }
  const double middle = double(hops) / 2.0;
  // The quietest window, mildly preferring the middle on a near tie.
  size_t quietest = 0;
  double best = 0;
  for (size_t w = 0; w < window.size(); ++w) {
    const double centre = double(w) + double(kWindowHops) / 2.0;
    const double cost = window[w] * (1.0 + 0.05 * std::abs(centre - middle) / middle) + 1e-15;
    if (w == 0 || cost < best) {
      best = cost;
      quietest = w;
    }
  }
  // The crossfade starts two hops into the quiet window, where it lies wholly
  // inside it for fades up to fourteen hops (41 ms at 44.1 kHz).
  const int64_t quietFrame = firstFrame + (int64_t(quietest) + 2) * kHop;
  if (window[quietest] < kSilencePower) {
    join = {quietFrame, JoinKind::Silence};
    return join;
  }
  // The strongest onset: a hop whose power rises kOnsetRise over the window
  // before it. The crossfade ends a hop before it, so that the attack itself
  // comes whole from the segment that starts there.
  const int64_t fadeHops = (fadeSourceFrames + kHop - 1) / kHop;
  double strongest = 0;
  int64_t onset = -1;
  for (int64_t h = std::max<int64_t>(kWindowHops, fadeHops + 2); h < hops; ++h) {
    if (power[size_t(h)] < kOnsetFloor) continue;
    const double rise = power[size_t(h)] / (window[size_t(h - kWindowHops)] + 1e-12);
    if (rise > strongest) {
      strongest = rise;
      onset = h;
    }
  }
  if (onset >= 0 && strongest >= kOnsetRise) {
    join = {firstFrame + onset * kHop - kHop - fadeSourceFrames, JoinKind::Onset};
    return join;
  }
  join = {quietFrame, JoinKind::Quiet};
  return join;
}

int SegmentCountFor(int64_t frames, int rate, int wanted, double minSegmentSeconds) {
  if (frames <= 0 || rate <= 0) return 1;
  if (double(frames) / rate > kLongestSegmentedSeconds) return 1;
  int n = wanted > 0 ? wanted : QThread::idealThreadCount();
  const double seconds = double(frames) / double(rate);
  const int fit = minSegmentSeconds > 0 ? int(std::floor(seconds / minSegmentSeconds)) : n;
  return std::clamp(std::min(n, fit), 1, 64);
}

std::vector<Join> PlanJoins(SongReader& reader, int count, double durationRatio) {
  std::vector<Join> joins;
  const int64_t frames = reader.FrameCount;
  const int channels = std::max(1, reader.Channels);
  const int64_t search = int64_t(kSearchSeconds * reader.SampleRate);
  const int64_t fade = int64_t(std::ceil(kFadeSeconds * reader.SampleRate / std::max(durationRatio, 1e-3)));
  std::vector<float> buffer;
  for (int i = 1; i < count; ++i) {
    const int64_t nominal = frames * i / count;
    const int64_t from = std::max<int64_t>(0, nominal - search);
    const int64_t to = std::min<int64_t>(frames, nominal + search);
    buffer.assign(size_t(to - from) * size_t(channels), 0.0f);
    reader.SetRange(from, to);
    int64_t got = 0;
    while (got < to - from) {
      const int64_t n = reader.ReadRaw(buffer.data() + got * channels, to - from - got);
      if (n <= 0) break;
      got += n;
    }
    Join j = ChooseJoin(buffer.data(), got, channels, from, fade);
    j.frame = std::clamp<int64_t>(j.frame, from, std::max(from, to - 1));
    if (!joins.empty()) j.frame = std::max(j.frame, joins.back().frame + 1);
    joins.push_back(j);
  }
  return joins;
}

}  // namespace segments

namespace {
// How alike two stretches of values are: their normalised correlation,
// kept at -0.8 or above (the fade's gain then stays under 10 dB); 1 when
// either is silent.
double Correlation(const float* a, const float* b, int64_t values, int stride) {
  double ab = 0, aa = 0, bb = 0;
  for (int64_t i = 0; i < values; i += stride) {
    ab += double(a[i]) * b[i];
    aa += double(a[i]) * a[i];
    bb += double(b[i]) * b[i];
  }
  if (aa < 1e-12 || bb < 1e-12) return 1.0;
  return std::clamp(ab / std::sqrt(aa * bb), -0.8, 1.0);
}
}  // namespace

struct SegmentedSource::Part {
  std::unique_ptr<ProcessedReader> ownReader;  // null for the first part
  ProcessedReader* reader = nullptr;
  std::unique_ptr<ProcessedSource> chain;
  int64_t skip = 0;   // chain output frames before the part's first frame
  int64_t count = 0;  // frames the part hands out (its fade-out tail included)
  int64_t body = 0;   // frames up to the next join
  bool last = false;

  std::mutex lock;
  std::condition_variable ready;
  std::deque<std::vector<float>> chunks;
  size_t frontUsed = 0;  // values of the front chunk already read
  bool done = false;
  std::string error;
  std::thread worker;
};

SegmentedSource::SegmentedSource(ProcessedReader& reader, const ChainSettings& settings,
                                 const std::vector<segments::Join>& joins)
    : Main(reader), Channels(std::max(1, reader.Channels)) {
  const double r = ProcessingChain::TempoRatio(settings.tempoSemitones);
  const int rate = reader.SampleRate;
  const int64_t frames = reader.FrameCount;
  Total = std::llround(double(frames) * r);
  Fade = std::max<int64_t>(1, std::llround(segments::kFadeSeconds * rate));
  const int64_t preRoll = int64_t(segments::kPreRollSeconds * rate);
  const int64_t postRoll = int64_t(segments::kPostRollSeconds * rate) + int64_t(std::ceil(double(Fade) / r));

  std::vector<int64_t> src{0}, out{0};
  for (const segments::Join& j : joins) {
    src.push_back(j.frame);
    out.push_back(std::llround(double(j.frame) * r));
  }
  JoinFrames.assign(out.begin() + 1, out.end());
  src.push_back(frames);
  out.push_back(Total);

  const size_t n = src.size() - 1;
  for (size_t i = 0; i < n; ++i) {
    auto part = std::make_unique<Part>();
    if (i == 0) {
      part->reader = &reader;
    } else {
      part->ownReader = std::make_unique<ProcessedReader>();
      part->ownReader->OpenSecondStream(reader);
      if (!part->ownReader->Opened)
        throw std::runtime_error("The song could not be opened a second time for processing.");
      part->reader = part->ownReader.get();
    }
    part->last = i + 1 == n;
    const int64_t start = i == 0 ? 0 : std::max<int64_t>(0, src[i] - preRoll);
    const int64_t end = part->last ? frames : std::min(frames, src[i + 1] + postRoll);
    part->chain = std::make_unique<ProcessedSource>(*part->reader);
    part->chain->Set(settings);
    part->chain->SetRange(start, end);
    part->skip = std::max<int64_t>(0, out[i] - std::llround(double(start) * r));
    part->body = out[i + 1] - out[i];
    part->count = part->body + (part->last ? 0 : Fade);
    Parts.push_back(std::move(part));
  }
  Tail.assign(size_t(Fade) * size_t(Channels), 0.0f);
  FadeCorrelation.assign(size_t(Channels), 1.0);
  for (auto& p : Parts) {
    Part* part = p.get();
    part->worker = std::thread([this, part] { Work(*part); });
  }
}

SegmentedSource::~SegmentedSource() {
  Stop.store(true);
  for (auto& p : Parts)
    if (p->worker.joinable()) p->worker.join();
}

void SegmentedSource::Work(Part& part) {
  const int ch = Channels;
  constexpr int64_t kChunk = 8192;
  std::vector<float> block(size_t(kChunk) * size_t(ch));
  // Output goes to the consumer in chunks of at least kChunk frames (the
  // last may be shorter), so that a part's first chunk holds its whole
  // crossfade.
  std::vector<float> pending;
  const auto hand = [&part, &pending] {
    std::lock_guard<std::mutex> g(part.lock);
    part.chunks.push_back(std::move(pending));
    pending = {};
    part.ready.notify_one();
  };
  int64_t toSkip = part.skip, left = part.count;
  try {
    while (left > 0 && !Stop.load()) {
      const int64_t got = part.chain->read(block.data(), kChunk);
      if (got <= 0) break;
      const int64_t off = std::min(toSkip, got);
      toSkip -= off;
      const int64_t usable = std::min(got - off, left);
      if (usable <= 0) continue;
      pending.insert(pending.end(), block.begin() + off * ch, block.begin() + (off + usable) * ch);
      left -= usable;
      if (int64_t(pending.size()) >= kChunk * ch) hand();
    }
    // A chain that ends early: the last one by the rounding of its start
    // (one frame at most, as a single chain would have it), a middle one only
    // when its stream failed (the job then fails on the stream's error).
    if (left > 0 && !Stop.load() && (!part.last || left <= 1)) pending.resize(pending.size() + size_t(left * ch), 0.0f);
    if (!pending.empty()) hand();
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> g(part.lock);
    part.error = e.what();
  }
  part.chain.reset();
  std::lock_guard<std::mutex> g(part.lock);
  part.done = true;
  part.ready.notify_one();
}

int64_t SegmentedSource::read(float* interleaved, int64_t frames) {
  const int ch = Channels;
  int64_t filled = 0;
  while (filled < frames && Current < Parts.size()) {
    Part& part = *Parts[Current];
    std::unique_lock<std::mutex> g(part.lock);
    part.ready.wait(g, [&] { return !part.chunks.empty() || part.done; });
    if (!part.error.empty()) throw std::runtime_error(part.error);
    if (part.chunks.empty()) {
      // The part has handed out everything; the next one takes over.
      g.unlock();
      if (part.worker.joinable()) part.worker.join();
      if (part.ownReader) {
        if (const QString e = part.ownReader->StreamError(); !e.isEmpty() && SecondStreamError.isEmpty())
          SecondStreamError = e;
        part.ownReader.reset();
      }
      ++Current;
      PartRead = 0;
      continue;
    }
    std::vector<float>& chunk = part.chunks.front();
    const int64_t chunkFrames = int64_t(chunk.size() - part.frontUsed) / ch;
    const float* src = chunk.data() + part.frontUsed;
    if (Current > 0 && PartRead == 0)
      for (int c = 0; c < ch; ++c)
        FadeCorrelation[size_t(c)] = Correlation(Tail.data() + c, src + c, std::min(Fade, chunkFrames) * ch - c, ch);
    int64_t used = 0;
    while (used < chunkFrames && filled < frames) {
      const int64_t inPart = PartRead;
      const float* v = src + used * ch;
      if (inPart >= part.body) {
        // The fade-out tail: kept for the next part's first frames.
        const int64_t at = inPart - part.body;
        std::copy(v, v + ch, Tail.begin() + at * ch);
      } else {
        float* o = interleaved + filled * ch;
        if (Current > 0 && inPart < Fade) {
          // Raised-cosine gains adding up to 1, scaled so that the mix keeps
          // the level of its two sides however alike they are: two renders
          // of the same music may differ in phase where no onset set them
          // alike, and a plain crossfade would dip there.
          const double x = (double(inPart) + 0.5) / double(Fade);
          const double b = 0.5 - 0.5 * std::cos(M_PI * x), a = 1.0 - b;
          for (int c = 0; c < ch; ++c) {
            const double scale = 1.0 / std::sqrt(a * a + b * b + 2.0 * FadeCorrelation[size_t(c)] * a * b);
            o[c] = Tail[size_t(inPart * ch + c)] * float(a * scale) + v[c] * float(b * scale);
          }
        } else {
          std::copy(v, v + ch, o);
        }
        ++filled;
      }
      ++used;
      ++PartRead;
    }
    part.frontUsed += size_t(used * ch);
    if (part.frontUsed >= chunk.size()) {
      part.chunks.pop_front();
      part.frontUsed = 0;
    }
  }
  DeliveredFrames += filled;
  return filled;
}

std::vector<int64_t> SegmentedSource::JoinOutputFrames() const { return JoinFrames; }

QString SegmentedSource::StreamError() const {
  if (const QString e = Main.StreamError(); !e.isEmpty()) return e;
  return SecondStreamError;
}

}  // namespace corvella
