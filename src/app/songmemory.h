#pragma once
// TSongMemory: what the user set for each song (tempo, pitch, timbre, the
// selection, the loop and the shown range), kept between runs and found
// again by the song's content, so a moved or renamed file is still known.
//
// The store is one JSON file (by default songmemory.json in the user's
// application data folder). Every change reads it afresh, changes it and
// writes it whole under a temporary name that is flushed to disk and then
// renamed over it, so a program killed mid-write or a full disk leaves the
// previous store,
// and two running windows do not undo each other's songs. A store that
// cannot be read or parsed counts as empty and is replaced by the next
// write. It keeps at most `capacity` songs: remembering one more drops the
// song used longest ago. A song whose state is neutral is not kept.
//
// GUI thread (or any one thread per object); no widgets.

#include <QString>
#include <cstdint>
#include <optional>

// One song's state. Slider positions are in the sliders' own units
// (tempo: hundredths of a semitone; pitch and timbre: tenths of a
// semitone); ranges are in frames of the decoded file.
struct TSongState {
  double tempo = 0;
  double pitch = 0;
  double timbre = 0;
  bool selected = false;
  int64_t selStart = 0;
  int64_t selEnd = 0;
  bool loop = false;
  // The shown range [viewStart, viewEnd]; viewEnd < 0: the whole song.
  int64_t viewStart = 0;
  int64_t viewEnd = -1;
  // The BPM the user chose to count (the measured one doubled or halved);
  // 0: the measured one.
  double bpm = 0;

  bool Neutral() const;
  bool operator==(const TSongState&) const = default;
};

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

class TSongMemory {
 public:
  static constexpr int kDefaultCapacity = 500;

  explicit TSongMemory(QString storeFile = DefaultStoreFile(), int capacity = kDefaultCapacity);

  // <application data folder>/songmemory.json.
  static QString DefaultStoreFile();
  QString StoreFile() const { return file; }

  // The state remembered for the key, if any.
  std::optional<TSongState> Recall(const QString& key) const;
  // Keeps the state as the key's newest (forgets the key when the state is
  // neutral) and writes the store; false when it could not be written.
  bool Remember(const QString& key, const TSongState& state);
  // Forgets the key and writes the store; false when it could not be written.
  bool Forget(const QString& key);
  // Songs in the store.
  int Count() const;

 private:
  QString file;
  int limit;
};
