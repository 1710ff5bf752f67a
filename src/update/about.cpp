/*
 * Builds and runs the program's non-modal About window. It shows a sky-blue header with the
 * program icon and title, and a group holding two clickable labels, the version and the licence
 * text. The window sizes itself to its laid-out text, at least 500 pixels wide. Each time it is
 * shown, it hides the links that have no configured target and refits. Clicking a link hands the
 * work to the VersionCheck passed in, which must outlive the dialog because it is held by
 * reference.
 */
#include "update/about.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QSysInfo>

#include "update/versioncheck.h"

// The pictures are compiled into this static library; registering them by
// hand keeps the linker from dropping them.
static void InitUpdatePictures() { Q_INIT_RESOURCE(corvella_update); }

namespace corvella {

namespace {

const QColor kSkyBlue(166, 202, 240);
const QColor kGrey(128, 128, 128);
constexpr int kClientWidth = 500;
constexpr int kHeaderHeight = 81;

// Loads one PNG per size from the compiled resources. For example, "info" with {16, 32} loads
// :/corvella/info-16.png and :/corvella/info-32.png.
QIcon Picture(const QString& name, std::initializer_list<int> sizes) {
  InitUpdatePictures();
  QIcon icon;
  for (int s : sizes)
    icon.addFile(QStringLiteral(":/corvella/%1-%2.png").arg(name).arg(s), QSize(s, s));
  return icon;
}

// The label is fixed to a square of size pixels, and the icon supplies the pixmap closest to that
// size.
QLabel* PictureLabel(const QIcon& icon, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFixedSize(size, size);
  label->setPixmap(icon.pixmap(size, size));
  return label;
}

}  // namespace

QIcon ProgramIcon() { return Picture(QStringLiteral("corvella"), {16, 32, 48, 64, 128, 256}); }

// Only the look of a link: underlined, blue and with a hand cursor. What a click does comes
// entirely from OnClick.
LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  QFont f = font();
  f.setUnderline(true);
  setFont(f);
  QPalette p = palette();
  p.setColor(QPalette::WindowText, Qt::blue);
  setPalette(p);
  setCursor(Qt::PointingHandCursor);
}

// Fires only for a left-button release inside the label, so pressing and then dragging off
// cancels. Nothing happens while OnClick is empty.
void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OnClick)
    OnClick();
}

AboutDialog::AboutDialog(VersionCheck& checker, QWidget* parent)
    : QDialog(parent), Checker(checker) {
  setWindowTitle(QStringLiteral("About Corvella"));
  setWindowIcon(ProgramIcon());
  setModal(false);
  setAutoFillBackground(true);
  QPalette back = palette();
  back.setColor(QPalette::Window, Qt::white);
  setPalette(back);

  // The window is laid out, not placed: it is as large as its texts need
  // with the font in use, at least the design's 500 pixels wide, and the
  // links that are hidden take no room.
  auto* header = new QWidget(this);
  header->setAutoFillBackground(true);
  QPalette sky = header->palette();
  sky.setColor(QPalette::Window, kSkyBlue);
  header->setPalette(sky);
  header->setMinimumHeight(kHeaderHeight);

  // The 64-pixel program icon stays at the top of the header row, and the text column takes the
  // remaining width.
  programPicture = PictureLabel(ProgramIcon(), 64, header);

  titleLabel = new QLabel(QStringLiteral("Corvella"), header);
  // A pixel size keeps the title's height fixed in pixels, and the sans-serif hint picks a
  // substitute where Arial is missing.
  QFont title(QStringLiteral("Arial"));
  title.setStyleHint(QFont::SansSerif);
  title.setPixelSize(27);
  title.setBold(true);
  titleLabel->setFont(title);

  subtitleLabel = new QLabel(QStringLiteral("Tempo changer and pitch shifter"), header);
  QPalette grey = subtitleLabel->palette();
  grey.setColor(QPalette::WindowText, kGrey);
  subtitleLabel->setPalette(grey);

  auto* headerText = new QVBoxLayout;
  headerText->setSpacing(2);
  headerText->addWidget(titleLabel);
  headerText->addWidget(subtitleLabel);
  headerText->addStretch(1);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(10, 8, 10, 8);
  headerRow->setSpacing(12);
  headerRow->addWidget(programPicture, 0, Qt::AlignTop);
  headerRow->addLayout(headerText, 1);

  infoGroup = new QGroupBox(QStringLiteral("  Program's Information  "), this);

  const QIcon info = Picture(QStringLiteral("info"), {16, 32});
  const QIcon update = Picture(QStringLiteral("update"), {16, 32});
  InfoPicture = PictureLabel(info, 16, infoGroup);
  InfoLabel = new LinkLabel(QStringLiteral("Product Information"), infoGroup);
  // The lambdas capture this. The labels are children of the dialog, so they cannot outlive it.
  InfoLabel->OnClick = [this] { InfoLabelClick(); };
  UpdatePicture = PictureLabel(update, 16, infoGroup);
  UpdateLabel = new LinkLabel(QStringLiteral("Check now for a newer version"), infoGroup);
  UpdateLabel->OnClick = [this] { UpdateLabelClick(); };

  // The text reads "Product Version: " followed by the checker's file version and the build
  // architecture in parentheses, such as "(x86_64)".
  versionLabel = new QLabel(QStringLiteral("Product Version: ") + Checker.FileVersion() +
                          QStringLiteral(" (") + QSysInfo::buildCpuArchitecture() +
                          QStringLiteral(")"),
                      infoGroup);

  licenceLabel = new QLabel(
      QStringLiteral("Free software under the GNU General Public License, version 3 or later. "
                     "Built with Qt, FFmpeg, Rubber Band, Queen Mary DSP, PortAudio, LAME, "
                     "FLAC and TagLib."),
      infoGroup);
  // Wrapping gives the layout a height that depends on its width, which FitToText relies on.
  licenceLabel->setWordWrap(true);

  auto* links = new QGridLayout;
  links->setHorizontalSpacing(8);
  links->setVerticalSpacing(10);
  links->addWidget(InfoPicture, 0, 0);
  links->addWidget(InfoLabel, 0, 1);
  links->addWidget(UpdatePicture, 1, 0);
  links->addWidget(UpdateLabel, 1, 1);
  links->setColumnStretch(1, 1);
  auto* groupLayout = new QVBoxLayout(infoGroup);
  groupLayout->setContentsMargins(18, 14, 18, 14);
  groupLayout->setSpacing(10);
  groupLayout->addLayout(links);
  groupLayout->addWidget(versionLabel);
  groupLayout->addWidget(licenceLabel);

  closeButton = new QPushButton(QStringLiteral("Close"), this);
  closeButton->setMinimumSize(75, 25);
  connect(closeButton, &QPushButton::clicked, this, &QDialog::close);

  auto* body = new QVBoxLayout;
  body->setContentsMargins(16, 14, 16, 11);
  body->setSpacing(14);
  body->addWidget(infoGroup);
  body->addWidget(closeButton, 0, Qt::AlignRight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(header);
  layout->addLayout(body);
  setMinimumWidth(kClientWidth);
  FitToText();

  // Read once, after layout. Whether the information link shows is decided later, in showEvent.
  ProductPage = ReadUpdateAddresses().ProductPage;
}

void AboutDialog::FitToText() {
  // The licence wraps at the window's width; the height follows from it.
  layout()->activate();
  const int width = std::max(kClientWidth, layout()->minimumSize().width());
  const int height = layout()->hasHeightForWidth() ? layout()->heightForWidth(width) : layout()->sizeHint().height();
  setFixedSize(width, height);
}

void AboutDialog::showEvent(QShowEvent* e) {
  // A link with no address configured would only say that it has none.
  const bool page = IsWebAddress(ProductPage);
  const bool service = !Checker.ServiceURL.trimmed().isEmpty();
  InfoLabel->setVisible(page);
  InfoPicture->setVisible(page);
  UpdateLabel->setVisible(service);
  UpdatePicture->setVisible(service);
  FitToText();
  QDialog::showEvent(e);
}

void AboutDialog::InfoLabelClick() { Checker.OpenAddress(ProductPage); }

void AboutDialog::UpdateLabelClick() {
  // The flag is set before Check starts, so the check already sees it when it runs.
  Checker.NoUpdatesDlg = true;
  Checker.Check();
}

}  // namespace corvella
