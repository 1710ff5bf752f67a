// Tag copying between formats, with the tags the processing falsifies
// corrected, read back both with the tag library and with ffprobe.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QJsonDocument>
#include <QImage>

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include "export/tagcopy.h"
#include "fixtures.h"
#include "probe.h"

namespace corvella {}
using namespace corvella;

using namespace exporttest;

namespace {

// An adjustment of speed and pitch, every other field at its default.
TagAdjustment Adjust(double speed, double pitchSemitones) {
  TagAdjustment a;
  a.Speed = speed;
  a.PitchSemitones = pitchSemitones;
  return a;
}

// Builds a small solid-colour PNG in memory. Each test uses its own colour, so the cover read back
// can be compared byte for byte with the one embedded.
QByteArray Png(QColor color) {
  QImage img(16, 12, QImage::Format_RGB32);
  img.fill(color);
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return bytes;
}

// The string is read as UTF-8, so "ü" in the titles compares equal after a round trip through each
// format.
TagLib::String S(const char* s) { return TagLib::String(s, TagLib::String::UTF8); }
TagLib::ByteVector B(const QByteArray& b) { return TagLib::ByteVector(b.constData(), uint(b.size())); }
QByteArray Q(const TagLib::ByteVector& v) { return QByteArray(v.data(), int(v.size())); }

// An audio file of the given extension made by ffmpeg from a short tone.
QString MakeAudio(const fixtures::TTempDir& dir, const QString& name, const QStringList& codec = {}) {
  // The -map_metadata -1 option keeps ffmpeg from carrying any metadata into the result, so the
  // file holds only the tags a test writes or CopyTags copies.
  const QString wav = dir.file("tone_src.wav");
  fixtures::WriteWav(wav, fixtures::Tone(440, 0.3));
  const QString out = dir.file(name);
  fixtures::Encode(wav, out, codec + QStringList{"-map_metadata", "-1"});
  return out;
}

// LENGTH is always included so the tests can check that CopyTags does not carry it over. A null
// bpm or key leaves that tag out.
TagLib::PropertyMap CommonProps(const char* bpm, const char* key) {
  TagLib::PropertyMap p;
  p.insert("TITLE", TagLib::StringList(S("Title ü")));
  p.insert("ARTIST", TagLib::StringList(S("Artist")));
  p.insert("ALBUM", TagLib::StringList(S("Album")));
  p.insert("DATE", TagLib::StringList(S("1999")));
  p.insert("TRACKNUMBER", TagLib::StringList(S("7")));
  p.insert("GENRE", TagLib::StringList(S("Pop")));
  p.insert("COMMENT", TagLib::StringList(S("A comment")));
  if (bpm) p.insert("BPM", TagLib::StringList(S(bpm)));
  if (key) p.insert("INITIALKEY", TagLib::StringList(S(key)));
  p.insert("LENGTH", TagLib::StringList(S("300000")));
  return p;
}

// Reads the copy twice, first through TagLib's format-independent Tag and then through ffprobe's
// container tags. The ffprobe check accepts a "title" key in any case or the RIFF INFO key "INAM",
// which covers the WAV output.
void ExpectCommon(const QString& path) {
  TagLib::FileRef f(QFile::encodeName(path).constData());
  ASSERT_FALSE(f.isNull());
  const TagLib::Tag* t = f.tag();
  EXPECT_EQ(t->title(), S("Title ü"));
  EXPECT_EQ(t->artist(), S("Artist"));
  EXPECT_EQ(t->album(), S("Album"));
  EXPECT_EQ(t->year(), 1999u);
  EXPECT_EQ(t->track(), 7u);
  EXPECT_EQ(t->genre(), S("Pop"));
  EXPECT_EQ(t->comment(), S("A comment"));
  // A second reader of the tags agrees.
  const QJsonObject tags = ProbeFormat(path)["tags"].toObject();
  bool titleSeen = false;
  for (auto it = tags.begin(); it != tags.end(); ++it)
    if (it.key().compare("title", Qt::CaseInsensitive) == 0 || it.key() == "INAM")
      titleSeen = titleSeen || it.value().toString() == QString::fromUtf8("Title ü");
  EXPECT_TRUE(titleSeen) << QJsonDocument(tags).toJson().toStdString();
}

}  // namespace

// Speed 1.1 turns 120 BPM into 132, and 2 semitones turn Am into Bm. The cover must move from an
// ID3v2 APIC frame to a FLAC picture block with its MIME type and type intact.
TEST(TagCopy, Mp3ToFlacWithPictureScaledBpmAndTransposedKey) {
  fixtures::TTempDir dir;
  const QString src = MakeAudio(dir, "src.mp3", {"-c:a", "libmp3lame"});
  const QByteArray cover = Png(Qt::red);
  {
    TagLib::MPEG::File f(QFile::encodeName(src).constData());
    TagLib::ID3v2::Tag* t = f.ID3v2Tag(true);
    t->setProperties(CommonProps("120", "Am"));
    // addFrame hands ownership of the heap frame to the tag, which is why there is no delete.
    auto* apic = new TagLib::ID3v2::AttachedPictureFrame;
    apic->setMimeType("image/png");
    apic->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    apic->setPicture(B(cover));
    t->addFrame(apic);
    ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2));
  }
  const QString out = MakeAudio(dir, "out.flac", {"-c:a", "flac"});
  ASSERT_TRUE(CopyTags(src, out, Adjust(1.1, 2.0)));
  ExpectCommon(out);
  TagLib::FLAC::File f(QFile::encodeName(out).constData());
  const TagLib::PropertyMap p = f.properties();
  EXPECT_EQ(p["BPM"], TagLib::StringList(S("132")));
  EXPECT_EQ(p["INITIALKEY"], TagLib::StringList(S("Bm")));
  EXPECT_FALSE(p.contains("LENGTH"));
  ASSERT_EQ(f.pictureList().size(), 1u);
  EXPECT_EQ(Q(f.pictureList().front()->data()), cover);
  EXPECT_EQ(f.pictureList().front()->mimeType(), S("image/png"));
  EXPECT_EQ(f.pictureList().front()->type(), TagLib::FLAC::Picture::FrontCover);
}

TEST(TagCopy, FlacToMp3WithPicture) {
  fixtures::TTempDir dir;
  const QString src = MakeAudio(dir, "src.flac", {"-c:a", "flac"});
  const QByteArray cover = Png(Qt::blue);
  {
    TagLib::FLAC::File f(QFile::encodeName(src).constData());
    // Speed 0.9 turns 98.5 BPM into 88.65, which the test expects back as "89".
    f.xiphComment(true)->setProperties(CommonProps("98.5", "F#"));
    auto* pic = new TagLib::FLAC::Picture;
    pic->setType(TagLib::FLAC::Picture::BackCover);
    pic->setMimeType("image/png");
    pic->setDescription("back");
    pic->setData(B(cover));
    f.addPicture(pic);
    ASSERT_TRUE(f.save());
  }
  const QString out = MakeAudio(dir, "out.mp3", {"-c:a", "libmp3lame"});
  // A pitch shift of half a semitone leaves no key to name: the key is dropped.
  ASSERT_TRUE(CopyTags(src, out, Adjust(0.9, 0.5)));
  ExpectCommon(out);
  TagLib::MPEG::File f(QFile::encodeName(out).constData());
  ASSERT_TRUE(f.hasID3v2Tag());
  const TagLib::PropertyMap p = f.properties();
  EXPECT_EQ(p["BPM"], TagLib::StringList(S("89")));
  EXPECT_FALSE(p.contains("INITIALKEY"));
  EXPECT_FALSE(p.contains("LENGTH"));
  const TagLib::ID3v2::FrameList apics = f.ID3v2Tag()->frameList("APIC");
  ASSERT_EQ(apics.size(), 1u);
  auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(apics.front());
  ASSERT_NE(apic, nullptr);
  EXPECT_EQ(Q(apic->picture()), cover);
  EXPECT_EQ(apic->type(), TagLib::ID3v2::AttachedPictureFrame::BackCover);
  EXPECT_EQ(apic->description(), S("back"));
}

// The source's encoder tag names the tool that made the source, not ours.
TEST(TagCopy, TheSourcesEncoderTagIsNotCopied) {
  fixtures::TTempDir dir;
  const QString wav = dir.file("tone.wav");
  fixtures::WriteWav(wav, fixtures::Tone(440, 0.5));
  const QString src = dir.file("src.mp3");
  fixtures::Encode(wav, src, {"-c:a", "libmp3lame", "-metadata", "title=Night"});
  {
    TagLib::MPEG::File f(QFile::encodeName(src).constData());
    ASSERT_TRUE(f.properties().contains("ENCODING"));  // written by the command-line encoder
  }
  // The outputs are made without an encoder mark of their own (bit-exact).
  for (const char* name : {"out.flac", "out.mp3"}) {
    const QString codec = QString(name).endsWith("flac") ? "flac" : "libmp3lame";
    // The same tagged MP3 source is copied into both a FLAC and an MP3 output.
    const QString out = MakeAudio(dir, name, {"-c:a", codec, "-fflags", "+bitexact", "-flags:a", "+bitexact"});
    ASSERT_TRUE(CopyTags(src, out, Adjust(1.0, 0.0))) << name;
    TagLib::FileRef f(QFile::encodeName(out).constData());
    const TagLib::PropertyMap p = f.file()->properties();
    EXPECT_EQ(p["TITLE"], TagLib::StringList(S("Night"))) << name;
    // Both names a property map may use for the encoder are checked.
    EXPECT_FALSE(p.contains("ENCODING") || p.contains("ENCODER")) << name;
  }
}

TEST(TagCopy, M4aToWavWithPicture) {
  fixtures::TTempDir dir;
  const QString src = MakeAudio(dir, "src.m4a", {"-c:a", "aac"});
  const QByteArray cover = Png(Qt::green);
  {
    TagLib::MP4::File f(QFile::encodeName(src).constData());
    // Passing null for bpm and key leaves this source without BPM and key tags, so those values do
    // not come into play here.
    f.setProperties(CommonProps(nullptr, nullptr));
    TagLib::MP4::CoverArtList covers;
    covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::PNG, B(cover)));
    f.tag()->setItem("covr", covers);
    ASSERT_TRUE(f.save());
  }
  const QString out = MakeAudio(dir, "out.wav");
  // The default adjustment changes neither speed nor pitch, so only the plain copy of text and
  // picture is exercised.
  ASSERT_TRUE(CopyTags(src, out, TagAdjustment{}));
  ExpectCommon(out);
  TagLib::RIFF::WAV::File f(QFile::encodeName(out).constData());
  ASSERT_TRUE(f.hasInfoTag());
  EXPECT_EQ(f.InfoTag()->title(), S("Title ü"));
  EXPECT_EQ(f.InfoTag()->artist(), S("Artist"));
  EXPECT_EQ(f.InfoTag()->year(), 1999u);
  // The picture is expected in the WAV file's ID3v2 chunk, beside the INFO chunk that holds the
  // text.
  ASSERT_TRUE(f.hasID3v2Tag());
  const TagLib::ID3v2::FrameList apics = f.ID3v2Tag()->frameList("APIC");
  ASSERT_EQ(apics.size(), 1u);
  auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(apics.front());
  EXPECT_EQ(Q(apic->picture()), cover);
  EXPECT_EQ(apic->mimeType(), S("image/png"));
  // The audio is still intact after the rewrite.
  EXPECT_EQ(fixtures::FfmpegDecode(out).size(), size_t(2 * 13230));
}

TEST(TagCopy, UntaggedSourceAndUnreadableFiles) {
  fixtures::TTempDir dir;
  const QString src = MakeAudio(dir, "plain.wav");
  const QString out = MakeAudio(dir, "out.flac", {"-c:a", "flac"});
  // A source without any tags is not an error, and the output's audio length stays the same.
  EXPECT_TRUE(CopyTags(src, out, Adjust(1.2, 1.0)));
  EXPECT_EQ(fixtures::FfmpegDecode(out).size(), size_t(2 * 13230));
  // A missing source fails, and so does a missing destination; in both cases the result is false
  // rather than an exception.
  EXPECT_FALSE(CopyTags(dir.file("missing.mp3"), out, TagAdjustment{}));
  EXPECT_FALSE(CopyTags(src, dir.file("missing.mp3"), TagAdjustment{}));
}

// Worked cases: F#m shifted by 2 gives G#m, and Eb shifted by -1 gives D. A shift of 0.5 or an
// empty measured key gives no tag. With the tagged source, its Am shifted by 2 gives Bm, and the
// measured "C" is ignored.
TEST(TagCopy, MeasuredKeyFillsInOnlyForASourceWithoutAKeyTag) {
  fixtures::TTempDir dir;
  const QString plain = MakeAudio(dir, "plain.wav");
  const QString tagged = MakeAudio(dir, "tagged.mp3", {"-c:a", "libmp3lame"});
  {
    TagLib::MPEG::File f(QFile::encodeName(tagged).constData());
    f.ID3v2Tag(true)->setProperties(CommonProps(nullptr, "Am"));
    ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2));
  }
  const struct {
    const QString* source;
    double shift;
    const char* measured;
    const char* expected;  // nullptr: no key tag
  } cases[] = {
      {&plain, 0.0, "F#m", "F#m"},   // measured, unshifted
      {&plain, 2.0, "F#m", "G#m"},   // the key heard after the shift
      {&plain, -1.0, "Eb", "D"},
      {&plain, 0.5, "F#m", nullptr},  // between two keys: none
      {&plain, 2.0, "", nullptr},     // nothing measured
      {&tagged, 2.0, "C", "Bm"},      // the source's own tag wins
  };
  for (const auto& c : cases) {
    const QString out = MakeAudio(dir, "out.flac", {"-c:a", "flac"});
    TagAdjustment adjust = Adjust(1.0, c.shift);
    // The measured key is only a fallback for a source without an INITIALKEY tag.
    adjust.MeasuredKey = c.measured;
    ASSERT_TRUE(CopyTags(*c.source, out, adjust));
    TagLib::FLAC::File f(QFile::encodeName(out).constData());
    const TagLib::PropertyMap p = f.properties();
    if (c.expected)
      EXPECT_EQ(p["INITIALKEY"], TagLib::StringList(S(c.expected))) << c.measured << " " << c.shift;
    else
      EXPECT_FALSE(p.contains("INITIALKEY")) << c.measured << " " << c.shift;
  }
}

// The song's BPM from the window: written (scaled by the speed) when the
// source has no BPM tag, and over the source's tag only when the user chose
// the octave.
TEST(TagCopy, SongBpmFillsInAndAChosenOctaveReplacesTheSourcesTag) {
  fixtures::TTempDir dir;
  const QString plain = MakeAudio(dir, "plain.wav");
  const QString tagged = MakeAudio(dir, "tagged.mp3", {"-c:a", "libmp3lame"});
  {
    TagLib::MPEG::File f(QFile::encodeName(tagged).constData());
    f.ID3v2Tag(true)->setProperties(CommonProps("60", nullptr));
    ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2));
  }
  // Worked cases: plain 120 at speed 1.1 gives 132. A song BPM of 0 counts as nothing measured.
  // The tagged source's 60 at 1.1 gives 66 unless the octave was chosen, in which case 120 at 1.1
  // gives 132. If the octave was chosen but the song BPM is 0, the source's 60 stays.
  const struct {
    const QString* source;
    double songBpm;
    bool chosen;
    double speed;
    const char* expected;  // nullptr: no BPM tag
  } cases[] = {
      {&plain, 120, false, 1.1, "132"},
      {&plain, 0, false, 1.1, nullptr},  // nothing measured
      {&plain, 240, true, 1.0, "240"},
      {&tagged, 120, false, 1.1, "66"},  // the source's own tag, scaled
      {&tagged, 120, true, 1.1, "132"},  // the octave the user chose wins
      {&tagged, 0, true, 1.0, "60"},
  };
  for (const auto& c : cases) {
    const QString out = MakeAudio(dir, "out.flac", {"-c:a", "flac"});
    TagAdjustment adjust = Adjust(c.speed, 0.0);
    // SongBpm replaces an existing BPM tag only when SongBpmChosen is set, and a value of 0 never
    // replaces it.
    adjust.SongBpm = c.songBpm;
    adjust.SongBpmChosen = c.chosen;
    ASSERT_TRUE(CopyTags(*c.source, out, adjust));
    TagLib::FLAC::File f(QFile::encodeName(out).constData());
    const TagLib::PropertyMap p = f.properties();
    const std::string what = std::to_string(c.songBpm) + (c.chosen ? " chosen" : "");
    if (c.expected)
      EXPECT_EQ(p["BPM"], TagLib::StringList(S(c.expected))) << what;
    else
      EXPECT_FALSE(p.contains("BPM")) << what;
  }
}

// A shift wraps around the octave (F# + 6 gives C, G + 12 gives G). Flat spellings and suffixes
// stay as written (Bb minor + 3 gives Db minor, Ebmaj - 2 gives Dbmaj). Number-and-letter keys
// follow the listed cases: 8A + 1 gives 3A, 12B - 1 gives 5B, and 1d + 2 gives 3d. A fractional
// shift, an unknown name or the number 13 gives no key.
TEST(TagCopy, KeyAndBpmArithmetic) {
  const struct {
    const char* key;
    double shift;
    const char* expected;  // nullptr: dropped
  } keys[] = {
      {"Am", 2, "Bm"},          {"C", -1, "B"},          {"Bb minor", 3, "Db minor"},
      {"F#", 6, "C"},           {"Ebmaj", -2, "Dbmaj"},  {"8A", 1, "3A"},
      {"12B", -1, "5B"},        {"1d", 2, "3d"},         {"Am", 0.5, nullptr},
      {"unknown", 1, nullptr},  {"13A", 1, nullptr},     {"G", 12, "G"},
  };
  for (const auto& k : keys) {
    const auto r = TransposeKey(QString::fromUtf8(k.key), k.shift);
    if (k.expected)
      EXPECT_EQ(r.value_or("<none>"), QString(k.expected)) << k.key << " " << k.shift;
    else
      EXPECT_FALSE(r.has_value()) << k.key;
  }
  // 120 × 1.1 comes back as "132" and 128 × 0.95 as "121.6". 100 / 0.8 comes back as "125" with no
  // decimals. A non-numeric or zero BPM yields no value.
  EXPECT_EQ(ScaleBpm("120", 1.1, true).value_or(""), "132");
  EXPECT_EQ(ScaleBpm("128", 0.95, false).value_or(""), "121.6");
  EXPECT_EQ(ScaleBpm("100", 1.0 / 0.8, false).value_or(""), "125");
  EXPECT_FALSE(ScaleBpm("fast", 1.1, true).has_value());
  EXPECT_FALSE(ScaleBpm("0", 1.1, true).has_value());
}
