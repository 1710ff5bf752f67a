#include "app/transport.h"

#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <typeinfo>

#include "audio/reader.h"
#include "base/waveformat.h"
#include "playback/streamplayer.h"
#include "waveview/waveview.h"
#include "widgets/messagebox.h"

namespace {

QString ClassNameOf(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  QString name = QString::fromLatin1(status == 0 && plain ? plain : mangled);
  std::free(plain);
  return name;
}

// Runs f; an exception it raises is shown as its class name and message.
template <typename F>
bool ShowingErrors(F&& f) {
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    ShowMessage(TMsgIcon::None, ClassNameOf(e) + QStringLiteral(" error raised, with message : ") +
                                    QString::fromUtf8(e.what()));
  } catch (...) {
    ShowMessage(TMsgIcon::None, QStringLiteral("Exception error raised, with message : "));
  }
  return false;
}

}  // namespace

TTransport::TTransport(TWaveView& view) : View(view) {
  View.OnPlayRange = [this](int64_t start, int64_t count) { PlayRange(start, count); };
  View.OnPauseResume = [this] { PauseResume(); };
  View.OnStop = [this] { Stop(); };
  CreatePlayer(QString());
}

TTransport::~TTransport() {
  View.OnPlayRange = nullptr;
  View.OnPauseResume = nullptr;
  View.OnStop = nullptr;
  DropPlayer();
}

void TTransport::BindPlayer() {
  Player->OnPlay = [this](int64_t index) { View.PlayPosition(index); };
  Player->OnPlayStatus = [this](bool action) { View.PlayStatus(action); };
  Player->OnError = [](const QString& text) { ShowMessage(TMsgIcon::Error, text); };
}

void TTransport::DropPlayer() {
  if (!Player) return;
  Player->OnPlayStatus = nullptr;
  Player->OnPlay = nullptr;
  Player->OnError = nullptr;
  Player.reset();
}

void TTransport::CreatePlayer(const QString& guid) {
  if (!ShowingErrors([&] { Player = std::make_unique<TPlayer>(guid); })) Player.reset();
  if (Player) BindPlayer();
}

void TTransport::SetDevice(const QString& guid) {
  if (!Player) {
    CreatePlayer(guid);
    return;
  }
  // A player whose new device failed has no output left: playback goes on
  // without one until a later SetDevice succeeds.
  if (!ShowingErrors([&] { Player->SetDevice(guid); })) DropPlayer();
}

void TTransport::PlayRange(int64_t start, int64_t count) {
  TBufferedReader* reader = View.Reader;
  if (!Player || !reader || !reader->Opened) return;
  const WAVEFORMATEX format = MakeFloatFormat(reader->SampleRate, reader->Channels, 32);
  // A range that cannot be prepared or started stays silent; the player has
  // reported its stop already.
  ShowingErrors([&] {
    Player->Prepare(reader, format, start, count);
    Player->Play();
  });
}

void TTransport::PauseResume() {
  if (Player && Player->Playing()) ShowingErrors([&] { Player->PauseResume(); });
}

void TTransport::Stop() {
  if (Player && Player->Playing()) Player->StopAndRelease();
}
