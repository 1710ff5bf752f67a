#pragma once
// The About window: the program's name, picture and version, a link to the
// product's web page and a link that runs an update check on demand. Created
// once by the entry after the main window and shown modeless by its ABOUT
// button. GUI thread only.

#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <functional>

class QGroupBox;
class QPushButton;

namespace corvella {

class VersionCheck;

// The program's picture at every size the desktop asks for (16 to 256 pixels);
// also the window icon of every window.
QIcon ProgramIcon();

// A label that acts as a link: blue, underlined, hand cursor; OnClick runs on
// a left-button click.
class LinkLabel : public QLabel {
 public:
  LinkLabel(const QString& text, QWidget* parent);
  std::function<void()> OnClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

class AboutDialog : public QDialog {
 public:
  // checker: the main window's update checker (not owned; it outlives this
  // window). ProductPage is read from the settings store.
  explicit AboutDialog(VersionCheck& checker, QWidget* parent = nullptr);

  QString ProductPage;  // opened by "Product Information" when it is a web address

  QLabel* programPicture;        // the 64 x 64 program picture
  QLabel* titleLabel;        // "Corvella"
  QLabel* subtitleLabel;        // the subtitle
  QGroupBox* infoGroup;  // "  Program's Information  "
  LinkLabel* InfoLabel;
  LinkLabel* UpdateLabel;
  QLabel* versionLabel;  // "Product Version: ..."
  QLabel* licenceLabel;  // the licence and the libraries the program is built with
  QPushButton* closeButton;  // "Close"

  // Opens the product's web page.
  void InfoLabelClick();
  // Runs an update check that also reports when the program is up to date.
  void UpdateLabelClick();

 protected:
  // Hides the links whose address is not configured.
  void showEvent(QShowEvent* e) override;

 private:
  // Sizes the window to its texts (and the links shown).
  void FitToText();
  VersionCheck& Checker;
  QLabel* InfoPicture = nullptr;
  QLabel* UpdatePicture = nullptr;
};

}  // namespace corvella
