#include "app/songmemory.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>
#include <vector>

namespace {

constexpr qint64 kChunk = 64 * 1024;
constexpr int kFormat = 1;

struct TEntry {
  QString key;
  TSongState state;
};

QJsonObject ToJson(const TEntry& e) {
  const TSongState& s = e.state;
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
  return o;
}

// An entry from its JSON form; nothing when the key is missing. Missing or
// mistyped values keep their neutral defaults.
std::optional<TEntry> FromJson(const QJsonValue& v) {
  if (!v.isObject()) return std::nullopt;
  const QJsonObject o = v.toObject();
  TEntry e;
  e.key = o["key"].toString();
  if (e.key.isEmpty()) return std::nullopt;
  TSongState& s = e.state;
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
  return e;
}

// The store's entries, oldest first; empty when the file is missing,
// unreadable or damaged.
std::vector<TEntry> Load(const QString& path) {
  std::vector<TEntry> out;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return out;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return out;
  const QJsonObject root = doc.object();
  if (root["format"].toInt() != kFormat) return out;
  for (const QJsonValue& v : root["songs"].toArray()) {
    if (std::optional<TEntry> e = FromJson(v)) {
      // A key written twice (a hand-edited store) keeps its later state.
      std::erase_if(out, [&](const TEntry& x) { return x.key == e->key; });
      out.push_back(std::move(*e));
    }
  }
  return out;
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
  for (const QFileInfo& f : dir.entryInfoList({"." + store.fileName() + ".*"}, QDir::Files | QDir::Hidden))
    if (f.lastModified().toUTC() < old) QFile::remove(f.absoluteFilePath());
}

// The whole store is written under a temporary name in its folder, flushed
// to disk and renamed over the old one, so that a kill or a full disk at any
// moment leaves either the old store or the new one.
bool Store(const QString& path, const std::vector<TEntry>& entries) {
  QJsonArray songs;
  for (const TEntry& e : entries) songs.append(ToJson(e));
  QJsonObject root;
  root["format"] = kFormat;
  root["songs"] = songs;
  const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Compact);
  const QFileInfo info(path);
  if (!QDir().mkpath(info.absolutePath())) return false;
  RemoveStaleTemporaries(info);
  QByteArray temporary = QFile::encodeName(info.absolutePath() + "/." + info.fileName() + ".XXXXXX");
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
    ::unlink(temporary.constData());
    return false;
  }
  // The rename itself reaches the disk with its folder.
  const int dirFd = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

}  // namespace

bool TSongState::Neutral() const {
  return tempo == 0 && pitch == 0 && timbre == 0 && !selected && !loop && viewEnd < 0 && bpm == 0;
}

QString SongContentKey(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const qint64 size = f.size();
  QCryptographicHash hash(QCryptographicHash::Sha256);
  const QByteArray sizeText = QByteArray::number(size);
  hash.addData(sizeText);
  hash.addData(QByteArrayView(":"));
  // A small file is read whole; a larger one at its start, middle and end.
  const bool whole = size <= 3 * kChunk;
  const std::vector<qint64> starts = whole ? std::vector<qint64>{0}
                                           : std::vector<qint64>{0, size / 2 - kChunk / 2, size - kChunk};
  for (qint64 start : starts) {
    if (!f.seek(start)) return {};
    const qint64 want = whole ? size : kChunk;
    const QByteArray chunk = f.read(want);
    if (chunk.size() != want) return {};
    hash.addData(chunk);
  }
  return QString::fromLatin1(hash.result().toHex());
}

TSongMemory::TSongMemory(QString storeFile, int capacity)
    : file(std::move(storeFile)), limit(std::max(1, capacity)) {}

QString TSongMemory::DefaultStoreFile() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/songmemory.json";
}

std::optional<TSongState> TSongMemory::Recall(const QString& key) const {
  if (key.isEmpty()) return std::nullopt;
  for (const TEntry& e : Load(file))
    if (e.key == key) return e.state;
  return std::nullopt;
}

bool TSongMemory::Remember(const QString& key, const TSongState& state) {
  if (key.isEmpty()) return false;
  if (state.Neutral()) return Forget(key);
  std::vector<TEntry> entries = Load(file);
  std::erase_if(entries, [&](const TEntry& e) { return e.key == key; });
  entries.push_back({key, state});
  if (entries.size() > size_t(limit)) entries.erase(entries.begin(), entries.end() - limit);
  return Store(file, entries);
}

bool TSongMemory::Forget(const QString& key) {
  std::vector<TEntry> entries = Load(file);
  const size_t before = entries.size();
  std::erase_if(entries, [&](const TEntry& e) { return e.key == key; });
  if (entries.size() == before) return true;  // nothing to forget: the store stays as it is
  return Store(file, entries);
}

int TSongMemory::Count() const { return int(Load(file).size()); }
