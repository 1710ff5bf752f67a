#pragma once
// VorbisFileStream: a decoding stream of an Ogg Vorbis file over libvorbisfile,
// used by Decoder where FFmpeg refuses a stream that libvorbis decodes.
//
// FFmpeg's Ogg demuxer gives up on a logical stream that carries its three
// header packets a second time before the first audio packet (the same
// serial number, the repeat on pages without the begin-of-stream flag;
// files cut from a longer encode look like this). libvorbisfile passes the
// repeated header packets over and decodes the audio.
//
// Reads go through the caller's descriptor with pread at a position of the
// stream's own, so any number of streams share one descriptor. Frames are
// interleaved 32-bit floats; positions are frames of a decode from the start.
//
// On such files the library's own seek does not land on that timeline: it
// places frames by the pages' granule positions, which here disagree with
// what the decode delivers (off by a constant near the start, changing
// part-way through). So the file is decoded once at open: that gives the
// exact length, and a fingerprint of the decode every kMarkStep frames. A
// seek asks the library for a point somewhat before the target, decodes a
// stretch, and finds where it really is by a fingerprint it contains; the
// few seeks it cannot place (near the start, in silence) decode from the
// start.
#include <cstdint>
#include <memory>
#include <vector>

namespace corvella {

// What a decode of the whole file found: shared by every stream on the file.
struct VorbisSurvey {
  int64_t length = 0;        // frames
  std::vector<float> marks;  // the fingerprints, kFingerprint frames each
};

class VorbisFileStream {
 public:
  // Whether the file behind fd starts like an Ogg stream ("OggS").
  static bool LooksLikeOgg(int fd);
  // Opens the Vorbis stream of the file behind fd (not taken over). nullptr
  // when libvorbisfile does not decode it, or its chained parts differ in
  // channel count or rate; readErrno then holds the errno of a failed read.
  // survey: what an earlier stream on the same file found (saves the decode).
  static std::unique_ptr<VorbisFileStream> Open(int fd, int& readErrno,
                                                std::shared_ptr<const VorbisSurvey> survey = {});
  std::shared_ptr<const VorbisSurvey> Survey() const { return survey_; }
  ~VorbisFileStream();
  VorbisFileStream(const VorbisFileStream&) = delete;
  VorbisFileStream& operator=(const VorbisFileStream&) = delete;

  int Channels() const { return channels_; }
  int Rate() const { return rate_; }
  int64_t LengthFrames() const { return survey_->length; }

  // Decodes up to `frames` frames into out (interleaved). Returns the frames
  // written, 0 at the end of the stream, -1 on a read error or damaged data
  // the library cannot step over.
  int64_t Read(float* out, int64_t frames);
  // Moves to frame `frame` of the timeline a decode from the start gives.
  // False when the file can no longer be read.
  bool Seek(int64_t frame);
  // The errno of the last failed read of the file (0 if none failed).
  int ReadErrno() const;

  struct Handle;

 private:
  VorbisFileStream() = default;
  // Decodes from the start and drops the frames before `frame`.
  bool SeekByDecoding(int64_t frame);
  // Decodes the whole file: the length and the fingerprints.
  bool MakeSurvey();
  // Decodes up to `frames` frames, from the pending frames first.
  int64_t Decode(float* out, int64_t frames);

  std::unique_ptr<Handle> h_;
  // kFingerprint frames of the decode from the start at every multiple of kMarkStep.
  std::shared_ptr<const VorbisSurvey> survey_;
  // Frames already decoded after a seek, delivered before decoding goes on.
  std::vector<float> pending_;
  size_t pendingOff_ = 0;  // floats of pending_ delivered
  int channels_ = 0;
  int rate_ = 0;
};

}  // namespace corvella
