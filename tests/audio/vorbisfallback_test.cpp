// Ogg Vorbis files FFmpeg refuses: a logical stream that carries its three
// header packets a second time (same serial number, on pages without the
// begin-of-stream flag) before the first audio packet, as three tracks of a
// game-music package in the archive do; libvorbis plays them, FFmpeg's Ogg
// demuxer stops with "Header processing failed". The decoder then reads them
// through libvorbisfile, with the same exact length and sample-accurate
// positioning as every other format.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <cstring>

#include <ogg/ogg.h>

#include "audio/decoder.h"
#include "audio/songreader.h"
#include "audio_fixtures.h"

namespace corvella {}
using namespace corvella;

using audiotest::MaxDiff;

namespace {

const audiotest::TFormatCase& VorbisCase() {
  for (const auto& c : audiotest::FormatCases())
    if (std::strcmp(c.name, "ogg_vorbis") == 0) return c;
  throw std::runtime_error("no ogg_vorbis case");
}

// Writes the Vorbis stream of `source` again with its three header packets
// repeated on a page of their own (same serial number, no begin-of-stream
// flag) between the header pages and the first audio page: the layout
// FFmpeg refuses. The audio pages are copied as they are, renumbered.
void WriteRepeatedHeaders(const QString& source, const QString& out) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + source.toStdString());
  const QByteArray bytes = in.readAll();
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buf = ogg_sync_buffer(&sync, long(bytes.size()));
  std::memcpy(buf, bytes.constData(), size_t(bytes.size()));
  ogg_sync_wrote(&sync, long(bytes.size()));
  ogg_stream_state headers, repeat;
  bool started = false;
  std::vector<std::vector<unsigned char>> headerPackets;
  QByteArray file;
  long nextPage = 0;
  ogg_page page;
  const auto append = [&file](const ogg_page& pg) {
    file.append(reinterpret_cast<const char*>(pg.header), pg.header_len);
    file.append(reinterpret_cast<const char*>(pg.body), pg.body_len);
  };
  while (ogg_sync_pageout(&sync, &page) == 1) {
    if (!started) {
      ogg_stream_init(&headers, ogg_page_serialno(&page));
      ogg_stream_init(&repeat, ogg_page_serialno(&page));
      started = true;
    }
    if (headerPackets.size() < 3) {
      ogg_stream_pagein(&headers, &page);
      ogg_packet p;
      while (headerPackets.size() < 3 && ogg_stream_packetout(&headers, &p) == 1)
        headerPackets.emplace_back(p.packet, p.packet + p.bytes);
      append(page);
      nextPage = ogg_page_pageno(&page) + 1;
      if (headerPackets.size() == 3) {
        // The repeat: a page of the same stream that is not its first.
        repeat.b_o_s = 1;
        repeat.pageno = nextPage;
        for (int i = 0; i < 3; ++i) {
          ogg_packet h{};
          h.packet = headerPackets[size_t(i)].data();
          h.bytes = long(headerPackets[size_t(i)].size());
          h.packetno = i;
          h.granulepos = 0;
          ogg_stream_packetin(&repeat, &h);
        }
        ogg_page r;
        while (ogg_stream_flush(&repeat, &r) != 0) {
          append(r);
          ++nextPage;
        }
      }
      continue;
    }
    // An audio page, with its sequence number moved past the repeat.
    QByteArray header(reinterpret_cast<const char*>(page.header), int(page.header_len));
    QByteArray body(reinterpret_cast<const char*>(page.body), int(page.body_len));
    ogg_page copy{reinterpret_cast<unsigned char*>(header.data()), page.header_len,
                  reinterpret_cast<unsigned char*>(body.data()), page.body_len};
    for (int i = 0; i < 4; ++i) copy.header[18 + i] = static_cast<unsigned char>((nextPage >> (8 * i)) & 0xff);
    ++nextPage;
    ogg_page_checksum_set(&copy);
    append(copy);
  }
  if (started) {
    ogg_stream_clear(&headers);
    ogg_stream_clear(&repeat);
  }
  ogg_sync_clear(&sync);
  if (headerPackets.size() < 3) throw std::runtime_error("no Vorbis headers in " + source.toStdString());
  QFile f(out);
  if (!f.open(QIODevice::WriteOnly) || f.write(file) != file.size())
    throw std::runtime_error("cannot write " + out.toStdString());
}

// The exit code of a full decode by the ffmpeg tool.
int FfmpegDecodeExitCode(const QString& path) {
  QProcess p;
  p.start("ffmpeg", {"-nostdin", "-v", "quiet", "-i", path, "-f", "null", "-"});
  p.waitForFinished(60000);
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

class VorbisFallback : public ::testing::Test {
 protected:
  void SetUp() override {
    plain = audiotest::MakeFile(dir, VorbisCase(), 4.0, "plain");
    repeated = dir.file("repeated.ogg");
    WriteRepeatedHeaders(plain, repeated);
  }

  fixtures::TTempDir dir;
  QString plain, repeated;
};

TEST_F(VorbisFallback, TheFixtureIsRefusedByFfmpegButNotItsSource) {
  EXPECT_EQ(FfmpegDecodeExitCode(plain), 0);
  EXPECT_NE(FfmpegDecodeExitCode(repeated), 0);
}

TEST_F(VorbisFallback, OpensWithTheSourcesLengthAndSamples) {
  int error = -1;
  auto reference = Decoder::Open(plain, error);
  ASSERT_NE(reference, nullptr) << error;
  auto decoder = Decoder::Open(repeated, error);
  ASSERT_NE(decoder, nullptr) << "error " << error;
  EXPECT_EQ(error, kDecOk);
  EXPECT_EQ(decoder->Channels(), 2);
  EXPECT_EQ(decoder->SampleRate(), 44100.0);
  EXPECT_EQ(decoder->SourceBits(), 0);
  EXPECT_EQ(decoder->CodecName(), "vorbis");
  // The same audio as the file FFmpeg reads, frame for frame.
  EXPECT_EQ(decoder->LengthFrames(), reference->LengthFrames());
  const std::vector<float> want = audiotest::ReadStream(*reference);
  const std::vector<float> got = audiotest::ReadStream(*decoder);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(int64_t(got.size()), decoder->LengthFrames() * decoder->Channels());
  EXPECT_LT(MaxDiff(got.data(), want.data(), got.size()), 1e-4);
  EXPECT_EQ(decoder->ReadFrames(nullptr, 0), -1);
}

TEST_F(VorbisFallback, PositioningIsSampleAccurateOnEveryStream) {
  int error = -1;
  auto decoder = Decoder::Open(repeated, error);
  ASSERT_NE(decoder, nullptr) << error;
  const std::vector<float> whole = audiotest::ReadStream(*decoder);
  const int ch = decoder->Channels();
  const int64_t n = decoder->LengthFrames();
  ASSERT_EQ(int64_t(whole.size()), n * ch);
  auto stream = decoder->Duplicate();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->PositionFrame(), 0);
  const int64_t targets[] = {n / 2, 1, 1000, n - 100, 50001, 0, 90000, 777, n / 2 + 3000, 12345, n};
  for (int64_t t : targets) {
    ASSERT_TRUE(stream->SeekFrame(t)) << t;
    EXPECT_EQ(stream->PositionFrame(), t);
    std::vector<float> got(size_t(4096 * ch));
    const int64_t read = stream->ReadFrames(got.data(), 4096);
    const int64_t frames = std::min<int64_t>(4096, n - t);
    if (frames == 0) {
      EXPECT_EQ(read, -1);
      continue;
    }
    ASSERT_EQ(read, frames) << t;
    EXPECT_LE(MaxDiff(got.data(), whole.data() + t * ch, size_t(frames * ch)), 1e-6) << "at frame " << t;
  }
  EXPECT_FALSE(stream->SeekFrame(n + 1));
  EXPECT_FALSE(stream->SeekFrame(-1));
}

TEST_F(VorbisFallback, TheReaderPlaysAndSeeksIt) {
  ProcessedReader reader;
  reader.Open(repeated);
  ASSERT_TRUE(reader.Opened) << "error " << reader.LastError;
  EXPECT_EQ(reader.Channels, 2);
  EXPECT_EQ(reader.SampleRate, 44100);
  const std::vector<float> whole = audiotest::ReadToEnd(reader);
  ASSERT_EQ(int64_t(whole.size()), reader.FrameCount * 2);
  for (int64_t frame : {int64_t(44117), int64_t(3), reader.FrameCount / 3}) {
    reader.Seek(frame);
    ASSERT_EQ(reader.DecodePosition, frame);
    std::vector<float> got(2048 * 2);
    ASSERT_EQ(reader.ReadRaw(got.data(), 2048), 2048);
    EXPECT_LE(MaxDiff(got.data(), whole.data() + frame * 2, got.size()), 1e-6) << frame;
  }
}

// An Ogg file that is neither (damaged past its first page) still fails to
// open, with the code FFmpeg's refusal gives.
TEST_F(VorbisFallback, ADamagedOggFileStillFails) {
  QFile f(repeated);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QByteArray bytes = f.read(200);
  f.close();
  bytes.append(QByteArray(4000, '\x5a'));
  const QString damaged = dir.file("damaged.ogg");
  QFile out(damaged);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(bytes);
  out.close();
  int error = -1;
  EXPECT_EQ(Decoder::Open(damaged, error), nullptr);
  EXPECT_TRUE(error == kDecUnknownFormat || error == kDecCodecFailed) << error;
}

}  // namespace
