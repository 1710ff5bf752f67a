#include "app/songmemory.h"

#include "app/notices.h"
#include "app/settings.h"
#include "app/songstorefile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QStandardPaths>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace corvella {

namespace {

constexpr qint64 kChunk = 64 * 1024;

}  // namespace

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
struct PendingChange {
  uint64_t number = 0;
  QString key;
  std::optional<SongState> state;  // nothing: the key is forgotten
};

}  // namespace

struct SongMemory::SharedState {
  QString file;
  int limit = kDefaultCapacity;

  mutable std::mutex lock;
  std::condition_variable wake;              // the worker: a change or the end
  mutable std::condition_variable progress;  // callers: the read or a write is over

  // The songs by key, each with its age stamp (larger: used more recently),
  // and the keys by age, so that the oldest is found at once.
  struct SongSlot {
    uint64_t stamp = 0;
    SongState state;
  };
  QHash<QString, SongSlot> songs;
  std::map<uint64_t, QString> byAge;
  uint64_t nextStamp = 0;

  std::vector<PendingChange> unwritten;
  uint64_t changes = 0;  // changes made so far (numbered from 1)
  uint64_t settled = 0;  // changes whose write has been tried
  uint64_t onDisk = 0;   // changes that the store on disk holds
  bool loaded = false;
  bool stop = false;
  bool finished = false;  // the worker has ended
  bool keepOff = false;   // the store could not be read: never written over
  StoreFileId known;      // the store as last read or written

  QObject* loadedContext = nullptr;
  std::function<void()> loadedCallback;

  // Under the lock.
  void Put(const QString& key, const std::optional<SongState>& state) {
    const auto found = songs.find(key);
    if (found != songs.end()) {
      byAge.erase(found->stamp);
      songs.erase(found);
    }
    if (!state) return;
    const uint64_t stamp = nextStamp++;
    songs.insert(key, SongSlot{stamp, *state});
    byAge.emplace(stamp, key);
    while (songs.size() > limit) {
      songs.remove(byAge.begin()->second);
      byAge.erase(byAge.begin());
    }
  }
  // The songs read from a store, then this memory's unwritten changes.
  void Adopt(const std::vector<SongEntry>& entries) {
    songs.clear();
    byAge.clear();
    for (const SongEntry& e : entries) Put(e.key, e.state);
    for (const PendingChange& c : unwritten) Put(c.key, c.state);
  }
  std::vector<SongEntry> Entries() const {
    std::vector<SongEntry> out;
    out.reserve(byAge.size());
    for (const auto& [stamp, key] : byAge) out.push_back({key, songs.value(key).state});
    return out;
  }
  void Change(const QString& key, const std::optional<SongState>& state) {
    Put(key, state);
    unwritten.push_back({++changes, key, state});
    wake.notify_one();
  }
};

namespace {

void RunWorker(const std::shared_ptr<SongMemory::SharedState>& shared) {
  SongMemory::SharedState& s = *shared;
  // The first read.
  StoreRead first;
  if (!s.file.isEmpty()) first = ReadSongStore(s.file);
  bool keepOff = false;
  const QString notice = SettleBadStore(s.file, first, keepOff);
  {
    std::lock_guard<std::mutex> g(s.lock);
    s.Adopt(first.entries);
    s.keepOff = keepOff;
    s.known = first.kind == StoreRead::Good ? first.id : IdentifyStoreFile(s.file);
    s.loaded = true;
    // Songs recovered from a damaged store are written as a new one at
    // once, and so is a store cut to the capacity (read again at every
    // start otherwise).
    const bool cut = first.entries.size() > size_t(s.limit);
    if (!keepOff && ((first.kind == StoreRead::Damaged && !first.entries.empty()) || cut)) {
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
    if (!(IdentifyStoreFile(s.file) == s.known)) {
      g.unlock();
      StoreRead again = ReadSongStore(s.file);
      bool off = false;
      const QString againNotice = SettleBadStore(s.file, again, off);
      PostNotice(againNotice);
      g.lock();
      s.keepOff = s.keepOff || off;
      if (off) continue;
      s.Adopt(again.entries);
      s.known = again.kind == StoreRead::Good ? again.id : IdentifyStoreFile(s.file);
    }
    const uint64_t target = s.changes;
    const QByteArray bytes = SerializeSongStore(s.Entries());
    g.unlock();
    QString why;
    const bool ok = WriteSongStore(s.file, bytes, &why);
    const StoreFileId id = ok ? IdentifyStoreFile(s.file) : StoreFileId{};
    if (!ok)
      PostNotice("Song memory cannot be saved in " + QFileInfo(s.file).absolutePath() + " (" + why +
                 ")");
    g.lock();
    s.settled = std::max(s.settled, target);
    if (ok) {
      s.onDisk = std::max(s.onDisk, target);
      s.known = id;
      std::erase_if(s.unwritten, [&](const PendingChange& c) { return c.number <= target; });
    }
    s.progress.notify_all();
  }
  s.finished = true;
  s.progress.notify_all();
}

}  // namespace

SongMemory::SongMemory(QString storeFile, int capacity) : shared(std::make_shared<SharedState>()) {
  shared->file = std::move(storeFile);
  shared->limit = std::max(1, capacity);
  worker = std::thread(RunWorker, shared);
}

SongMemory::~SongMemory() {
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

QString SongMemory::DefaultStoreFile() {
  if (UserStoresInMemory()) return {};
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/songmemory.json";
}

QString SongMemory::StoreFile() const { return shared->file; }

bool SongMemory::Loaded() const {
  std::lock_guard<std::mutex> g(shared->lock);
  return shared->loaded;
}

void SongMemory::OnLoaded(QObject* context, std::function<void()> done) {
  std::lock_guard<std::mutex> g(shared->lock);
  if (shared->loaded) {
    QMetaObject::invokeMethod(context, std::move(done), Qt::QueuedConnection);
    return;
  }
  shared->loadedContext = context;
  shared->loadedCallback = std::move(done);
}

std::optional<SongState> SongMemory::Recall(const QString& key) const {
  if (key.isEmpty()) return std::nullopt;
  std::unique_lock<std::mutex> g(shared->lock);
  shared->progress.wait(g, [&] { return shared->loaded; });
  const auto found = shared->songs.constFind(key);
  if (found == shared->songs.constEnd()) return std::nullopt;
  return found->state;
}

void SongMemory::Remember(const QString& key, const SongState& state) {
  if (key.isEmpty()) return;
  if (state.Neutral()) return Forget(key);
  std::lock_guard<std::mutex> g(shared->lock);
  shared->Change(key, state);
}

void SongMemory::Forget(const QString& key) {
  if (key.isEmpty()) return;
  std::lock_guard<std::mutex> g(shared->lock);
  // Before the read nobody knows whether the store holds the key.
  if (shared->loaded && !shared->songs.contains(key)) return;
  shared->Change(key, std::nullopt);
}

int SongMemory::Count() const {
  std::unique_lock<std::mutex> g(shared->lock);
  shared->progress.wait(g, [&] { return shared->loaded; });
  return int(shared->songs.size());
}

bool SongMemory::Flush(int timeoutMs) {
  std::unique_lock<std::mutex> g(shared->lock);
  const uint64_t target = shared->changes;
  const auto done = [&] { return shared->loaded && shared->settled >= target; };
  if (timeoutMs < 0)
    shared->progress.wait(g, done);
  else if (!shared->progress.wait_for(g, std::chrono::milliseconds(timeoutMs), done))
    return false;
  return !shared->file.isEmpty() && !shared->keepOff && shared->onDisk >= target;
}

}  // namespace corvella
