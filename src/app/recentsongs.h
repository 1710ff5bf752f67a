#pragma once
// The recent songs: the last songs opened, newest first, by their path
// (at most kCapacity). The list is the settings record's "recentsongs" and
// is written into the settings store each time a song is opened, so a run
// that ends badly still keeps it. The menu is filled each time it opens:
// a song that cannot be opened now stays listed, greyed, with the reason.
// The first entry is the last song; at start, without a song on the
// command line, the status strip offers it (a link; nothing waits for an
// answer). GUI thread only.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QMenu;
class QMimeData;
class QWidget;

namespace corvella {

class StatusStrip;

class RecentSongs : public QObject {
 public:
  static constexpr int kCapacity = 10;

  // The list with path put first (made absolute and clean, an older entry of the same
  // path dropped), cut to kCapacity; empty paths are not listed.
  static QStringList WithSong(QStringList list, const QString& path);
  // Why the song at path cannot be opened now, "" when it can: "not found",
  // "folder not found", "is a folder", "not readable".
  static QString Unavailable(const QString& path);

  struct Parts {
    QWidget& anchor;  // OPEN: the menu drops from it, and its right-click opens it
    StatusStrip& status;
    QStringList& list;                           // the settings record's list
    std::function<void(const QString&)> open;    // opens a song as OPEN does
    std::function<void(const QStringList&)> store;  // writes the list at once
  };
  RecentSongs(QWidget& parent, Parts parts);

  // A song was opened: it goes first, the list is stored, and the start
  // offer (if still shown) is withdrawn.
  void Opened(const QString& path);
  // Offers the last song in the status strip when it can be opened.
  void OfferLastSong();
  // The offer's text ("" before one is made).
  QString OfferText() const { return offer; }
  // The menu (built at the first call); filled each time it is shown.
  QMenu* Menu();
  // Fills the menu from the list as the files are now.
  void Fill();
  // Ctrl+R: the menu under OPEN, its first entry that can be opened active.
  void ShowMenu();

 private:
  Parts p;
  QMenu* menu = nullptr;
  QString offer;
};

// Local files of a drag, in order (addresses of other kinds are left out).
QStringList DroppedFiles(const QMimeData* mime);
// What the status strip says after a drop of files whose first was opened:
// "N files dropped: opened the first, NAME"; "" for a single file.
QString DropNote(const QStringList& files);

}  // namespace corvella
