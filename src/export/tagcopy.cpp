/*
 * Reads a source song's property map and embedded pictures through TagLib into a shared SourceTags
 * snapshot, then writes them into an MP3, WAV or FLAC output after Adjust has corrected the BPM,
 * key, length and encoder fields for the processing. ReadSourceTags must run first. WriteTags
 * copies the snapshot's map, so one snapshot can serve several outputs. Before saving, WriteTags
 * checks free disk space against an estimate of the tag size and probes the tail of the audio.
 * After the save it probes again, to catch writes the library does not report.
 */
#include "export/tagcopy.h"

#include "base/filename.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <cerrno>
#include <cstring>
#include <algorithm>
#include <unistd.h>

#include <taglib/asffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/tfilestream.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/aifffile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

namespace corvella {

namespace {

// One embedded picture, independent of the container it came from.
struct EmbeddedPicture {
  TagLib::ByteVector data;
  TagLib::String mime;
  int type = 3;  // front cover
  TagLib::String description;
};

// Both conversions go through UTF-8 (to8Bit(true)), so non-Latin text survives the round trip
// between Qt and TagLib strings.
TagLib::String ToTag(const QString& s) { return TagLib::String(s.toStdString(), TagLib::String::UTF8); }
QString FromTag(const TagLib::String& s) { return QString::fromStdString(s.to8Bit(true)); }

// Appends each APIC frame that has non-empty image data; a frame of another class under that ID
// fails the cast and is skipped, and a null tag adds nothing.
void FromId3(TagLib::ID3v2::Tag* tag, std::vector<EmbeddedPicture>& out) {
  if (!tag) return;
  for (TagLib::ID3v2::Frame* f : tag->frameList("APIC")) {
    auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(f);
    if (apic && !apic->picture().isEmpty())
      out.push_back({apic->picture(), apic->mimeType(), int(apic->type()), apic->description()});
  }
}

void FromFlacList(const TagLib::List<TagLib::FLAC::Picture*>& list, std::vector<EmbeddedPicture>& out) {
  for (TagLib::FLAC::Picture* p : list)
    if (p && !p->data().isEmpty())
      out.push_back({p->data(), p->mimeType(), int(p->type()), p->description()});
}

// MP4 cover art carries only a format code; anything not PNG, BMP or GIF, including an unknown
// format, is labelled JPEG.
TagLib::String CoverMime(TagLib::MP4::CoverArt::Format f) {
  switch (f) {
    case TagLib::MP4::CoverArt::PNG: return "image/png";
    case TagLib::MP4::CoverArt::BMP: return "image/bmp";
    case TagLib::MP4::CoverArt::GIF: return "image/gif";
    default: return "image/jpeg";
  }
}

// Picks the container by dynamic_cast in a fixed order and collects its pictures; an unlisted
// type, or a null file, gives an empty list.
std::vector<EmbeddedPicture> Pictures(TagLib::File* file) {
  std::vector<EmbeddedPicture> out;
  if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
    if (mpeg->hasID3v2Tag()) FromId3(mpeg->ID3v2Tag(), out);
  } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
    if (wav->hasID3v2Tag()) FromId3(wav->ID3v2Tag(), out);
  } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
    if (aiff->hasID3v2Tag()) FromId3(aiff->tag(), out);
  } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
    // FLAC falls back in order: picture metadata blocks, then pictures in the Vorbis comment, then
    // an ID3v2 tag; the first source that yields any pictures wins.
    FromFlacList(flac->pictureList(), out);
    if (out.empty() && flac->hasXiphComment()) FromFlacList(flac->xiphComment()->pictureList(), out);
    if (out.empty() && flac->hasID3v2Tag()) FromId3(flac->ID3v2Tag(), out);
  } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
    // MP4 covers have no picture type or description, so each is stored as a front cover (3) with
    // an empty description.
    if (mp4->tag() && mp4->tag()->contains("covr"))
      for (const TagLib::MP4::CoverArt& c : mp4->tag()->item("covr").toCoverArtList())
        if (!c.data().isEmpty()) out.push_back({c.data(), CoverMime(c.format()), 3, ""});
  } else if (auto* vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file)) {
    if (vorbis->tag()) FromFlacList(vorbis->tag()->pictureList(), out);
  } else if (auto* opus = dynamic_cast<TagLib::Ogg::Opus::File*>(file)) {
    if (opus->tag()) FromFlacList(opus->tag()->pictureList(), out);
  } else if (auto* oggFlac = dynamic_cast<TagLib::Ogg::FLAC::File*>(file)) {
    if (oggFlac->tag()) FromFlacList(oggFlac->tag()->pictureList(), out);
  } else if (auto* asf = dynamic_cast<TagLib::ASF::File*>(file)) {
    if (asf->tag())
      for (const TagLib::ASF::Attribute& a : asf->tag()->attribute("WM/Picture")) {
        const TagLib::ASF::Picture p = a.toPicture();
        if (p.isValid() && !p.picture().isEmpty())
          out.push_back({p.picture(), p.mimeType(), int(p.type()), p.description()});
      }
  }
  return out;
}

// Existing APIC frames are removed first so the tag ends up with exactly the given pictures;
// addFrame hands each new frame to the tag, which owns it from then on.
void ToId3(TagLib::ID3v2::Tag* tag, const std::vector<EmbeddedPicture>& pictures) {
  tag->removeFrames("APIC");
  for (const EmbeddedPicture& p : pictures) {
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setTextEncoding(TagLib::String::UTF8);
    frame->setMimeType(p.mime);
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::Type(p.type));
    frame->setDescription(p.description);
    frame->setPicture(p.data);
    tag->addFrame(frame);
  }
}

// The common fields for a tag format that has only those (RIFF INFO).
void CommonFields(TagLib::Tag* to, const TagLib::Tag* from) {
  // Either tag being null leaves everything unchanged.
  if (!to || !from) return;
  to->setTitle(from->title());
  to->setArtist(from->artist());
  to->setAlbum(from->album());
  to->setComment(from->comment());
  to->setGenre(from->genre());
  to->setYear(from->year());
  to->setTrack(from->track());
}

// Edits the copied property map in place before it is written; wholeBpm selects integer BPM (MP3
// and WAV) or up to two decimals (FLAC).
void Adjust(TagLib::PropertyMap& props, const TagAdjustment& adjust, bool wholeBpm) {
  // LENGTH is dropped because a speed change makes the source's value false.
  props.erase("LENGTH");
  // The tool that encoded the source did not encode this file.
  props.erase("ENCODING");
  props.erase("ENCODER");
  // A measured tempo replaces the tag when the user chose its octave, or fills in when the source
  // has none; an unreadable result leaves no BPM at all. Example: SongBpm 120 at Speed 1.1 for MP3
  // gives BPM "132".
  if (adjust.SongBpm > 0 && (adjust.SongBpmChosen || !props.contains("BPM"))) {
    props.erase("BPM");
    if (const auto scaled =
            ScaleBpm(QString::number(adjust.SongBpm, 'g', 10), adjust.Speed, wholeBpm))
      props.insert("BPM", TagLib::StringList(ToTag(*scaled)));
  } else if (props.contains("BPM")) {
    // Only the first BPM value is used. At speed 1 the text is kept exactly as written; otherwise
    // it is rescaled, and a value ScaleBpm cannot read drops the tag.
    const auto scaled =
        std::fabs(adjust.Speed - 1.0) < 1e-9
            ? std::optional<QString>(FromTag(props["BPM"].front()))
            : ScaleBpm(FromTag(props["BPM"].front()), adjust.Speed, wholeBpm);
    props.erase("BPM");
    if (scaled) props.insert("BPM", TagLib::StringList(ToTag(*scaled)));
  }
  // The measured key is used only when the source has neither key property; returning here skips
  // the transposition loop, which would have nothing to move.
  if (!props.contains("INITIALKEY") && !props.contains("KEY") && !adjust.MeasuredKey.isEmpty()) {
    // The key heard in the output: the measured one moved by the shift.
    if (const auto t = TransposeKey(adjust.MeasuredKey, adjust.PitchSemitones))
      props.insert("INITIALKEY", TagLib::StringList(ToTag(*t)));
    return;
  }
  // With no pitch shift the key tags stay untouched.
  if (std::fabs(adjust.PitchSemitones) < 1e-9) return;
  // Each value is transposed separately. Values that TransposeKey rejects (unreadable text or a
  // fractional shift) are dropped, and a key with no values left is removed.
  for (const char* key : {"INITIALKEY", "KEY"}) {
    if (!props.contains(key)) continue;
    TagLib::StringList moved;
    for (const TagLib::String& v : props[key])
      if (const auto t = TransposeKey(FromTag(v), adjust.PitchSemitones)) moved.append(ToTag(*t));
    props.erase(key);
    if (!moved.isEmpty()) props.insert(key, moved);
  }
}

}  // namespace

// Accepts surrounding spaces and a comma as the decimal mark. Example: "90" at speed 1.25 gives
// 112.5, written "113" with wholeNumbers (llround rounds halves away from zero) or "112.5"
// without.
std::optional<QString> ScaleBpm(const QString& bpm, double speed, bool wholeNumbers) {
  bool ok = false;
  const double v = bpm.trimmed().replace(',', '.').toDouble(&ok);
  // The negated comparisons also reject NaN, zero and negative values of either input.
  if (!ok || !(v > 0.0) || !(speed > 0.0)) return std::nullopt;
  const double scaled = v * speed;
  if (wholeNumbers) return QString::number(std::llround(scaled));
  // Two fixed decimals, then trailing zeros and a bare dot are cut: 132.00 becomes "132", while
  // 141.35 stays.
  QString s = QString::number(std::round(scaled * 100.0) / 100.0, 'f', 2);
  while (s.endsWith('0')) s.chop(1);
  if (s.endsWith('.')) s.chop(1);
  return s;
}

std::optional<QString> TransposeKey(const QString& key, double semitones) {
  // Shifts more than 0.001 from a whole number are refused rather than rounded.
  const double whole = std::round(semitones);
  if (std::fabs(semitones - whole) > 1e-3) return std::nullopt;
  const int shift = int(whole);
  const QString k = key.trimmed();

  // Wheel codes: each step round the wheel is a fifth (7 semitones).
  static const QRegularExpression wheel("^(\\d{1,2})([ABabdDmM])$");
  if (const auto m = wheel.match(k); m.hasMatch()) {
    const int n = m.captured(1).toInt();
    if (n < 1 || n > 12) return std::nullopt;
    // Moves by one wheel step of 7 semitones per semitone of shift, wrapped into 1..12; the double
    // modulo keeps negative shifts positive. Example: "8A" up 2 gives (7 + 14) % 12 = 9, plus 1,
    // so "10A"; the letter is kept as written.
    const int moved = ((n - 1 + 7 * shift) % 12 + 12) % 12 + 1;
    return QString::number(moved) + m.captured(2);
  }

  // A letter, an optional sharp or flat (ASCII or the Unicode signs), then an optional minor or
  // major suffix that is copied unchanged.
  static const QRegularExpression note(
      "^([A-Ga-g])([#b\u266F\u266D]?)(\\s*(?:m|min|minor|maj|major|M)?)$");
  const auto m = note.match(k);
  if (!m.hasMatch()) return std::nullopt;
  // Pitch classes with C as 0, indexed by the letter's distance from A.
  static const int base[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  int pitch = base[m.captured(1).toUpper().at(0).unicode() - 'A'];
  const QString acc = m.captured(2);
  // A flat input is spelled with flats in the result, any other input with sharps. Example: "Bb"
  // up 2 gives 11 - 1 + 2 = 12, wrapped to 0, so "C"; "F#m" down 1 gives 5 + 1 - 1, so "Fm".
  const bool flats = acc == "b" || acc == QString(QChar(0x266D));
  if (!acc.isEmpty()) pitch += flats ? -1 : 1;
  pitch = ((pitch + shift) % 12 + 12) % 12;
  static const char* sharpNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  static const char* flatNames[12] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
  return QString::fromLatin1(flats ? flatNames[pitch] : sharpNames[pitch]) + m.captured(3);
}

// The snapshot of the source. Copies of SourceTags share it as const.
struct SourceTags::TagData {
  TagLib::PropertyMap props;
  std::vector<EmbeddedPicture> pictures;
};

SourceTags::SourceTags() = default;
SourceTags::~SourceTags() = default;
SourceTags::SourceTags(const SourceTags&) = default;
SourceTags& SourceTags::operator=(const SourceTags&) = default;
// Data stays null when reading failed, so this is the success flag that WriteTags and CopyTags
// check.
bool SourceTags::Read() const { return Data != nullptr; }

// With fd, the tags come from a duplicate of that descriptor, so the caller's fd is not consumed
// and the file's current name does not matter. The FileRef reads tags only, not audio properties.
SourceTags ReadSourceTags(const QString& source, int fd) {
  SourceTags tags;
  std::unique_ptr<TagLib::FileStream> stream;
  // Declared after stream so that it is destroyed first, while the stream it reads from still
  // exists.
  std::unique_ptr<TagLib::FileRef> ref;
  if (fd >= 0) {
    // The duplicate is close-on-exec; if duplicating fails, the result is an unread SourceTags.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return tags;
    // A fresh descriptor of the same open file reads from its own start.
    ::lseek(own, 0, SEEK_SET);
    stream = std::make_unique<TagLib::FileStream>(own, true);
    if (!stream->isOpen()) return tags;
    ref = std::make_unique<TagLib::FileRef>(stream.get(), false);
  } else {
    const QByteArray name = FileNameBytes(source);
    ref = std::make_unique<TagLib::FileRef>(name.constData(), false);
  }
  // A null ref or an invalid file gives an unread result, which WriteTags treats as nothing to
  // copy.
  if (ref->isNull() || !ref->file()->isValid()) return tags;
  auto data = std::make_shared<SourceTags::TagData>();
  data->props = ref->file()->properties();
  data->pictures = Pictures(ref->file());
  tags.Data = std::move(data);
  return tags;
}

namespace {

// The tag library does not report failed writes (a full disk): the audio part
// of the file is compared before and after the tags were saved. MP3 and FLAC
// carry their tags in front of the audio, so the audio's length and its last
// bytes must not change; the tags in front are skipped first, so that a file
// shorter than the bytes compared (a song of a fraction of a second) is
// compared on its audio alone.
struct AudioProbe {
  int64_t audio = -1;  // bytes from the end of the tags to the end of the file
  QByteArray tail;

  // Where the audio starts: after an ID3v2 tag (MP3) or after the metadata
  // blocks (FLAC); -1 when the file's start cannot be read as such.
  static int64_t AudioStart(QFile& f, OutputType fileType) {
    int64_t at = 0;
    const QByteArray id3 = f.read(10);
    if (id3.size() == 10 && id3.startsWith("ID3")) {
      int64_t size = 0;
      // The ID3v2 size is four synchsafe bytes of 7 bits each, plus 10 when the footer flag (0x10)
      // is set. Example: size bytes 00 00 02 01 give 257, so the audio starts at 267.
      for (int i = 6; i < 10; ++i) size = (size << 7) | (uint8_t(id3[i]) & 0x7F);
      at = 10 + size + ((uint8_t(id3[5]) & 0x10) ? 10 : 0);
    }
    // Non-FLAC files start their audio right after any ID3v2 tag.
    if (fileType != OutputType::Flac) return at;
    // A FLAC stream must begin with "fLaC", possibly after an ID3v2 tag.
    if (!f.seek(at) || f.read(4) != "fLaC") return -1;
    at += 4;
    for (;;) {
      if (!f.seek(at)) return -1;
      const QByteArray h = f.read(4);
      if (h.size() != 4) return -1;
      // Each block header is one byte of flags and type plus a 24-bit big-endian length. A set
      // high bit marks the last block, after which the audio starts. A short read or failed seek
      // ends the loop with -1.
      at += 4 + ((int64_t(uint8_t(h[1])) << 16) | (int64_t(uint8_t(h[2])) << 8) | uint8_t(h[3]));
      if (uint8_t(h[0]) & 0x80) return at;
    }
  }

  // The last `length` bytes of the audio (all of it when length is -1 or more
  // than there is).
  static AudioProbe Take(const QString& path, OutputType fileType, int64_t length = -1) {
    AudioProbe p;
    const int fd = ::open(FileNameBytes(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return p;
    QFile f;
    // AutoCloseHandle makes QFile close fd once the open succeeds, so only a failed open needs the
    // explicit close.
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
      ::close(fd);
      return p;
    }
    const int64_t start = AudioStart(f, fileType);
    // A start past the end of the file leaves audio at -1, which turns off the comparison in
    // WriteTags.
    if (start < 0 || start > f.size()) return p;
    p.audio = f.size() - start;
    // By default at most the last 4096 bytes are read; shorter audio is read whole.
    const int64_t n = length < 0 ? std::min<int64_t>(4096, p.audio) : std::min(length, p.audio);
    f.seek(f.size() - n);
    p.tail = f.read(n);
    return p;
  }
  // Both the audio length and the tail bytes must match.
  bool Kept(const AudioProbe& after) const {
    return after.audio == audio && after.tail == tail;
  }
};

// Estimates the written tag size: each picture plus 256 bytes, and each property value at 4 bytes
// per character of key and value plus 32. Example: one 300000-byte picture alone gives 300256, so
// WriteTags asks for 1649088 bytes free.
int64_t TagBytes(const SourceTags::TagData& d) {
  int64_t n = 0;
  for (const EmbeddedPicture& p : d.pictures) n += int64_t(p.data.size()) + 256;
  for (const auto& [key, values] : d.props)
    for (const TagLib::String& v : values) n += int64_t(key.size() + v.size()) * 4 + 32;
  return n;
}

}  // namespace

QString WriteTags(const SourceTags& tags, const QString& path, OutputType fileType,
                  const TagAdjustment& adjust, const QString& shownName) {
  if (!tags.Read()) return {};
  // A copy, since Adjust edits it and the snapshot is shared.
  TagLib::PropertyMap props = tags.Data->props;
  const std::vector<EmbeddedPicture>& pictures = tags.Data->pictures;
  const QByteArray outName = FileNameBytes(path);
  const QString failed = QString("Cannot write the tags into \"%1\"").arg(shownName);
  // Rewriting a file that gets tags in front needs room for the tags and
  // the library's copy buffers; refuse early rather than half-write.
  struct statvfs fs {};
  const int64_t need = 2 * TagBytes(*tags.Data) + (1 << 20);
  // When statvfs itself fails, the check is skipped and writing goes ahead.
  if (::statvfs(outName.constData(), &fs) == 0 && int64_t(fs.f_bavail) * int64_t(fs.f_frsize) < need)
    return failed + QString(": the disk has %1 bytes free, %2 are needed")
                        .arg(int64_t(fs.f_bavail) * int64_t(fs.f_frsize))
                        .arg(need);
  // Taken before any save, so the later probe compares against the audio as the writer left it.
  const AudioProbe before = AudioProbe::Take(path, fileType);
  bool ok = false;
  if (fileType == OutputType::Mp3) {
    TagLib::MPEG::File out(outName.constData(), false);
    if (!out.isValid()) return failed + ": the file cannot be read back";
    Adjust(props, adjust, true);
    TagLib::ID3v2::Tag* tag = out.ID3v2Tag(true);
    tag->setProperties(props);
    ToId3(tag, pictures);
    // ID3v2Tag(true) created the tag if absent. Saving only ID3v2 with StripOthers removes the
    // other tag types, and the tag is written as version 2.4.
    ok = out.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4);
  } else if (fileType == OutputType::Wav) {
    TagLib::RIFF::WAV::File out(outName.constData(), false);
    if (!out.isValid()) return failed + ": the file cannot be read back";
    Adjust(props, adjust, true);
    TagLib::ID3v2::Tag* tag = out.ID3v2Tag();
    tag->setProperties(props);
    ToId3(tag, pictures);
    // The seven common fields are copied from the ID3v2 tag into the INFO chunk, and AllTags saves
    // both.
    CommonFields(out.InfoTag(), tag);
    ok = out.save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripOthers, TagLib::ID3v2::v4);
  } else if (fileType == OutputType::Flac) {
    TagLib::FLAC::File out(outName.constData(), false);
    if (!out.isValid()) return failed + ": the file cannot be read back";
    Adjust(props, adjust, false);
    // The Vorbis comment is created if absent. Existing pictures are removed so the output ends up
    // with exactly the source's, each handed to the file by addPicture.
    out.xiphComment(true)->setProperties(props);
    out.removePictures();
    for (const EmbeddedPicture& p : pictures) {
      auto* pic = new TagLib::FLAC::Picture;
      pic->setType(TagLib::FLAC::Picture::Type(p.type));
      pic->setMimeType(p.mime);
      pic->setDescription(p.description);
      pic->setData(p.data);
      out.addPicture(pic);
    }
    ok = out.save();
  } else {
    // Other output types get no tags and no error.
    return {};
  }
  if (!ok) return failed;
  // (WAV is not compared: the tag library may move its data chunk.)
  if (fileType != OutputType::Wav && before.audio >= 0 &&
      !before.Kept(AudioProbe::Take(path, fileType, int64_t(before.tail.size()))))
    return failed + ": its audio data differs after the tags were written";
  return {};
}

bool CopyTags(const QString& source, const QString& output, const TagAdjustment& adjust) {
  // Reads by name (no descriptor) and takes the output type from the output's name; an empty
  // WriteTags result, including when there is nothing to write, counts as success.
  const SourceTags tags = ReadSourceTags(source);
  if (!tags.Read()) return false;
  const std::optional<OutputType> type = OutputTypeOfName(output);
  if (!type) return false;
  return WriteTags(tags, output, *type, adjust, output).isEmpty();
}

}  // namespace corvella
