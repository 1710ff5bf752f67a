/*
 * Decodes Ogg Vorbis through libvorbisfile over a descriptor the caller keeps. Handle holds that
 * descriptor, a read position of its own and the library's OggVorbis_File, and its static
 * callbacks give the library reads, seeks and tells at that position. Open accepts only a seekable
 * file whose chained parts share one channel count and rate. It then reuses a given survey, or
 * builds one with MakeSurvey (a full decode giving the length and a fingerprint every kMarkStep
 * frames), and rewinds with SeekByDecoding(0). Seek places a library seek by matching a
 * fingerprint and falls back to decoding from the start; Decode serves frames a seek left in
 * pending_ before decoding more.
 */
#include "audio/vorbisfilestream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <vorbis/vorbisfile.h>

namespace corvella {

struct VorbisFileStream::Handle {
  int fd = -1;
  int64_t pos = 0;
  int readErrno = 0;
  bool opened = false;
  OggVorbis_File vf{};

  // Only a successful ov_open_callbacks sets opened, so the library state is cleared only once it
  // exists.
  ~Handle() {
    if (opened) ov_clear(&vf);
  }

  // Returns whole items read and 0 on an error, with errno set for the library. It reads with
  // pread at the private position, so the descriptor's own offset never moves and any number of
  // streams can share it. A read interrupted by a signal is retried.
  static size_t ReadCb(void* ptr, size_t size, size_t nmemb, void* source) {
    auto* h = static_cast<Handle*>(source);
    const size_t want = size * nmemb;
    if (want == 0) return 0;
    ssize_t n;
    do n = ::pread(h->fd, ptr, want, off_t(h->pos));
    while (n < 0 && errno == EINTR);
    if (n < 0) {
      // Kept so that Open and ReadErrno can report why the library failed.
      h->readErrno = errno;
      errno = h->readErrno;
      return 0;
    }
    h->pos += n;
    return size_t(n) / size;
  }

  // Only moves the private position; SEEK_END asks fstat for the file's size. Returns 0, or -1 for
  // a failed fstat or an unknown whence.
  static int SeekCb(void* source, ogg_int64_t offset, int whence) {
    auto* h = static_cast<Handle*>(source);
    struct stat st {};
    switch (whence) {
      case SEEK_SET: h->pos = offset; break;
      case SEEK_CUR: h->pos += offset; break;
      case SEEK_END:
        if (::fstat(h->fd, &st) != 0) return -1;
        h->pos = int64_t(st.st_size) + offset;
        break;
      default: return -1;
    }
    return 0;
  }

  static long TellCb(void* source) { return long(static_cast<Handle*>(source)->pos); }
};

bool VorbisFileStream::LooksLikeOgg(int fd) {
  char magic[4];
  ssize_t n;
  // pread at offset 0 leaves the descriptor's offset alone; a file shorter than 4 bytes gives
  // false.
  do n = ::pread(fd, magic, sizeof magic, 0);
  while (n < 0 && errno == EINTR);
  return n == 4 && std::memcmp(magic, "OggS", 4) == 0;
}

std::unique_ptr<VorbisFileStream> VorbisFileStream::Open(int fd, int& readErrno,
                                                         std::shared_ptr<const VorbisSurvey> survey) {
  readErrno = 0;
  std::unique_ptr<VorbisFileStream> s(new VorbisFileStream);
  s->h_ = std::make_unique<Handle>();
  Handle& h = *s->h_;
  h.fd = fd;
  // No close callback, so the library never closes the caller's descriptor.
  const ov_callbacks callbacks{&Handle::ReadCb, &Handle::SeekCb, nullptr, &Handle::TellCb};
  if (ov_open_callbacks(&h, &h.vf, nullptr, 0, callbacks) != 0) {
    readErrno = h.readErrno;
    return nullptr;
  }
  // From here on the destructor clears vf, so each early return below releases the library's
  // state.
  h.opened = true;
  // The exact length needs the whole PCM timeline, which only a seekable
  // open of the file knows.
  if (!ov_seekable(&h.vf)) return nullptr;
  const vorbis_info* first = ov_info(&h.vf, 0);
  if (!first || first->channels <= 0 || first->rate <= 0) return nullptr;
  // One format for the whole file: a chain whose parts differ cannot be
  // delivered as one stream of frames.
  for (long i = 1; i < ov_streams(&h.vf); i++) {
    const vorbis_info* vi = ov_info(&h.vf, int(i));
    if (!vi || vi->channels != first->channels || vi->rate != first->rate) return nullptr;
  }
  s->channels_ = first->channels;
  s->rate_ = int(first->rate);
  s->survey_ = std::move(survey);
  // MakeSurvey's decode leaves the library at the end, so the stream is rewound to frame 0 in both
  // cases.
  if ((!s->survey_ && !s->MakeSurvey()) || !s->SeekByDecoding(0)) {
    readErrno = h.readErrno;
    return nullptr;
  }
  return s;
}

namespace {

// Example: 1,000,000 stereo frames give 244 full blocks plus a 576-frame block, so 245 marks of 16
// floats.
constexpr int64_t kMarkStep = 4096;
constexpr int64_t kFingerprint = 8;
// A seek asks the library for this many frames before the target (more than
// the library was seen to be off) and decodes twice that to find itself.
constexpr int64_t kSeekMargin = 16384;
// Targets below this decode from the start.
constexpr int64_t kNearStart = 2 * kSeekMargin;

}  // namespace

bool VorbisFileStream::MakeSurvey() {
  auto survey = std::make_shared<VorbisSurvey>();
  std::vector<float>& marks = survey->marks;
  const int ch = channels_;
  std::vector<float> block(size_t(kMarkStep * ch));
  int64_t total = 0;
  for (;;) {
    // Whole steps, so that every mark starts a block.
    int64_t filled = 0;
    // Decode may return fewer frames than asked, so the block is filled until it is full or the
    // file ends.
    while (filled < kMarkStep) {
      const int64_t n = Decode(block.data() + filled * ch, kMarkStep - filled);
      if (n < 0) return false;
      if (n == 0) break;
      filled += n;
    }
    // A last block shorter than kFingerprint adds no mark, so mark m always holds frames from m *
    // kMarkStep on.
    if (filled >= kFingerprint)
      marks.insert(marks.end(), block.begin(), block.begin() + kFingerprint * ch);
    total += filled;
    // A short block is the end; a length that is an exact multiple ends on the next pass, with
    // filled 0.
    if (filled < kMarkStep) break;
  }
  survey->length = total;
  survey_ = std::move(survey);
  return true;
}

bool VorbisFileStream::SeekByDecoding(int64_t frame) {
  pending_.clear();
  pendingOff_ = 0;
  // Byte 0 is the start of the decode timeline; the frames before the target are decoded and
  // dropped in 4096-frame chunks.
  if (ov_raw_seek(&h_->vf, 0) != 0) return false;
  std::vector<float> scratch(size_t(4096) * size_t(channels_));
  int64_t at = 0;
  while (at < frame) {
    const int64_t n = Decode(scratch.data(), std::min<int64_t>(4096, frame - at));
    if (n <= 0) break;
    at += n;
  }
  return true;
}

bool VorbisFileStream::Seek(int64_t frame) {
  // Targets below 32768 frames, or past the surveyed length, are reached by decoding from the
  // start.
  if (frame < kNearStart || frame > survey_->length) return SeekByDecoding(frame);
  pending_.clear();
  pendingOff_ = 0;
  const int ch = channels_;
  if (ov_pcm_seek(&h_->vf, frame - kSeekMargin) != 0) return SeekByDecoding(frame);
  // 36864 frames: the margin on both sides of the target plus one mark step, so a mark should fall
  // inside.
  const int64_t want = 2 * kSeekMargin + kMarkStep;
  std::vector<float> stretch(size_t(want * ch));
  int64_t got = 0;
  while (got < want) {
    const int64_t n = Decode(stretch.data() + got * ch, want - got);
    if (n <= 0) break;
    got += n;
  }
  // Which fingerprint does the stretch hold, and where?
  const size_t printFloats = size_t(kFingerprint * ch);
  const std::vector<float>& prints = survey_->marks;
  const int64_t marks = int64_t(prints.size() / printFloats);
  // Example: frame 100000 tries marks 12 to 29, that is frames 49152 to 118784.
  const int64_t firstMark = std::max<int64_t>(0, (frame - 3 * kSeekMargin) / kMarkStep);
  const int64_t lastMark = std::min<int64_t>(marks - 1, (frame + kSeekMargin) / kMarkStep + 1);
  int64_t start = -1;  // frame of the decode from the start at stretch[0]
  for (int64_t m = firstMark; m <= lastMark && start < 0; ++m) {
    const float* print = prints.data() + size_t(m) * printFloats;
    // A silent fingerprint would match anywhere in silence, so it places nothing.
    if (std::all_of(print, print + printFloats, [](float v) { return v == 0.0f; })) continue;
    for (int64_t o = 0; o + kFingerprint <= got; ++o) {
      // Comparing the first float first skips most offsets before the full memcmp.
      if (stretch[size_t(o * ch)] != print[0]) continue;
      if (std::memcmp(stretch.data() + o * ch, print, printFloats * sizeof(float)) == 0) {
        // Example: mark 25 (frame 102400) found at offset 18816 puts stretch[0] at frame 83584.
        start = m * kMarkStep - o;
        break;
      }
    }
  }
  if (start < 0 || frame < start) return SeekByDecoding(frame);
  if (frame < start + got) {
    // Example: target 100000 with start 83584 drops 16416 frames and keeps the rest for the next
    // reads.
    pending_.assign(stretch.begin() + (frame - start) * ch, stretch.begin() + got * ch);
    return true;
  }
  // The stretch ended before the target: decode on to it.
  std::vector<float> scratch(size_t(4096) * size_t(ch));
  for (int64_t at = start + got; at < frame;) {
    const int64_t n = Decode(scratch.data(), std::min<int64_t>(4096, frame - at));
    if (n <= 0) break;
    at += n;
  }
  return true;
}

VorbisFileStream::~VorbisFileStream() = default;

int64_t VorbisFileStream::Read(float* out, int64_t frames) { return Decode(out, frames); }

int64_t VorbisFileStream::Decode(float* out, int64_t frames) {
  const int ch = channels_;
  if (pendingOff_ < pending_.size()) {
    // A read served from pending_ returns at most what is pending, so a read after a seek can be
    // short without being at the end.
    const int64_t n = std::min<int64_t>(frames, int64_t(pending_.size() - pendingOff_) / ch);
    std::copy_n(pending_.begin() + long(pendingOff_), n * ch, out);
    pendingOff_ += size_t(n * ch);
    return n;
  }
  for (;;) {
    float** pcm = nullptr;
    int link = 0;
    // The request is capped to fit the library's int count; link is not used, as Open made every
    // part the same format.
    const long n = ov_read_float(&h_->vf, &pcm, int(std::min<int64_t>(frames, 1 << 20)), &link);
    if (n == OV_HOLE) continue;  // a gap in the data: decoding goes on after it
    if (n < 0) return -1;
    if (n == 0) return 0;
    for (long i = 0; i < n; i++)
      for (int c = 0; c < ch; c++) out[i * ch + c] = pcm[c][i];
    return n;
  }
}

int VorbisFileStream::ReadErrno() const { return h_->readErrno; }

}  // namespace corvella
