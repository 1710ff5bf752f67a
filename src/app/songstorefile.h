#pragma once
// The song memory's file on disk (see app/songmemory.h for what it keeps
// and why): its JSON form, reading it whole with what can be salvaged from a
// damaged one, writing it whole under a temporary name renamed over the old
// one, telling another writer's version apart, and setting a damaged one
// aside. No state of its own: the song memory's thread calls it.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <sys/types.h>
#include <vector>

#include "app/songstate.h"

namespace corvella {

// A store larger than this is not read (songs take about 250 bytes each).
inline constexpr qint64 kMaxStoreBytes = qint64(256) << 20;

// One song of the store.
struct SongEntry {
  QString key;
  SongState state;
};

// The store's bytes for entries, oldest first.
QByteArray SerializeSongStore(const std::vector<SongEntry>& entries);

// What identifies one version of the store on disk: a write by anyone
// renames a new file over it, which changes the inode and the time.
struct StoreFileId {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0;
  bool operator==(const StoreFileId&) const = default;
};
StoreFileId IdentifyStoreFile(const QString& path);

// The whole store is written under a temporary name in its folder, flushed
// to disk and renamed over the old one, so that a kill or a full disk at any
// moment leaves either the old store or the new one. On failure *why says
// what went wrong.
bool WriteSongStore(const QString& path, const QByteArray& bytes, QString* why);

// The outcome of reading the store.
struct StoreRead {
  enum { Missing, Good, Damaged, Unreadable } kind = Missing;
  std::vector<SongEntry> entries;  // oldest first (for Damaged: those recovered)
  QString why;                     // Damaged, Unreadable: in the user's words
  QByteArray bytes;                // Damaged: the file as read
  StoreFileId id;
};
// Reads the store whole; linear in its size. A store larger than
// kMaxStoreBytes reads as damaged.
StoreRead ReadSongStore(const QString& path);

// Deals with a store that is not good (damaged or unreadable): a damaged one
// is renamed aside once as NAME.damaged-DATE. Returns the notice for the
// user ("" for a good or missing store), and sets keepOff when the store
// must not be written over.
QString SettleBadStore(const QString& file, StoreRead& r, bool& keepOff);

}  // namespace corvella
