#include "update/about.h"

#include <QGroupBox>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QSysInfo>

#include "update/versioncheck.h"

// The pictures are compiled into this static library; registering them by
// hand keeps the linker from dropping them.
static void InitUpdatePictures() { Q_INIT_RESOURCE(corvella_update); }

namespace {

const QColor kSkyBlue(166, 202, 240);
const QColor kGrey(128, 128, 128);
constexpr int kClientWidth = 500;
// The design's 279 pixels plus room for the licence and the libraries.
constexpr int kLicenceHeight = 48;
constexpr int kClientHeight = 279 + kLicenceHeight;
constexpr int kHeaderHeight = 81;

QIcon Picture(const QString& name, std::initializer_list<int> sizes) {
  InitUpdatePictures();
  QIcon icon;
  for (int s : sizes)
    icon.addFile(QStringLiteral(":/corvella/%1-%2.png").arg(name).arg(s), QSize(s, s));
  return icon;
}

QLabel* PictureLabel(const QIcon& icon, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFixedSize(size, size);
  label->setPixmap(icon.pixmap(size, size));
  return label;
}

}  // namespace

QIcon ProgramIcon() { return Picture(QStringLiteral("corvella"), {16, 32, 48, 64, 128, 256}); }

TLinkLabel::TLinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  QFont f = font();
  f.setUnderline(true);
  setFont(f);
  QPalette p = palette();
  p.setColor(QPalette::WindowText, Qt::blue);
  setPalette(p);
  setCursor(Qt::PointingHandCursor);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OnClick)
    OnClick();
}

TAboutForm::TAboutForm(TVersionCheck& checker, QWidget* parent)
    : QDialog(parent), Checker(checker) {
  setWindowTitle(QStringLiteral("About Corvella"));
  setWindowIcon(ProgramIcon());
  setModal(false);
  setFixedSize(kClientWidth, kClientHeight);
  setAutoFillBackground(true);
  QPalette back = palette();
  back.setColor(QPalette::Window, Qt::white);
  setPalette(back);

  auto* header = new QWidget(this);
  header->setGeometry(0, 0, kClientWidth, kHeaderHeight);
  header->setAutoFillBackground(true);
  QPalette sky = header->palette();
  sky.setColor(QPalette::Window, kSkyBlue);
  header->setPalette(sky);

  programPicture = PictureLabel(ProgramIcon(), 64, header);
  programPicture->move(10, 8);

  titleLabel = new QLabel(QStringLiteral("Corvella"), header);
  QFont title(QStringLiteral("Arial"));
  title.setStyleHint(QFont::SansSerif);
  title.setPixelSize(27);
  title.setBold(true);
  titleLabel->setFont(title);
  titleLabel->adjustSize();
  titleLabel->move(86, 10);

  subtitleLabel = new QLabel(QStringLiteral("Tempo changer and pitch shifter"), header);
  QPalette grey = subtitleLabel->palette();
  grey.setColor(QPalette::WindowText, kGrey);
  subtitleLabel->setPalette(grey);
  subtitleLabel->adjustSize();
  subtitleLabel->move(88, 50);

  infoGroup = new QGroupBox(QStringLiteral("  Program's Information  "), this);
  infoGroup->setGeometry(16, 96, 468, 132 + kLicenceHeight);

  const QIcon info = Picture(QStringLiteral("info"), {16, 32});
  const QIcon update = Picture(QStringLiteral("update"), {16, 32});
  InfoPicture = PictureLabel(info, 16, infoGroup);
  InfoPicture->move(20, 30);
  InfoLabel = new TLinkLabel(QStringLiteral("Product Information"), infoGroup);
  InfoLabel->adjustSize();
  InfoLabel->move(44, 30);
  InfoLabel->OnClick = [this] { InfoLabelClick(); };

  UpdatePicture = PictureLabel(update, 16, infoGroup);
  UpdatePicture->move(20, 58);
  UpdateLabel = new TLinkLabel(QStringLiteral("Check updates..."), infoGroup);
  UpdateLabel->adjustSize();
  UpdateLabel->move(44, 58);
  UpdateLabel->OnClick = [this] { UpdateLabelClick(); };

  versionLabel = new QLabel(QStringLiteral("Product Version: ") + Checker.FileVersion() +
                          QStringLiteral(" (") + QSysInfo::buildCpuArchitecture() +
                          QStringLiteral(")"),
                      infoGroup);
  versionLabel->adjustSize();
  versionLabel->move(20, 96);

  licenceLabel = new QLabel(
      QStringLiteral("Free software under the GNU General Public License, version 3 or later. "
                     "Built with Qt, FFmpeg, Rubber Band, Queen Mary DSP, PortAudio, LAME, "
                     "FLAC and TagLib."),
      infoGroup);
  licenceLabel->setWordWrap(true);
  licenceLabel->setGeometry(20, 116, 428, 48);

  closeButton = new QPushButton(QStringLiteral("Close"), this);
  closeButton->setGeometry(409, 243 + kLicenceHeight, 75, 25);
  connect(closeButton, &QPushButton::clicked, this, &QDialog::close);

  ProductPage = ReadUpdateAddresses().ProductPage;
}

void TAboutForm::showEvent(QShowEvent* e) {
  // A link with no address configured would only say that it has none.
  const bool page = IsWebAddress(ProductPage);
  const bool service = !Checker.ServiceURL.isEmpty();
  InfoLabel->setVisible(page);
  InfoPicture->setVisible(page);
  UpdateLabel->setVisible(service);
  UpdatePicture->setVisible(service);
  QDialog::showEvent(e);
}

void TAboutForm::InfoLabelClick() { Checker.OpenAddress(ProductPage); }

void TAboutForm::UpdateLabelClick() {
  Checker.NoUpdatesDlg = true;
  Checker.Check();
}
