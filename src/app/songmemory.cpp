#include "app/songmemory.h"

#include "app/notices.h"
#include "app/settings.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <QHash>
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

// The store's bytes for entries, oldest first.
QByteArray Serialize(const std::vector<TEntry>& entries) {
  QJsonArray songs;
  for (const TEntry& e : entries) songs.append(ToJson(e));
  QJsonObject root;
  root["format"] = kFormat;
  root["songs"] = songs;
  return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

QString ErrnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The whole store is written under a temporary name in its folder, flushed
// to disk and renamed over the old one, so that a kill or a full disk at any
// moment leaves either the old store or the new one. On failure *why says
// what went wrong.
bool Store(const QString& path, const QByteArray& bytes, QString* why) {
  const QFileInfo info(path);
  if (!QDir().mkpath(info.absolutePath())) {
    // The nearest part of the path that exists says why.
    QString at = info.absolutePath();
    while (!QFileInfo::exists(at) && at != "/") at = QFileInfo(at).absolutePath();
    *why = QFileInfo(at).isDir() ? "its folder cannot be made" : at + " is not a folder";
    return false;
  }
  RemoveStaleTemporaries(info);
  QByteArray temporary = QFile::encodeName(info.absolutePath() + "/." + info.fileName() + ".XXXXXX");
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
  const int dirFd = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

// What identifies one version of the store on disk: a write by anyone
// renames a new file over it, which changes the inode and the time.
struct TFileId {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0;
  bool operator==(const TFileId&) const = default;
};

TFileId Identify(const QString& path) {
  struct stat st {};
  TFileId id;
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return id;
  id.exists = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

// The outcome of reading the store.
struct TRead {
  enum { Missing, Good, Damaged, Unreadable } kind = Missing;
  std::vector<TEntry> entries;  // oldest first (for Damaged: those recovered)
  QString why;                  // Damaged, Unreadable: in the user's words
  QByteArray bytes;             // Damaged: the file as read
  TFileId id;
};

// Entries of a store whose JSON does not parse: every {...} span after
// "songs" that parses on its own. The store's entries hold no braces, so
// a lost or extra character costs the entry it is in and no other.
std::vector<TEntry> Salvage(const QByteArray& bytes) {
  std::vector<TEntry> out;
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
        if (std::optional<TEntry> e = FromJson(one.object())) out.push_back(std::move(*e));
      open = -1;
    }
  }
  return out;
}

// Reads the store whole; linear in its size.
TRead ReadStore(const QString& path) {
  TRead r;
  const QByteArray name = QFile::encodeName(path);
  const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Missing (or under a file): made by the first write, if it can be.
    if (errno == ENOENT || errno == ENOTDIR) return r;
    r.kind = TRead::Unreadable;
    r.why = ErrnoText(errno);
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    r.kind = TRead::Unreadable;
    r.why = S_ISDIR(st.st_mode) ? QString("it is a folder") : QString("it is not a file");
    return r;
  }
  r.id = Identify(path);
  if (st.st_size > TSongMemory::kMaxStoreBytes) {
    ::close(fd);
    r.kind = TRead::Damaged;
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
      r.kind = TRead::Unreadable;
      r.why = ErrnoText(errno);
      ::close(fd);
      return r;
    }
    if (n == 0) break;
    bytes.append(buffer, n);
    if (bytes.size() > TSongMemory::kMaxStoreBytes) break;
  }
  ::close(fd);

  // An empty store (made, never written) holds nothing to lose.
  if (bytes.trimmed().isEmpty()) {
    r.kind = TRead::Good;
    return r;
  }
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  const QJsonObject root = doc.object();
  if (error.error != QJsonParseError::NoError) {
    r.kind = TRead::Damaged;
    r.why = "it does not read as a song memory";
    r.entries = Salvage(bytes);
  } else if (!doc.isObject() || !root["songs"].isArray()) {
    r.kind = TRead::Damaged;
    r.why = "it does not read as a song memory";
  } else if (root["format"].toInt() != kFormat) {
    r.kind = TRead::Damaged;
    r.why = "it was written in another format";
  } else {
    r.kind = TRead::Good;
    const QJsonArray songs = root["songs"].toArray();
    r.entries.reserve(size_t(songs.size()));
    // Entries damaged on their own (no key, not an object) are skipped.
    for (const QJsonValue& v : songs)
      if (std::optional<TEntry> e = FromJson(v)) r.entries.push_back(std::move(*e));
  }
  if (r.kind == TRead::Damaged) r.bytes = std::move(bytes);
  return r;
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

namespace {

// One change of the memory, kept until a write has carried it to disk, so
// that it can be laid again over a store that another program wrote
// meanwhile.
struct TChange {
  uint64_t number = 0;
  QString key;
  std::optional<TSongState> state;  // nothing: the key is forgotten
};

}  // namespace

struct TSongMemory::TShared {
  QString file;
  int limit = kDefaultCapacity;

  mutable std::mutex lock;
  std::condition_variable wake;              // the worker: a change or the end
  mutable std::condition_variable progress;  // callers: the read or a write is over

  // The songs by key, each with its age stamp (larger: used more recently),
  // and the keys by age, so that the oldest is found at once.
  struct TSong {
    uint64_t stamp = 0;
    TSongState state;
  };
  QHash<QString, TSong> songs;
  std::map<uint64_t, QString> byAge;
  uint64_t nextStamp = 0;

  std::vector<TChange> unwritten;
  uint64_t changes = 0;  // changes made so far (numbered from 1)
  uint64_t settled = 0;  // changes whose write has been tried
  uint64_t onDisk = 0;   // changes that the store on disk holds
  bool loaded = false;
  bool stop = false;
  bool finished = false;  // the worker has ended
  bool keepOff = false;   // the store could not be read: never written over
  TFileId known;          // the store as last read or written

  QObject* loadedContext = nullptr;
  std::function<void()> loadedCallback;

  // Under the lock.
  void Put(const QString& key, const std::optional<TSongState>& state) {
    const auto found = songs.find(key);
    if (found != songs.end()) {
      byAge.erase(found->stamp);
      songs.erase(found);
    }
    if (!state) return;
    const uint64_t stamp = nextStamp++;
    songs.insert(key, TSong{stamp, *state});
    byAge.emplace(stamp, key);
    while (songs.size() > limit) {
      songs.remove(byAge.begin()->second);
      byAge.erase(byAge.begin());
    }
  }
  // The songs read from a store, then this memory's unwritten changes.
  void Adopt(const std::vector<TEntry>& entries) {
    songs.clear();
    byAge.clear();
    for (const TEntry& e : entries) Put(e.key, e.state);
    for (const TChange& c : unwritten) Put(c.key, c.state);
  }
  std::vector<TEntry> Entries() const {
    std::vector<TEntry> out;
    out.reserve(byAge.size());
    for (const auto& [stamp, key] : byAge) out.push_back({key, songs.value(key).state});
    return out;
  }
  void Change(const QString& key, const std::optional<TSongState>& state) {
    Put(key, state);
    unwritten.push_back({++changes, key, state});
    wake.notify_one();
  }
};

namespace {

// Deals with a store that is not good (damaged or unreadable); returns the
// notice for the user, and sets keepOff when the store must not be
// written over.
QString Settle(const QString& file, TRead& r, bool& keepOff) {
  // Short enough for the status strip of the narrowest window.
  const QString recovered = r.entries.empty() ? QString()
                            : r.entries.size() == 1
                                ? QString(" (1 song recovered)")
                                : QString(" (%1 songs recovered)").arg(r.entries.size());
  if (r.kind == TRead::Unreadable) {
    keepOff = true;
    return "Song memory cannot be read (" + r.why + "): songs are kept for this run only";
  }
  if (r.kind != TRead::Damaged) return {};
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

void RunWorker(const std::shared_ptr<TSongMemory::TShared>& shared) {
  TSongMemory::TShared& s = *shared;
  // The first read.
  TRead first;
  if (!s.file.isEmpty()) first = ReadStore(s.file);
  bool keepOff = false;
  const QString notice = Settle(s.file, first, keepOff);
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.Adopt(first.entries);
    s.keepOff = keepOff;
    s.known = first.kind == TRead::Good ? first.id : Identify(s.file);
    s.loaded = true;
    // Songs recovered from a damaged store are written as a new one at
    // once, and so is a store cut to the capacity (read again at every
    // start otherwise).
    const bool cut = first.entries.size() > size_t(s.limit);
    if (!keepOff && ((first.kind == TRead::Damaged && !first.entries.empty()) || cut)) {
      ++s.changes;
      s.wake.notify_one();
    }
    if (s.loadedCallback && s.loadedContext)
      QMetaObject::invokeMethod(s.loadedContext, s.loadedCallback, Qt::QueuedConnection);
    s.loadedCallback = nullptr;
    s.loadedContext = nullptr;
  }
  s.progress.notify_all();
  PostNotice(notice);

  // The writes.
  std::unique_lock<std::mutex> g(s.lock);
  for (;;) {
    s.wake.wait(g, [&] { return s.stop || s.changes > s.settled; });
    if (s.changes == s.settled) break;  // the end, with nothing left to write
    if (s.keepOff || s.file.isEmpty()) {
      s.settled = s.changes;
      s.progress.notify_all();
      continue;
    }
    // Another program replaced the store since it was read or written
    // here: it is read again and this memory's changes laid over it.
    if (!(Identify(s.file) == s.known)) {
      g.unlock();
      TRead again = ReadStore(s.file);
      bool off = false;
      const QString againNotice = Settle(s.file, again, off);
      PostNotice(againNotice);
      g.lock();
      s.keepOff = s.keepOff || off;
      if (off) continue;
      s.Adopt(again.entries);
      s.known = again.kind == TRead::Good ? again.id : Identify(s.file);
    }
    const uint64_t target = s.changes;
    const QByteArray bytes = Serialize(s.Entries());
    g.unlock();
    QString why;
    const bool ok = Store(s.file, bytes, &why);
    const TFileId id = ok ? Identify(s.file) : TFileId{};
    if (!ok)
      PostNotice("Song memory cannot be saved in " + QFileInfo(s.file).absolutePath() + " (" + why +
                 ")");
    g.lock();
    s.settled = std::max(s.settled, target);
    if (ok) {
      s.onDisk = std::max(s.onDisk, target);
      s.known = id;
      std::erase_if(s.unwritten, [&](const TChange& c) { return c.number <= target; });
    }
    s.progress.notify_all();
  }
  s.finished = true;
  s.progress.notify_all();
}

}  // namespace

TSongMemory::TSongMemory(QString storeFile, int capacity) : shared(std::make_shared<TShared>()) {
  shared->file = std::move(storeFile);
  shared->limit = std::max(1, capacity);
  worker = std::thread(RunWorker, shared);
}

TSongMemory::~TSongMemory() {
  {
    std::lock_guard<std::mutex> g(shared->lock);
    shared->stop = true;
    shared->loadedCallback = nullptr;
    shared->loadedContext = nullptr;
  }
  shared->wake.notify_all();
  bool finished = false;
  {
    // A store still being read (a huge one) is not waited for at all.
    std::unique_lock<std::mutex> g(shared->lock);
    if (shared->loaded)
      finished = shared->progress.wait_for(g, std::chrono::milliseconds(kCloseWaitMs),
                                           [&] { return shared->finished; });
  }
  // A read or a write that outlasts the wait goes on alone: the program may
  // end meanwhile, which leaves the previous store (and a temporary file
  // that a later write removes).
  if (finished)
    worker.join();
  else
    worker.detach();
}

QString TSongMemory::DefaultStoreFile() {
  if (UserStoresInMemory()) return {};
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/songmemory.json";
}

QString TSongMemory::StoreFile() const { return shared->file; }

bool TSongMemory::Loaded() const {
  std::lock_guard<std::mutex> g(shared->lock);
  return shared->loaded;
}

void TSongMemory::OnLoaded(QObject* context, std::function<void()> done) {
  std::lock_guard<std::mutex> g(shared->lock);
  if (shared->loaded) {
    QMetaObject::invokeMethod(context, std::move(done), Qt::QueuedConnection);
    return;
  }
  shared->loadedContext = context;
  shared->loadedCallback = std::move(done);
}

std::optional<TSongState> TSongMemory::Recall(const QString& key) const {
  if (key.isEmpty()) return std::nullopt;
  std::unique_lock<std::mutex> g(shared->lock);
  shared->progress.wait(g, [&] { return shared->loaded; });
  const auto found = shared->songs.constFind(key);
  if (found == shared->songs.constEnd()) return std::nullopt;
  return found->state;
}

void TSongMemory::Remember(const QString& key, const TSongState& state) {
  if (key.isEmpty()) return;
  if (state.Neutral()) return Forget(key);
  std::lock_guard<std::mutex> g(shared->lock);
  shared->Change(key, state);
}

void TSongMemory::Forget(const QString& key) {
  if (key.isEmpty()) return;
  std::lock_guard<std::mutex> g(shared->lock);
  // Before the read nobody knows whether the store holds the key.
  if (shared->loaded && !shared->songs.contains(key)) return;
  shared->Change(key, std::nullopt);
}

int TSongMemory::Count() const {
  std::unique_lock<std::mutex> g(shared->lock);
  shared->progress.wait(g, [&] { return shared->loaded; });
  return int(shared->songs.size());
}

bool TSongMemory::Flush(int timeoutMs) {
  std::unique_lock<std::mutex> g(shared->lock);
  const uint64_t target = shared->changes;
  const auto done = [&] { return shared->loaded && shared->settled >= target; };
  if (timeoutMs < 0)
    shared->progress.wait(g, done);
  else if (!shared->progress.wait_for(g, std::chrono::milliseconds(timeoutMs), done))
    return false;
  return !shared->file.isEmpty() && !shared->keepOff && shared->onDisk >= target;
}
