#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Corvella");
  QMainWindow w;
  w.setWindowTitle("Corvella");
  w.show();
  return app.exec();
}
