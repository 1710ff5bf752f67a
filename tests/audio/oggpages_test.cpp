// The length of an Ogg Vorbis file comes from its last page. FFmpeg's own
// packet lengths do not add up to it on files with short blocks (any music
// with sharp attacks), so the pages before the last one decide whether it
// is believed; only a last page they do not bear out costs a full decode.

#include <gtest/gtest.h>

#include <QFile>
#include <fcntl.h>
#include <unistd.h>

#include "audio/decoder.h"
#include "audio/oggpages.h"
#include "fixtures.h"

namespace corvella {}
using namespace corvella;

namespace {

// Frames a full decode yields.
int64_t DecodedFrames(Decoder& d) {
  std::vector<float> buffer(size_t(4096 * d.Channels()));
  int64_t total = 0;
  for (int64_t n; (n = d.ReadFrames(buffer.data(), 4096)) > 0;) total += n;
  return total;
}

OggVorbisEnd EndOf(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  const OggVorbisEnd end = ReadOggVorbisEnd(fd, fd >= 0 ? int64_t(::lseek(fd, 0, SEEK_END)) : 0);
  if (fd >= 0) ::close(fd);
  return end;
}

}  // namespace

TEST(OggVorbisLength, TheLastPageIsBelievedOnlyWhereThePagesBearItOut) {
  fixtures::TTempDir dir;
  // Sharp clicks over a quiet tone: the encoder switches to short blocks at
  // every click.
  fixtures::TSignal song = fixtures::Clicks(11025, 20.0);
  const fixtures::TSignal tone = fixtures::Tone(220, 20.0, 44100, 2);
  for (size_t i = 0; i < song.samples.size(); ++i) song.samples[i] += 0.05f * tone.samples[i];
  const QString wav = dir.file("clicks.wav"), ogg = dir.file("clicks.ogg");
  fixtures::WriteWav(wav, song);
  fixtures::Encode(wav, ogg, {"-c:a", "libvorbis", "-q:a", "4"});
  QFile in(ogg);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QByteArray honest = in.readAll();

  const struct {
    const char* what;
    QByteArray bytes;
    bool believed;
  } cases[] = {
      {"honest", honest, true},
      {"last page claims 68 s", fixtures::WithLastOggGranule(honest, uint64_t(68) * 44100), false},
      {"last page claims 2^40 frames", fixtures::WithLastOggGranule(honest, uint64_t(1) << 40), false},
      {"last page claims 1 s more", fixtures::WithLastOggGranule(honest, uint64_t(21) * 44100), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = dir.file(QString::fromLatin1(c.what).replace(' ', '_') + ".ogg");
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(c.bytes);
    out.close();
    const OggVorbisEnd end = EndOf(path);
    ASSERT_TRUE(end.found);
    EXPECT_EQ(end.maxPacketFrames, 1024) << "the encoder's long block at 44.1 kHz is 2048";
    EXPECT_EQ(end.LastPositionHolds(), c.believed);

    int error = 0;
    std::unique_ptr<Decoder> d = Decoder::Open(path, error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->LengthCounted(), !c.believed);
    const int64_t length = d->LengthFrames();
    EXPECT_EQ(DecodedFrames(*d), length) << "the length given is not what the file holds";
    if (c.believed) {
      EXPECT_EQ(length, song.frames());
    }
  }
  // Not an Ogg file: nothing is found.
  EXPECT_FALSE(EndOf(wav).found);
}
