#include "audio/decoder.h"
#include "audio/oggpages.h"
#include "audio/openerror.h"
#include "audio/vorbisfilestream.h"

#include "base/filename.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

namespace corvella {

namespace {

// Upper bounds of decoded frames per byte of file, far above any real
// encoding (8-bit mono PCM gives 1, low-rate MP3 about 50, FLAC digital
// silence a few hundred); a length beyond them is a header's lie.
constexpr int64_t kMaxFramesPerByte = 1024;
// Ogg Vorbis lengths come from the last page's granule position, which
// nothing checks: the packets' own lengths are summed (no decoding) and a
// claim further from that sum than this is measured by decoding. The sum
// differs from the true length only by the end trimming of the last packet
// (less than one long block).
constexpr int64_t kVorbisClaimSlack = 8192;
// No Vorbis packet yields more frames than this (half the largest block).
constexpr int64_t kVorbisMaxPacketFrames = 4096;

// Frames decoded ahead of a seek target and thrown away, so that decoders
// with inter-frame state (overlapped transforms, the MP3 bit reservoir) have
// settled by the target.
constexpr int64_t kPreroll = 8192;
// A forward move of up to this many frames is done by decoding and discarding
// instead of a container seek.
constexpr int64_t kForwardDecode = 4 * kPreroll;

// How a decoded frame's position in the output is found after a seek.
enum class SeekMode {
  // Container timestamps are exact (PCM, FLAC, Ogg, MP4): seek by timestamp.
  Timestamp,
  // Raw elementary streams (MP3, MP2, ADTS AAC) whose container timestamps
  // after a seek are estimates: every packet's position and first output
  // frame are recorded by the scan at open; seeks go to a recorded byte
  // position and the packets carry their recorded frame as timestamp.
  PacketIndex,
  // Timestamps in whole milliseconds (ASF/WMA) with fixed-size output frames:
  // seek by timestamp and snap the landing frame to the frame-size grid.
  Grid,
};

struct PacketMark {
  int64_t pos;    // byte offset of the packet in the file
  int64_t frame;  // first output frame the packet yields
};

bool IsWma(AVCodecID id) {
  return id == AV_CODEC_ID_WMAV1 || id == AV_CODEC_ID_WMAV2 || id == AV_CODEC_ID_WMAPRO ||
         id == AV_CODEC_ID_WMALOSSLESS || id == AV_CODEC_ID_WMAVOICE;
}

bool IsPcm(AVCodecID id) {
  return id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT;
}

bool IsFloatPcm(AVCodecID id) {
  return id == AV_CODEC_ID_PCM_F32LE || id == AV_CODEC_ID_PCM_F32BE ||
         id == AV_CODEC_ID_PCM_F64LE || id == AV_CODEC_ID_PCM_F64BE ||
         id == AV_CODEC_ID_PCM_F16LE || id == AV_CODEC_ID_PCM_F24LE;
}

// readErrno: the errno of a failed read of the file (0 when every read
// succeeded). The demuxers also answer EIO for data they cannot make sense
// of; only a read that failed makes the file unreadable, else it is damaged.
int MapOpenError(int averr, int readErrno) {
  if (readErrno != 0) return kDecFileUnreadable;
  if (averr == AVERROR(ENOMEM)) return kDecOutOfMemory;
  if (averr == AVERROR(EIO)) return kDecCodecFailed;
  return kDecUnknownFormat;
}

// Converts count frames starting at frame offset of an FFmpeg frame into
// interleaved floats (channels per frame; missing channels are silent).
// Converts count samples of one channel, stride bytes apart, into every
// channels-th value of dst.
template <typename Convert>
void ConvertChannel(const uint8_t* src, ptrdiff_t stride, int64_t count, float* dst, int channels, Convert convert) {
  for (int64_t i = 0; i < count; i++) dst[i * channels] = convert(src + i * stride);
}

void ConvertFrame(const AVFrame* f, int channels, int64_t offset, int64_t count, float* dst) {
  const auto fmt = AVSampleFormat(f->format);
  const int fch = f->ch_layout.nb_channels;
  const bool planar = av_sample_fmt_is_planar(fmt);
  const int use = std::min(fch, channels);
  if (use < channels) std::fill(dst, dst + count * channels, 0.0f);
  const int bps = av_get_bytes_per_sample(fmt);
  if (!planar && fch == channels && av_get_packed_sample_fmt(fmt) == AV_SAMPLE_FMT_FLT) {
    std::memcpy(dst, f->extended_data[0] + offset * fch * 4, size_t(count) * fch * 4);
    return;
  }
  for (int c = 0; c < use; c++) {
    const uint8_t* src = planar ? f->extended_data[c] + offset * bps : f->extended_data[0] + (offset * fch + c) * bps;
    const ptrdiff_t stride = planar ? bps : ptrdiff_t(fch) * bps;
    float* out = dst + c;
    switch (av_get_packed_sample_fmt(fmt)) {
      case AV_SAMPLE_FMT_FLT:
        ConvertChannel(src, stride, count, out, channels, [](const uint8_t* p) {
          float v;
          std::memcpy(&v, p, 4);
          return v;
        });
        break;
      case AV_SAMPLE_FMT_S16:
        ConvertChannel(src, stride, count, out, channels,
                       [](const uint8_t* p) { return float(int16_t(AV_RN16(p))) * (1.0f / 32768.0f); });
        break;
      case AV_SAMPLE_FMT_S32:
        ConvertChannel(src, stride, count, out, channels,
                       [](const uint8_t* p) { return float(int32_t(AV_RN32(p))) * (1.0f / 2147483648.0f); });
        break;
      case AV_SAMPLE_FMT_U8:
        ConvertChannel(src, stride, count, out, channels,
                       [](const uint8_t* p) { return float(int(*p) - 128) * (1.0f / 128.0f); });
        break;
      case AV_SAMPLE_FMT_DBL:
        ConvertChannel(src, stride, count, out, channels, [](const uint8_t* p) {
          double v;
          std::memcpy(&v, p, 8);
          return float(v);
        });
        break;
      case AV_SAMPLE_FMT_S64:
        ConvertChannel(src, stride, count, out, channels, [](const uint8_t* p) {
          return float(double(int64_t(AV_RN64(p))) * (1.0 / 9223372036854775808.0));
        });
        break;
      default:
        std::fill(dst, dst + count * channels, 0.0f);
        return;
    }
  }
}

// One reading position on the open file, for one demuxer: reads go through
// the descriptor with pread, so any number of streams share it.
struct FdInput {
  int fd = -1;
  int64_t pos = 0;
  int error = 0;  // errno of the last failed read

  static int Read(void* opaque, uint8_t* buf, int size) {
    auto* in = static_cast<FdInput*>(opaque);
    ssize_t n;
    do n = ::pread(in->fd, buf, size_t(size), off_t(in->pos));
    while (n < 0 && errno == EINTR);
    if (n < 0) {
      in->error = errno;
      return AVERROR(errno);
    }
    if (n == 0) return AVERROR_EOF;
    in->pos += n;
    return int(n);
  }

  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* in = static_cast<FdInput*>(opaque);
    struct stat st {};
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        return ::fstat(in->fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
      case SEEK_SET: in->pos = offset; break;
      case SEEK_CUR: in->pos += offset; break;
      case SEEK_END:
        if (::fstat(in->fd, &st) != 0) return AVERROR(errno);
        in->pos = int64_t(st.st_size) + offset;
        break;
      default: return AVERROR(EINVAL);
    }
    return in->pos;
  }
};

// A demuxer reading the open file through its descriptor; the name is
// passed along only for recognising the format by its extension.
struct Demuxer {
  AVFormatContext* fmt = nullptr;
  AVIOContext* io = nullptr;
  FdInput input;

  int Open(int fd, const QByteArray& name) {
    Close();
    input = FdInput{fd, 0, 0};
    constexpr int kBuffer = 65536;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
    if (!buffer) return AVERROR(ENOMEM);
    io = avio_alloc_context(buffer, kBuffer, 0, &input, &FdInput::Read, nullptr, &FdInput::Seek);
    if (!io) {
      av_free(buffer);
      return AVERROR(ENOMEM);
    }
    fmt = avformat_alloc_context();
    if (!fmt) return AVERROR(ENOMEM);
    fmt->pb = io;
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    const int r = avformat_open_input(&fmt, name.constData(), nullptr, nullptr);
    if (r < 0) fmt = nullptr;  // freed by the failed open
    return r;
  }

  void Close() {
    avformat_close_input(&fmt);
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }

  ~Demuxer() { Close(); }
};

}  // namespace

// Facts of the file, found once at open and shared by duplicated streams.
struct FileFacts {
  QString fileName;
  QByteArray path;
  // The file as opened: every stream reads through this descriptor, so a
  // rename or a replacement of the name changes nothing of what is read.
  int fd = -1;
  int64_t openedSize = 0;
  bool lengthCounted = false;  // measured by a full decode at open
  struct timespec openedMtime {};
  int streamIndex = -1;
  int channels = 0;
  int rate = 0;
  int sourceBits = 0;
  AVCodecID codecId = AV_CODEC_ID_NONE;
  QString codecName;
  int64_t lengthFrames = 0;
  SeekMode mode = SeekMode::Timestamp;
  int64_t origin = 0;  // timestamp (in frames) of the first output frame of a full decode
  int64_t grid = 0;    // output frame size in Grid mode
  bool reopenBeforeSeek = false;  // the demuxer's state after the end spoils later seeks (Ogg)
  bool vorbisFile = false;  // decoded by libvorbisfile (FFmpeg refused the Ogg stream)
  std::shared_ptr<const VorbisSurvey> vorbisSurvey;  // its decode at open, for every stream
  std::vector<PacketMark> marks;
  AVCodecParameters* params = avcodec_parameters_alloc();  // the audio stream's, as probed

  FileFacts() = default;
  FileFacts(const FileFacts&) = delete;
  FileFacts& operator=(const FileFacts&) = delete;
  ~FileFacts() {
    avcodec_parameters_free(&params);
    if (fd >= 0) ::close(fd);
  }

  // Whether the open file was truncated or rewritten since it was opened.
  bool Changed() const {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return true;
    return int64_t(st.st_size) != openedSize || st.st_mtim.tv_sec != openedMtime.tv_sec ||
           st.st_mtim.tv_nsec != openedMtime.tv_nsec;
  }
};

struct Decoder::Internals {
  std::shared_ptr<const FileFacts> facts;
  Demuxer demuxer;
  AVFormatContext* fmt = nullptr;  // demuxer.fmt
  AVCodecContext* cc = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  int64_t pos = 0;          // next frame Read delivers
  std::vector<float> pend;  // decoded frames not yet delivered
  int64_t pendFrames = 0;
  int64_t pendOff = 0;      // frame of pend delivered next (frame pos)
  int64_t nextIndex = 0;    // output frame of the next decoded frame, when synced
  bool synced = true;       // false after a container seek until a frame with a timestamp arrives
  int64_t count = 0;        // frames of the current output unit
  bool silent = false;      // the current unit is silence for dropped frames
  bool held = false;        // the decoded frame follows the current silent unit
  bool atStart = true;      // no frame decoded since the file was opened
  bool inputEof = false;
  bool decoderEof = false;
  int error = kDecOk;       // a read failure or a change of the file; reads then fail
  int systemError = 0;      // errno of the failed read
  std::unique_ptr<VorbisFileStream> vorbis;  // the stream when facts->vorbisFile
  bool vorbisEnd = false;   // the library delivered its last frame

  ~Internals() { Close(); }

  // Opens the libvorbisfile stream afresh, at frame 0.
  bool OpenVorbis() {
    int readErrno = 0;
    vorbis = VorbisFileStream::Open(facts->fd, readErrno, facts->vorbisSurvey);
    pos = 0;
    vorbisEnd = false;
    return vorbis != nullptr;
  }

  // Moves the libvorbisfile stream to `target`; where the library cannot
  // place it, decodes from the start and drops the frames before it.
  void MoveVorbisTo(int64_t target) {
    pos = target;
    vorbisEnd = false;
    if (vorbis && vorbis->Seek(target)) return;
    if (!OpenVorbis()) return;
    std::vector<float> scratch(size_t(4096) * facts->channels);
    int64_t at = 0;
    while (at < target) {
      const int64_t n = vorbis->Read(scratch.data(), std::min<int64_t>(4096, target - at));
      if (n <= 0) {
        vorbisEnd = true;
        break;
      }
      at += n;
    }
    pos = target;
  }

  void Close() {
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&cc);
    demuxer.Close();
    fmt = nullptr;
  }

  AVStream* Stream() const { return fmt->streams[facts->streamIndex]; }

  // Opens the container and the decoder, positioned at the start.
  int OpenContexts() {
    Close();
    const int r = demuxer.Open(facts->fd, facts->path);
    fmt = demuxer.fmt;
    if (r < 0) return MapOpenError(r, demuxer.input.error);
    // The stream's parameters were found when the file was first opened; the
    // container only needs probing again when its header does not list the stream.
    const int si = facts->streamIndex;
    if (si >= int(fmt->nb_streams) || fmt->streams[si]->codecpar->codec_id != facts->codecId)
      if (avformat_find_stream_info(fmt, nullptr) < 0) return kDecUnknownFormat;
    if (si < 0 || si >= int(fmt->nb_streams)) return kDecNoAudio;
    for (unsigned i = 0; i < fmt->nb_streams; i++)
      if (int(i) != si) fmt->streams[i]->discard = AVDISCARD_ALL;
    const AVCodecParameters* par = facts->params;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return kDecUnsupportedCodec;
    cc = avcodec_alloc_context3(codec);
    pkt = av_packet_alloc();
    frame = av_frame_alloc();
    if (!cc || !pkt || !frame) return kDecOutOfMemory;
    if (avcodec_parameters_to_context(cc, par) < 0) return kDecCodecFailed;
    cc->pkt_timebase = facts->mode == SeekMode::PacketIndex ? AVRational{1, facts->rate}
                                                              : fmt->streams[si]->time_base;
    if (avcodec_open2(cc, codec, nullptr) < 0) return kDecCodecFailed;
    pos = 0;
    pendFrames = pendOff = 0;
    nextIndex = 0;
    synced = true;
    held = silent = false;
    atStart = true;
    count = 0;
    inputEof = decoderEof = false;
    return kDecOk;
  }

  int64_t MarkFrame(int64_t bytePos) const {
    const auto& m = facts->marks;
    auto it = std::lower_bound(m.begin(), m.end(), bytePos,
                               [](const PacketMark& a, int64_t p) { return a.pos < p; });
    if (it == m.end() || it->pos != bytePos) return AV_NOPTS_VALUE;
    return it->frame;
  }

  // Decodes the next frame into `frame`. False at the end of the stream.
  bool DecodeFrame() {
    if (!fmt || !cc) return false;  // the file could not be reopened
    for (;;) {
      if (decoderEof) return false;
      int r = avcodec_receive_frame(cc, frame);
      if (r == 0) return true;
      if (r != AVERROR(EAGAIN) || inputEof) {
        decoderEof = true;
        return false;
      }
      r = av_read_frame(fmt, pkt);
      if (r < 0) {
        avcodec_send_packet(cc, nullptr);
        inputEof = true;
        continue;
      }
      if (pkt->stream_index == facts->streamIndex) {
        if (facts->mode == SeekMode::PacketIndex) pkt->pts = pkt->dts = MarkFrame(pkt->pos);
        // A packet the decoder refuses (damaged data) is skipped.
        avcodec_send_packet(cc, pkt);
      }
      av_packet_unref(pkt);
    }
  }

  // Output frame of the current decoded frame, from its timestamp; false when it has none.
  bool FrameIndexFromTimestamp(int64_t& index) const {
    int64_t ts = frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = frame->pts;
    if (ts == AV_NOPTS_VALUE) return false;
    if (facts->mode == SeekMode::PacketIndex) {
      index = ts;
      return true;
    }
    index = av_rescale_q_rnd(ts, Stream()->time_base, AVRational{1, facts->rate},
                             AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX)) -
            facts->origin;
    if (facts->mode == SeekMode::Grid && facts->grid > 0)
      index = ((index + facts->grid / 2) / facts->grid) * facts->grid;
    return true;
  }

  // Decodes the next unit of output and gives its first output frame: a
  // decoded frame (counted on from the previous one, or placed by its
  // timestamp right after a seek), or the silence standing in for frames the
  // decoder dropped (damaged data), found where a timestamp jumps ahead of the
  // count. Sequential reads and seeks thus keep the same timeline.
  bool NextFrame(int64_t& index) {
    for (;;) {
      if (held) {
        held = false;
        silent = false;
        count = frame->nb_samples;
        index = nextIndex;
        nextIndex += count;
        return true;
      }
      if (!DecodeFrame()) return false;
      if (frame->nb_samples <= 0) continue;
      int64_t stamped;
      if (!synced) {
        if (!FrameIndexFromTimestamp(nextIndex)) continue;
        synced = true;
      } else if (atStart) {
        // The first frame of the file: its timestamp may carry the trimmed
        // encoder delay, and it is frame 0 by definition.
        atStart = false;
      } else if (FrameIndexFromTimestamp(stamped)) {
        const int64_t gap = stamped - nextIndex;
        if (gap >= std::max<int64_t>(64, frame->nb_samples / 2) &&
            stamped + frame->nb_samples <= facts->lengthFrames) {
          held = true;
          silent = true;
          count = gap;
          index = nextIndex;
          nextIndex += gap;
          return true;
        }
      }
      silent = false;
      count = frame->nb_samples;
      index = nextIndex;
      nextIndex += count;
      return true;
    }
  }

  // Writes n frames of the current unit from frame offset skip.
  void ConvertUnit(int64_t skip, int64_t n, float* dst) const {
    if (silent)
      std::fill(dst, dst + n * facts->channels, 0.0f);
    else
      ConvertFrame(frame, facts->channels, skip, n, dst);
  }

  // Holds the current unit from frame offset `skip` as pending data.
  void KeepFrame(int64_t skip) {
    const int64_t n = count - skip;
    pend.resize(size_t(n * facts->channels));
    ConvertUnit(skip, n, pend.data());
    pendFrames = n;
    pendOff = 0;
  }

  // Decodes forward to frame target. False when a frame beyond the target
  // came first (the seek landed too late).
  bool DiscardTo(int64_t target) {
    pendFrames = pendOff = 0;
    int64_t index;
    while (NextFrame(index)) {
      const int64_t end = index + count;
      if (end <= target) continue;
      if (index > target) return false;
      KeepFrame(target - index);
      break;
    }
    pos = target;
    return true;
  }

  bool Reopen() { return OpenContexts() == kDecOk; }

  // Moves the container to a point at or before frame `from` and flushes the decoder.
  bool ContainerSeek(int64_t from) {
    const FileFacts& f = *facts;
    // The Ogg demuxer is opened afresh first: once it has read the stream's
    // last page, the packets after a seek come stamped late by up to many
    // thousand frames, and the seek would land off target.
    if (f.reopenBeforeSeek && !Reopen()) return false;
    int r;
    if (f.mode == SeekMode::PacketIndex) {
      const auto& m = f.marks;
      auto it = std::upper_bound(m.begin(), m.end(), from,
                                 [](int64_t v, const PacketMark& a) { return v < a.frame; });
      if (it == m.begin()) return false;
      --it;
      r = av_seek_frame(fmt, f.streamIndex, it->pos, AVSEEK_FLAG_BYTE);
    } else {
      const int64_t ts = av_rescale_q(from + f.origin, AVRational{1, f.rate}, Stream()->time_base);
      r = av_seek_frame(fmt, f.streamIndex, ts, AVSEEK_FLAG_BACKWARD);
    }
    if (r < 0) return false;
    avcodec_flush_buffers(cc);
    inputEof = decoderEof = false;
    synced = false;
    held = silent = false;
    atStart = false;
    pendFrames = pendOff = 0;
    return true;
  }

  void MoveTo(int64_t target) {
    if (target == pos) return;
    const int64_t pendBase = pos - pendOff;
    if (pendFrames > 0 && target >= pendBase && target < pendBase + pendFrames) {
      pendOff = target - pendBase;
      pos = target;
      return;
    }
    if (target > pos && target - pos <= kForwardDecode && !decoderEof) {
      // Frames still pending before the target are dropped first.
      DiscardTo(target);
      return;
    }
    for (int64_t preroll = kPreroll; preroll <= 8 * kPreroll; preroll *= 2) {
      if (target - preroll <= 0) break;
      if (!ContainerSeek(target - preroll)) break;
      if (DiscardTo(target)) return;
    }
    // Near the start, or the container could not place us: decode from the start.
    if (Reopen()) DiscardTo(target);
    pos = target;
  }
};

namespace {

// Sums the output frames of every packet of the audio stream without decoding,
// and records each packet's byte position and first output frame.
// maxPacketFrames > 0 caps each packet's count (a demuxer may take the last
// packet's length from a lying container field).
bool ScanPackets(AVFormatContext* fmt, FileFacts& f, bool keepMarks, int64_t maxPacketFrames = 0) {
  AVStream* st = fmt->streams[f.streamIndex];
  struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
  };
  const std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!packet) return false;
  AVPacket* pkt = packet.get();
  const bool aac = f.codecId == AV_CODEC_ID_AAC;
  const int64_t aacFrame = st->codecpar->frame_size > 0 ? st->codecpar->frame_size : 1024;
  int64_t total = 0, trimmed = 0;
  bool ok = true;
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == f.streamIndex) {
      int64_t n;
      if (aac)
        n = aacFrame;
      else
        n = pkt->duration > 0 ? av_rescale_q(pkt->duration, st->time_base, AVRational{1, f.rate}) : 0;
      if (n <= 0) ok = false;
      if (maxPacketFrames > 0) n = std::min(n, maxPacketFrames);
      size_t size = 0;
      const uint8_t* skip = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
      int64_t skipStart = 0, skipEnd = 0;
      if (skip && size >= 10) {
        skipStart = AV_RL32(skip);
        skipEnd = AV_RL32(skip + 4);
      }
      if (keepMarks && pkt->pos >= 0) f.marks.push_back({pkt->pos, total - trimmed});
      total += n;
      trimmed += skipStart + skipEnd;
    }
    av_packet_unref(pkt);
  }
  f.lengthFrames = std::max<int64_t>(0, total - trimmed);
  return ok;
}

// FFmpeg's per-packet lengths for Vorbis go wrong where short and long
// blocks meet at page boundaries, so on real recordings their sum misses
// the last page's claim by a few per cent. The pages themselves then say
// whether the claim holds: the last page's position must lie ahead of the
// page before it by no more than its packets can yield, and the claim must
// be that position (less a small start offset).
bool OggEndBearsOut(const FileFacts& f, int64_t claimed) {
  const OggVorbisEnd end = ReadOggVorbisEnd(f.fd, f.openedSize);
  return end.LastPositionHolds() && claimed <= end.lastGranule &&
         end.lastGranule - claimed <= kVorbisClaimSlack;
}

}  // namespace

namespace {

// The window's reason for each error code.
QString WindowOpenReason(int code) {
  switch (code) {
    case kDecFileNotFound: return QStringLiteral("the file was not found");
    case kDecFileUnreadable: return QStringLiteral("there is no permission to read it");
    case kDecNotAFile: return QStringLiteral("it is a folder, not a file");
    case kDecUnknownFormat: return QStringLiteral("it is not an audio file");
    case kDecNoAudio: return QStringLiteral("it holds no audio");
    case kDecUnsupportedCodec: return QStringLiteral("its audio format is not supported");
    case kDecCodecFailed: return QStringLiteral("its audio could not be decoded");
    case kDecOutOfMemory: return QStringLiteral("there is not enough memory");
    case kDecWrongVersion: return QStringLiteral("the decoding libraries do not match this program");
    default: return QStringLiteral("error %1").arg(code);
  }
}

}  // namespace

QString DescribeOpenErrorForWindow(const QString& fileName, int code) {
  return QStringLiteral("Could not open \"%1\": %2.").arg(QFileInfo(fileName).fileName(), WindowOpenReason(code));
}

QString DescribeOpenError(const QString& fileName, int code) {
  QString reason;
  switch (code) {
    case kDecFileNotFound: reason = QString::fromLocal8Bit(std::strerror(ENOENT)); break;
    case kDecFileUnreadable: {
      // The system's own reason, asked again: opening and reading the start.
      int e = 0;
      const int fd = ::open(FileNameBytes(fileName).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) {
        e = errno;
      } else {
        char byte;
        if (::pread(fd, &byte, 1, 0) < 0) e = errno;
        ::close(fd);
      }
      // A failure that did not happen again is not given a reason it may not have.
      reason = e != 0 ? QString::fromLocal8Bit(std::strerror(e)) : QStringLiteral("the file could not be read");
      break;
    }
    case kDecNotAFile: reason = QStringLiteral("not a regular file"); break;
    case kDecUnknownFormat:
      reason = QStringLiteral("the file's format is not recognised, or the file is damaged");
      break;
    case kDecNoAudio: reason = QStringLiteral("the file holds no audio stream"); break;
    case kDecUnsupportedCodec: reason = QStringLiteral("the audio codec is not supported"); break;
    case kDecCodecFailed: reason = QStringLiteral("the file is damaged, or its audio cannot be decoded"); break;
    case kDecOutOfMemory: reason = QString::fromLocal8Bit(std::strerror(ENOMEM)); break;
    case kDecWrongVersion: reason = QStringLiteral("a decoding library has the wrong version"); break;
    case kDecFileChanged: reason = QStringLiteral("the file was changed while it was being read"); break;
    default: reason = QStringLiteral("unknown error %1").arg(code); break;
  }
  return QStringLiteral("Could not open audio file \"%1\": %2").arg(fileName, reason);
}

QString CheckDecoderLibraryVersions(unsigned avformat, unsigned avcodec, unsigned avutil,
                                    unsigned swresample) {
  if (AV_VERSION_MAJOR(avformat) != LIBAVFORMAT_VERSION_MAJOR) return "libavformat";
  if (AV_VERSION_MAJOR(avcodec) != LIBAVCODEC_VERSION_MAJOR) return "libavcodec";
  if (AV_VERSION_MAJOR(avutil) != LIBAVUTIL_VERSION_MAJOR) return "libavutil";
  if (AV_VERSION_MAJOR(swresample) != LIBSWRESAMPLE_VERSION_MAJOR) return "libswresample";
  return {};
}

QString CheckDecoderLibraries() {
  return CheckDecoderLibraryVersions(avformat_version(), avcodec_version(), avutil_version(),
                                     swresample_version());
}

Decoder::Decoder(std::unique_ptr<Internals> s) : d(std::move(s)) {}
Decoder::~Decoder() = default;

std::unique_ptr<Decoder> Decoder::Open(const QString& fileName, int& error) {
  error = kDecOk;
  // The decoding library's own diagnostics would reach the user's terminal
  // beside the program's messages; failures are reported through the codes.
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    if (qEnvironmentVariableIsEmpty("CORVELLA_DECODER_LOG")) av_log_set_level(AV_LOG_QUIET);
  });
  if (!CheckDecoderLibraries().isEmpty()) {
    error = kDecWrongVersion;
    return nullptr;
  }
  auto facts = std::make_shared<FileFacts>();
  facts->fileName = fileName;
  facts->path = FileNameBytes(fileName);
  // Opened once, without blocking on a pipe; everything later reads through
  // this descriptor.
  facts->fd = ::open(facts->path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (facts->fd < 0) {
    error = errno == ENOENT || errno == ENOTDIR ? kDecFileNotFound : kDecFileUnreadable;
    return nullptr;
  }
  struct stat info {};
  if (::fstat(facts->fd, &info) != 0) {
    error = kDecFileUnreadable;
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    error = kDecNotAFile;
    return nullptr;
  }
  if (info.st_size == 0) {
    error = kDecUnknownFormat;
    return nullptr;
  }
  facts->openedSize = int64_t(info.st_size);
  facts->openedMtime = info.st_mtim;

  // An Ogg file FFmpeg refuses is given to libvorbisfile; the FFmpeg error
  // stands when that does not open it either.
  const auto vorbisFallback = [&facts](int& err) -> std::unique_ptr<Decoder> {
    if (err == kDecFileUnreadable || err == kDecOutOfMemory || !VorbisFileStream::LooksLikeOgg(facts->fd))
      return nullptr;
    auto vs = std::make_unique<Internals>();
    vs->facts = facts;
    if (!vs->OpenVorbis()) {
      if (vs->vorbis == nullptr && facts->Changed()) err = kDecFileChanged;
      return nullptr;
    }
    facts->vorbisFile = true;
    facts->vorbisSurvey = vs->vorbis->Survey();
    facts->channels = vs->vorbis->Channels();
    facts->rate = vs->vorbis->Rate();
    facts->lengthFrames = vs->vorbis->LengthFrames();
    facts->codecId = AV_CODEC_ID_VORBIS;
    facts->codecName = QStringLiteral("vorbis");
    facts->sourceBits = 0;
    err = kDecOk;
    return std::unique_ptr<Decoder>(new Decoder(std::move(vs)));
  };

  // First pass: the stream's facts and its exact length.
  Demuxer first;
  const int r = first.Open(facts->fd, facts->path);
  if (r < 0) {
    error = MapOpenError(r, first.input.error);
    first.Close();
    return vorbisFallback(error);
  }
  AVFormatContext* fmt = first.fmt;
  // For PCM containers the header has just been read: audio data starts here.
  const int64_t dataStart = fmt->pb ? avio_tell(fmt->pb) : 0;
  if (avformat_find_stream_info(fmt, nullptr) < 0) {
    error = kDecUnknownFormat;
    first.Close();
    return vorbisFallback(error);
  }
  const int si = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (si < 0) {
    error = si == AVERROR_DECODER_NOT_FOUND ? kDecUnsupportedCodec : kDecNoAudio;
    return nullptr;
  }
  AVStream* st = fmt->streams[si];
  const AVCodecParameters* par = st->codecpar;
  facts->streamIndex = si;
  facts->codecId = par->codec_id;
  if (!facts->params || avcodec_parameters_copy(facts->params, par) < 0) {
    error = kDecOutOfMemory;
    return nullptr;
  }
  facts->channels = par->ch_layout.nb_channels;
  facts->rate = par->sample_rate;
  if (!avcodec_find_decoder(par->codec_id)) {
    error = kDecUnsupportedCodec;
    return nullptr;
  }
  if (facts->channels <= 0 || facts->rate <= 0) {
    error = kDecCodecFailed;
    return nullptr;
  }
  const AVCodecDescriptor* desc = avcodec_descriptor_get(par->codec_id);
  facts->codecName = desc ? QString::fromLatin1(desc->name) : QString();
  if (IsPcm(par->codec_id))
    facts->sourceBits = IsFloatPcm(par->codec_id) ? 0 : av_get_bits_per_sample(par->codec_id);
  else if (desc && (desc->props & AV_CODEC_PROP_LOSSLESS))
    facts->sourceBits = par->bits_per_raw_sample;
  else
    facts->sourceBits = 0;

  const char* demuxer = fmt->iformat->name;
  const bool rawStream = !std::strcmp(demuxer, "mp3") || !std::strcmp(demuxer, "aac") ||
                         !std::strcmp(demuxer, "mp2");
  facts->reopenBeforeSeek = !std::strcmp(demuxer, "ogg");
  bool needDecodeCount = false;
  if (IsWma(par->codec_id)) {
    facts->mode = SeekMode::Grid;
    needDecodeCount = true;
  } else if (rawStream) {
    facts->mode = SeekMode::PacketIndex;
    if (!ScanPackets(fmt, *facts, true)) needDecodeCount = true;
  } else if (par->codec_id == AV_CODEC_ID_VORBIS && st->duration > 0 &&
             st->duration != AV_NOPTS_VALUE) {
    // The length the last page claims (exact, end trimming included),
    // believed when the pages or the packets bear it out; otherwise
    // measured. The pages are asked first: that reads the head and the
    // tail of the file, where summing the packets reads all of it.
    const int64_t claimed = av_rescale_q(st->duration, st->time_base, AVRational{1, facts->rate});
    const auto summed = [&] {
      return ScanPackets(fmt, *facts, false, kVorbisMaxPacketFrames) &&
             std::llabs(facts->lengthFrames - claimed) <= kVorbisClaimSlack;
    };
    if (OggEndBearsOut(*facts, claimed) || summed())
      facts->lengthFrames = claimed;
    else
      needDecodeCount = true;
  } else if (IsPcm(par->codec_id) && st->duration > 0 && st->duration != AV_NOPTS_VALUE &&
             par->block_align > 0) {
    facts->lengthFrames = av_rescale_q(st->duration, st->time_base, AVRational{1, facts->rate});
  } else {
    if (!ScanPackets(fmt, *facts, false)) needDecodeCount = true;
  }

  // Whatever the container says, no file holds more frames than this: a
  // larger claim is measured by decoding what is really there.
  if (facts->lengthFrames > facts->openedSize * kMaxFramesPerByte) needDecodeCount = true;

  auto s = std::make_unique<Internals>();
  s->facts = facts;
  if (needDecodeCount) {
    // Count the frames of a full decode (formats whose packets do not tell).
    facts->marks.clear();
    if (facts->mode == SeekMode::PacketIndex) facts->mode = SeekMode::Timestamp;
    if ((error = s->OpenContexts()) != kDecOk) return nullptr;
    int64_t total = 0, firstFrames = -1;
    while (s->DecodeFrame()) {
      if (s->frame->nb_samples <= 0) continue;
      if (firstFrames < 0) firstFrames = s->frame->nb_samples;
      total += s->frame->nb_samples;
    }
    facts->lengthFrames = total;
    facts->lengthCounted = true;
    if (facts->mode == SeekMode::Grid) facts->grid = std::max<int64_t>(firstFrames, 1);
  }

  // The decoding stream proper, at the start; its first frame gives the
  // timestamp origin and proves that the codec decodes this file.
  if ((error = s->OpenContexts()) != kDecOk) return nullptr;
  bool decoded = false;
  while (!decoded && s->DecodeFrame()) decoded = s->frame->nb_samples > 0;
  if (decoded) {
    int64_t ts = s->frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = s->frame->pts;
    if (facts->mode == SeekMode::PacketIndex)
      facts->origin = 0;
    else if (ts != AV_NOPTS_VALUE)
      facts->origin = av_rescale_q_rnd(ts, s->Stream()->time_base, AVRational{1, facts->rate},
                                       AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    s->count = s->frame->nb_samples;
    s->nextIndex = s->count;
    s->atStart = false;
    s->KeepFrame(0);
  } else {
    facts->lengthFrames = 0;
  }
  // PCM containers may announce more data than the file holds.
  if (IsPcm(par->codec_id) && par->block_align > 0) {
    const int64_t dataBytes = facts->openedSize - std::max<int64_t>(dataStart, 0);
    facts->lengthFrames = std::min(facts->lengthFrames, dataBytes / par->block_align);
  }
  return std::unique_ptr<Decoder>(new Decoder(std::move(s)));
}

std::unique_ptr<Decoder> Decoder::Duplicate() const {
  auto s = std::make_unique<Internals>();
  s->facts = d->facts;
  if (s->facts->vorbisFile) {
    if (!s->OpenVorbis()) return nullptr;
  } else if (s->OpenContexts() != kDecOk) {
    return nullptr;
  }
  return std::unique_ptr<Decoder>(new Decoder(std::move(s)));
}

// A float file can hold NaN or infinite samples (damaged or hand-made); one
// of them would poison the processing step for the rest of the song, so
// they come out as silence.
static void ZeroNonFinite(float* v, int64_t count) {
  for (int64_t i = 0; i < count; ++i)
    if (!std::isfinite(v[i])) v[i] = 0.0f;
}

int64_t Decoder::ReadFrames(float* buffer, int64_t frames) {
  Internals& s = *d;
  if (s.error != kDecOk) return -1;
  const int ch = s.facts->channels;
  int64_t want = frames;
  want = std::min(want, s.facts->lengthFrames - s.pos);
  if (want <= 0) return -1;
  float* out = buffer;
  int64_t done = 0;
  if (s.facts->vorbisFile) {
    while (done < want) {
      const int64_t n = s.vorbisEnd || !s.vorbis ? 0 : s.vorbis->Read(out + done * ch, want - done);
      if (n > 0) {
        done += n;
        s.pos += n;
        continue;
      }
      s.vorbisEnd = true;
      const int readErrno = s.vorbis ? s.vorbis->ReadErrno() : 0;
      if (readErrno != 0 || s.facts->Changed()) {
        s.error = readErrno != 0 ? kDecFileUnreadable : kDecFileChanged;
        s.systemError = readErrno;
        ZeroNonFinite(out, done * ch);
        return done > 0 ? done : -1;
      }
      // Fewer frames than the file announced: the rest reads as silence,
      // as for the other decoders.
      std::fill(out + done * ch, out + want * ch, 0.0f);
      s.pos += want - done;
      done = want;
    }
    ZeroNonFinite(out, done * ch);
    return done;
  }
  while (done < want) {
    if (s.pendOff < s.pendFrames) {
      const int64_t n = std::min(want - done, s.pendFrames - s.pendOff);
      std::memcpy(out + done * ch, s.pend.data() + s.pendOff * ch, size_t(n) * ch * 4);
      s.pendOff += n;
      done += n;
      s.pos += n;
      continue;
    }
    int64_t index;
    if (!s.NextFrame(index)) {
      // The decoder gave fewer frames than the file announced. When the file
      // could not be read or was changed since it was opened, that is an
      // error; otherwise the data is damaged and the rest of the announced
      // length reads as silence.
      if (s.demuxer.input.error != 0 || s.facts->Changed()) {
        s.error = s.demuxer.input.error != 0 ? kDecFileUnreadable : kDecFileChanged;
        s.systemError = s.demuxer.input.error;
        ZeroNonFinite(out, done * ch);
        return done > 0 ? done : -1;
      }
      const int64_t n = want - done;
      s.pendFrames = s.pendOff = 0;
      std::fill(out + done * ch, out + (done + n) * ch, 0.0f);
      done += n;
      s.pos += n;
      break;
    }
    const int64_t n = s.count;
    if (n <= want - done) {
      // The pending data is spent: a later move must not find the position
      // inside it.
      s.pendFrames = s.pendOff = 0;
      s.ConvertUnit(0, n, out + done * ch);
      done += n;
      s.pos += n;
    } else {
      s.KeepFrame(0);
    }
  }
  ZeroNonFinite(out, done * ch);
  return done;
}

int64_t Decoder::LengthFrames() const { return d->facts->lengthFrames; }
bool Decoder::LengthCounted() const { return d->facts->lengthCounted; }
int64_t Decoder::PositionFrame() const { return d->pos; }

bool Decoder::SeekFrame(int64_t target) {
  if (target < 0) return false;
  if (target > d->facts->lengthFrames) return false;
  if (d->facts->vorbisFile) {
    if (target != d->pos) d->MoveVorbisTo(target);
    return true;
  }
  d->MoveTo(target);
  return true;
}

double Decoder::FramesToSeconds(int64_t frames) const { return double(frames) / d->facts->rate; }

int64_t Decoder::SecondsToFrames(double seconds) const {
  // The small bias keeps whole-frame products (0.3 s * 44100) from truncating one frame low.
  return int64_t(std::floor(seconds * d->facts->rate + 1e-7));
}

int Decoder::Error() const { return d->error; }
int Decoder::SystemError() const { return d->systemError; }
bool Decoder::FileChanged() const { return d->facts->Changed(); }
int Decoder::Fd() const { return d->facts->fd; }

int Decoder::Channels() const { return d->facts->channels; }
double Decoder::SampleRate() const { return d->facts->rate; }
int Decoder::SourceBits() const { return d->facts->sourceBits; }
QString Decoder::CodecName() const { return d->facts->codecName; }
QString Decoder::FileName() const { return d->facts->fileName; }

}  // namespace corvella
