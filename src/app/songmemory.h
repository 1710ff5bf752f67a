#pragma once
// SongMemory: what the user set for each song (tempo, pitch, timbre, the
// selection, the loop and the shown range), kept between runs and found
// again by the song's content, so a moved or renamed file is still known.
//
// The store is one JSON file (by default songmemory.json in the user's
// application data folder). It is read once, on a thread of the memory's
// own, in time linear in its size; the songs then live in memory, and every
// change is written by that thread a moment later: the whole store under a
// temporary name, flushed to disk and renamed over the old one, so that a
// program killed mid-write or a full disk leaves the previous store. When
// another program (a second window) has replaced the store since it was
// read, it is read again before the write and this memory's unwritten
// changes are laid over it, so two windows do not undo each other's songs.
//
// It keeps at most `capacity` songs: remembering one more drops the song
// used longest ago, and a larger store is cut to the most recent ones when
// it is read (and written so at once). A song whose state is neutral is not
// kept.
//
// A store that does not parse is never written over: it is renamed aside
// as songmemory.json.damaged-DATE (once; a copy already kept is not made
// again), the songs that can still be read out of it are kept, and a new
// store is written. A store that cannot be read at all (a folder, no
// permission) is left alone and the memory works for this run only. Each
// such problem, and a store that cannot be written, is posted once as a
// notice for the status strip (app/notices).
//
// The memory (songs in memory, the thread that reads and writes, the
// window's calls) is here; the file's format, reading and writing are in
// app/songstorefile.
//
// The calls are made from one thread (the GUI thread); none waits for the
// disk except Recall and Count before the first read has finished (the
// window asks Loaded() first), Flush, and the destructor (bounded).

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/songstate.h"

class QObject;

namespace corvella {

// The key of a file's content: a hash of its size and of three fixed chunks
// (the first, middle and last 64 KiB; the whole file when smaller). Empty
// when the file cannot be read.
//
// Why this is enough: two different songs of the same byte size whose
// opening, middle and closing 64 KiB are all identical do not occur in
// practice (each chunk holds over a third of a second of any compressed
// audio, and the opening one its headers and tags). An edit that changes the
// size or any of the chunks (new tags, another encoding, a cut) makes a new
// song; an edit of the same size confined to the unread parts keeps the
// old one. Keying costs three reads, whatever the file's length.
QString SongContentKey(const QString& path);

class SongMemory {
 public:
  static constexpr int kDefaultCapacity = 500;
  // How long the destructor waits for the last write before it leaves the
  // rest to the memory's thread (a read still under way is not waited for),
  // so that quitting never waits on a slow disk or a huge store.
  static constexpr int kCloseWaitMs = 200;

  // storeFile empty: the memory lives for this run only.
  explicit SongMemory(QString storeFile = DefaultStoreFile(), int capacity = kDefaultCapacity);
  // Writes what is still unwritten, waiting at most kCloseWaitMs.
  ~SongMemory();
  SongMemory(const SongMemory&) = delete;
  SongMemory& operator=(const SongMemory&) = delete;

  // <application data folder>/songmemory.json; empty when the user's stores
  // are kept in memory only (no home folder).
  static QString DefaultStoreFile();
  QString StoreFile() const;

  // True once the store has been read (or found missing or unreadable).
  bool Loaded() const;
  // Calls done on context's thread once the store has been read (at once,
  // queued, when it already has been). One callback at a time; context must
  // outlive the memory or the callback is dropped with it.
  void OnLoaded(QObject* context, std::function<void()> done);

  // The state remembered for the key, if any. Waits for the first read.
  std::optional<SongState> Recall(const QString& key) const;
  // Keeps the state as the key's newest (forgets the key when the state is
  // neutral); the store is written in the background.
  void Remember(const QString& key, const SongState& state);
  // Forgets the key; the store is written in the background when it held it.
  void Forget(const QString& key);
  // Songs in the memory. Waits for the first read.
  int Count() const;
  // Waits until every change made so far has been written or has failed to
  // be, at most timeoutMs (< 0: no limit); true when the store on disk holds
  // them all (always false for a memory without a store).
  bool Flush(int timeoutMs = -1);

 public:
  // The state shared with the memory's thread (defined in songmemory.cpp).
  struct SharedState;

 private:
  std::shared_ptr<SharedState> shared;
  std::thread worker;
};

}  // namespace corvella
