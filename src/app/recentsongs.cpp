/*
 * Keeps the recent-songs list inside the settings record's own list (held by reference),
 * normalized to absolute clean paths, newest first and capped, and stores it after each change.
 * The menu is created lazily and refilled on every aboutToShow, so each entry's availability
 * matches the file system at that moment. Entries open through the open callback. The status-strip
 * offer text is kept so that Opened can withdraw it. Two free helpers handle dropped files.
 */
#include "app/recentsongs.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "app/statusstrip.h"

namespace corvella {

// Example: ["/a/x.mp3", "/b/y.mp3"] with "/b/./y.mp3" cleans to "/b/y.mp3", removes the old copy
// and prepends it: ["/b/y.mp3", "/a/x.mp3"]. Matching is exact string comparison.
QStringList RecentSongs::WithSong(QStringList list, const QString& path) {
  if (path.isEmpty()) return list;
  const QString whole = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  list.removeAll(whole);
  list.removeAll(QString());
  list.prepend(whole);
  while (list.size() > kCapacity) list.removeLast();
  return list;
}

QString RecentSongs::Unavailable(const QString& path) {
  const QFileInfo info(path);
  // For a missing file, the parent folder's existence tells the two "not found" reasons apart.
  if (!info.exists()) return QFileInfo(info.absolutePath()).isDir() ? "not found" : "folder not found";
  if (info.isDir()) return "is a folder";
  if (!info.isReadable()) return "not readable";
  return {};
}

RecentSongs::RecentSongs(QWidget& parent, Parts parts) : QObject(&parent), p(std::move(parts)) {
  // Only what reads as a list of paths is kept from the store.
  QStringList clean;
  // Walks the stored list from oldest to newest so that prepending leaves the newest first,
  // collapsing duplicates and applying the cap. The cleaned list is not stored here.
  for (auto it = p.list.crbegin(); it != p.list.crend(); ++it) clean = WithSong(clean, *it);
  p.list = clean;
  p.anchor.setContextMenuPolicy(Qt::CustomContextMenu);
  connect(&p.anchor, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { Menu()->popup(p.anchor.mapToGlobal(at)); });
}

void RecentSongs::Opened(const QString& path) {
  p.list = WithSong(p.list, path);
  if (p.store) p.store(p.list);
  if (!offer.isEmpty()) p.status.Withdraw(offer);
  offer.clear();
}

void RecentSongs::OfferLastSong() {
  if (p.list.isEmpty() || !Unavailable(p.list.first()).isEmpty()) return;
  const QString last = p.list.first();
  offer = "Last song: " + QFileInfo(last).fileName();
  // The offer stays until a song is opened, unless something lasting is
  // said already (no sound output): then it shows for a minute before it.
  const bool lasting = p.status.NoteText().isEmpty();
  // last is captured by value, so the link opens that path even if the list changes later.
  p.status.ShowNote(offer, "Open it (Ctrl+R)", [this, last] { p.open(last); }, lasting ? 0 : 60);
}

QMenu* RecentSongs::Menu() {
  if (!menu) {
    menu = new QMenu(&p.anchor);
    menu->setObjectName("recentMenu");
    menu->setTitle("Recent songs");
    menu->setToolTipsVisible(true);
    connect(menu, &QMenu::aboutToShow, this, [this] { Fill(); });
  }
  return menu;
}

void RecentSongs::Fill() {
  QMenu* m = Menu();
  m->clear();
  if (p.list.isEmpty()) {
    m->addAction("No recent songs")->setEnabled(false);
    return;
  }
  const QFontMetrics metrics(m->font());
  // Folder text is limited to about 40 average characters.
  const int folderRoom = metrics.averageCharWidth() * 40;
  int number = 0;
  for (const QString& path : p.list) {
    ++number;
    const QFileInfo info(path);
    const QString why = Unavailable(path);
    // "&1 song.mp3 — /folder": the number is the entry's key; a long folder
    // keeps its start and its end.
    const QString folder =
        metrics.elidedText(QDir::toNativeSeparators(info.absolutePath()), Qt::ElideMiddle, folderRoom);
    // number % 10 gives the tenth entry the key 0. Ampersands in names are doubled so they show
    // literally instead of forming mnemonics.
    QString text = QString("&%1 %2").arg(number % 10).arg(QString(info.fileName()).replace('&', "&&"));
    text += why.isEmpty() ? QString("  \u2014 %1").arg(QString(folder).replace('&', "&&"))
                          : QString("  (%1)").arg(why);
    QAction* a = m->addAction(text);
    a->setToolTip(why.isEmpty() ? QDir::toNativeSeparators(path)
                                : QDir::toNativeSeparators(path) + ": " + why);
    // The path as data marks real song entries; ShowMenu uses it to skip the placeholder and
    // "Clear the list".
    a->setData(path);
    a->setEnabled(why.isEmpty());
    connect(a, &QAction::triggered, this, [this, path] { p.open(path); });
  }
  m->addSeparator();
  QAction* clear = m->addAction("Clear the list");
  clear->setObjectName("clearRecent");
  // Stores the empty list at once; the menu shows "No recent songs" at its next opening.
  connect(clear, &QAction::triggered, this, [this] {
    p.list.clear();
    if (p.store) p.store(p.list);
  });
}

void RecentSongs::ShowMenu() {
  QMenu* m = Menu();
  // popup emits aboutToShow, which runs Fill, so the entries exist before the loop looks for the
  // first enabled one.
  m->popup(p.anchor.mapToGlobal(QPoint(0, p.anchor.height())));
  for (QAction* a : m->actions())
    if (a->isEnabled() && a->data().isValid()) {
      m->setActiveAction(a);
      break;
    }
}

// Keeps only URLs that map to a non-empty local path, in the drag's order.
QStringList DroppedFiles(const QMimeData* mime) {
  QStringList paths;
  if (mime && mime->hasUrls())
    for (const QUrl& url : mime->urls())
      if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths << url.toLocalFile();
  return paths;
}

// Fewer than two files means no note.
QString DropNote(const QStringList& files) {
  if (files.size() < 2) return {};
  return QString("%1 files dropped: opened the first, %2").arg(files.size()).arg(QFileInfo(files.first()).fileName());
}

}  // namespace corvella
