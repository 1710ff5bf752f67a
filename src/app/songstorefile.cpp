#include "app/songstorefile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

namespace corvella {

namespace {

constexpr int kFormat = 1;

QJsonObject ToJson(const SongEntry& e) {
  const SongState& s = e.state;
  QJsonObject o;
  o["key"] = e.key;
  o["tempo"] = s.tempo;
  o["pitch"] = s.pitch;
  o["timbre"] = s.timbre;
  o["selected"] = s.selected;
  o["selStart"] = double(s.selStart);
  o["selEnd"] = double(s.selEnd);
  o["loop"] = s.loop;
  o["viewStart"] = double(s.viewStart);
  o["viewEnd"] = double(s.viewEnd);
  o["bpm"] = s.bpm;
  // Only songs with markers carry the list, so other entries stay as they were.
  if (!s.markers.empty()) {
    QJsonArray marks;
    for (const SongMarker& m : s.markers) {
      QJsonObject one;
      one["frame"] = double(m.frame);
      one["name"] = m.name;
      marks.append(one);
    }
    o["markers"] = marks;
  }
  // Likewise only songs heard with a part focus or EQ carry it.
  if (s.focus.Active()) {
    QJsonObject f;
    f["mode"] = FocusModeKey(s.focus.mode);
    f["low"] = s.focus.lowTenths;
    f["mid"] = s.focus.midTenths;
    f["high"] = s.focus.highTenths;
    o["focus"] = f;
  }
  return o;
}

// An entry from its JSON form; nothing when the key is missing. Missing or
// mistyped values keep their neutral defaults.
std::optional<SongEntry> FromJson(const QJsonValue& v) {
  if (!v.isObject()) return std::nullopt;
  const QJsonObject o = v.toObject();
  SongEntry e;
  e.key = o["key"].toString();
  if (e.key.isEmpty()) return std::nullopt;
  SongState& s = e.state;
  const auto number = [&](const char* name, double fallback) {
    const QJsonValue x = o[name];
    return x.isDouble() && std::isfinite(x.toDouble()) ? x.toDouble() : fallback;
  };
  s.tempo = number("tempo", 0);
  s.pitch = number("pitch", 0);
  s.timbre = number("timbre", 0);
  s.selected = o["selected"].toBool(false);
  s.selStart = int64_t(number("selStart", 0));
  s.selEnd = int64_t(number("selEnd", 0));
  s.loop = o["loop"].toBool(false);
  s.viewStart = int64_t(number("viewStart", 0));
  s.viewEnd = int64_t(number("viewEnd", -1));
  s.bpm = number("bpm", 0);
  // Markers: whatever reads as one, at most the bound, names cut.
  for (const QJsonValue& m : o["markers"].toArray()) {
    if (int(s.markers.size()) >= SongState::kMaxMarkers) break;
    const QJsonObject one = m.toObject();
    const QJsonValue frame = one["frame"];
    if (!frame.isDouble() || !std::isfinite(frame.toDouble()) || frame.toDouble() < 0 ||
        frame.toDouble() > 9.0e15)
      continue;
    s.markers.push_back({int64_t(frame.toDouble()), one["name"].toString().left(SongState::kMarkerNameChars)});
  }
  // The part focus: an unknown mode reads as off, gains are clamped.
  const QJsonObject f = o["focus"].toObject();
  const auto tenths = [&](const char* name) {
    const QJsonValue x = f[name];
    return x.isDouble() && std::isfinite(x.toDouble())
               ? int16_t(std::clamp(x.toDouble(), -double(FocusSettings::kEqLimit), double(FocusSettings::kEqLimit)))
               : int16_t(0);
  };
  s.focus.mode = FocusModeFromKey(f["mode"].toString().toUtf8().constData());
  s.focus.lowTenths = tenths("low");
  s.focus.midTenths = tenths("mid");
  s.focus.highTenths = tenths("high");
  return e;
}

// Writes all of bytes to fd; false on any error (a full disk included).
bool WriteAll(int fd, const QByteArray& bytes) {
  const char* at = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, at, size_t(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    left -= n;
  }
  return true;
}

// Temporary files of writers killed before their rename: removed once they
// are a minute old (a running writer's file is younger than that).
void RemoveStaleTemporaries(const QFileInfo& store) {
  const QDir dir = store.absoluteDir();
  const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(-60);
  for (const QFileInfo& f :
       dir.entryInfoList({"." + store.fileName() + ".*"}, QDir::Files | QDir::Hidden))
    if (f.lastModified().toUTC() < old) QFile::remove(f.absoluteFilePath());
}

QString ErrnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Entries of a store whose JSON does not parse: every {...} span after
// "songs" that parses on its own. The store's entries hold no braces, so
// a lost or extra character costs the entry it is in and no other.
std::vector<SongEntry> Salvage(const QByteArray& bytes) {
  std::vector<SongEntry> out;
  const qsizetype songs = bytes.indexOf("\"songs\"");
  if (songs < 0) return out;
  qsizetype open = -1;
  for (qsizetype i = songs; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '{') {
      open = i;
    } else if (c == '}' && open >= 0) {
      const QJsonDocument one = QJsonDocument::fromJson(bytes.mid(open, i - open + 1));
      if (one.isObject())
        if (std::optional<SongEntry> e = FromJson(one.object())) out.push_back(std::move(*e));
      open = -1;
    }
  }
  return out;
}

// A sibling "NAME.damaged-*" holding exactly bytes, if any.
bool AlreadyKept(const QFileInfo& store, const QByteArray& bytes) {
  for (const QFileInfo& f : store.absoluteDir().entryInfoList({store.fileName() + ".damaged-*"},
                                                              QDir::Files | QDir::Hidden)) {
    if (f.size() != bytes.size()) continue;
    QFile kept(f.absoluteFilePath());
    if (kept.open(QIODevice::ReadOnly) && kept.readAll() == bytes) return true;
  }
  return false;
}

// Renames a damaged store aside as NAME.damaged-DATE (a number added when
// that name is taken). Returns the new name, or "" with *why set.
QString SetAside(const QString& path, QString* why) {
  const QString base =
      path + ".damaged-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
  QString aside = base;
  for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
    aside = base + QString("-%1").arg(n);
  if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0) {
    *why = ErrnoText(errno);
    return {};
  }
  return aside;
}

}  // namespace

// The store's bytes for entries, oldest first.
QByteArray SerializeSongStore(const std::vector<SongEntry>& entries) {
  QJsonArray songs;
  for (const SongEntry& e : entries) songs.append(ToJson(e));
  QJsonObject root;
  root["format"] = kFormat;
  root["songs"] = songs;
  return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

StoreFileId IdentifyStoreFile(const QString& path) {
  struct stat st {};
  StoreFileId id;
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return id;
  id.exists = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

// The whole store is written under a temporary name in its folder, flushed
// to disk and renamed over the old one, so that a kill or a full disk at any
// moment leaves either the old store or the new one. On failure *why says
// what went wrong.
bool WriteSongStore(const QString& path, const QByteArray& bytes, QString* why) {
  const QFileInfo info(path);
  if (!QDir().mkpath(info.absolutePath())) {
    // The nearest part of the path that exists says why.
    QString at = info.absolutePath();
    while (!QFileInfo::exists(at) && at != "/") at = QFileInfo(at).absolutePath();
    *why = QFileInfo(at).isDir() ? "its folder cannot be made" : at + " is not a folder";
    return false;
  }
  RemoveStaleTemporaries(info);
  QByteArray temporary =
      QFile::encodeName(info.absolutePath() + "/." + info.fileName() + ".XXXXXX");
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    *why = ErrnoText(errno);
    return false;
  }
  bool written = WriteAll(fd, bytes);
  int error = errno;
  if (written && ::fsync(fd) != 0) {
    written = false;
    error = errno;
  }
  if (::close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (written && ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
    written = false;
    error = errno;
  }
  if (!written) {
    ::unlink(temporary.constData());
    *why = ErrnoText(error);
    return false;
  }
  // The rename itself reaches the disk with its folder.
  const int dirFd =
      ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

// Reads the store whole; linear in its size.
StoreRead ReadSongStore(const QString& path) {
  StoreRead r;
  const QByteArray name = QFile::encodeName(path);
  const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Missing (or under a file): made by the first write, if it can be.
    if (errno == ENOENT || errno == ENOTDIR) return r;
    r.kind = StoreRead::Unreadable;
    r.why = ErrnoText(errno);
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    r.kind = StoreRead::Unreadable;
    r.why = S_ISDIR(st.st_mode) ? QString("it is a folder") : QString("it is not a file");
    return r;
  }
  r.id = IdentifyStoreFile(path);
  if (st.st_size > kMaxStoreBytes) {
    ::close(fd);
    r.kind = StoreRead::Damaged;
    r.why = QString("it is too large (%1 MB)").arg(st.st_size >> 20);
    return r;
  }
  QByteArray bytes;
  bytes.reserve(qsizetype(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.kind = StoreRead::Unreadable;
      r.why = ErrnoText(errno);
      ::close(fd);
      return r;
    }
    if (n == 0) break;
    bytes.append(buffer, n);
    if (bytes.size() > kMaxStoreBytes) break;
  }
  ::close(fd);

  // An empty store (made, never written) holds nothing to lose.
  if (bytes.trimmed().isEmpty()) {
    r.kind = StoreRead::Good;
    return r;
  }
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  const QJsonObject root = doc.object();
  if (error.error != QJsonParseError::NoError) {
    r.kind = StoreRead::Damaged;
    r.why = "it does not read as a song memory";
    r.entries = Salvage(bytes);
  } else if (!doc.isObject() || !root["songs"].isArray()) {
    r.kind = StoreRead::Damaged;
    r.why = "it does not read as a song memory";
  } else if (root["format"].toInt() != kFormat) {
    r.kind = StoreRead::Damaged;
    r.why = "it was written in another format";
  } else {
    r.kind = StoreRead::Good;
    const QJsonArray songs = root["songs"].toArray();
    r.entries.reserve(size_t(songs.size()));
    // Entries damaged on their own (no key, not an object) are skipped.
    for (const QJsonValue& v : songs)
      if (std::optional<SongEntry> e = FromJson(v)) r.entries.push_back(std::move(*e));
  }
  if (r.kind == StoreRead::Damaged) r.bytes = std::move(bytes);
  return r;
}

// Deals with a store that is not good (damaged or unreadable); returns the
// notice for the user, and sets keepOff when the store must not be
// written over.
QString SettleBadStore(const QString& file, StoreRead& r, bool& keepOff) {
  // Short enough for the status strip of the narrowest window.
  const QString recovered = r.entries.empty() ? QString()
                            : r.entries.size() == 1
                                ? QString(" (1 song recovered)")
                                : QString(" (%1 songs recovered)").arg(r.entries.size());
  if (r.kind == StoreRead::Unreadable) {
    keepOff = true;
    return "Song memory cannot be read (" + r.why + "): songs are kept for this run only";
  }
  if (r.kind != StoreRead::Damaged) return {};
  const QFileInfo info(file);
  if (AlreadyKept(info, r.bytes))
    return "Song memory was damaged: a copy was kept before" + recovered;
  QString why;
  const QString aside = SetAside(file, &why);
  if (aside.isEmpty()) {
    keepOff = true;
    return "Song memory is damaged and cannot be set aside (" + why +
           "): songs are kept for this run only";
  }
  return "Song memory was damaged: kept as " + QFileInfo(aside).fileName() + recovered;
}

}  // namespace corvella
