// The output layer without a sound server: the result check and its message
// table, the mapping of PortAudio failures, the notification limit, and the
// behaviour when no output device exists.
#include <gtest/gtest.h>
#include <portaudio.h>


#include "playback/audiooutput.h"

namespace {

// Pairs a result code with the hex text the message must show and the description it must carry.
struct TCodeCase {
  uint32_t code;
  const char* hex;
  const char* description;
};

// The hex is written in upper case without leading zeros. Codes outside the listed ones all share
// one fallback description, whatever their sign bit.
const TCodeCase kCodes[] = {
    {0x8878000A, "8878000A",
     "The call failed because resources (such as a priority level) were already being used by "
     "another caller."},
    {0x8878001E, "8878001E", "The control (vol,pan,etc.) requested by the caller is not available."},
    {0x88780032, "88780032", "This call is not valid for the current state of this object"},
    {0x88780046, "88780046",
     "The caller does not have the priority level required for the function to succeed."},
    {0x88780064, "88780064", "The specified WAVE format is not supported"},
    {0x88780078, "88780078", "No sound driver is available for use"},
    {0x88780082, "88780082", "This object is already initialized"},
    {0x88780096, "88780096", "The buffer memory has been lost, and must be Restored."},
    {0x887800A0, "887800A0",
     "Another app has a higher priority level, preventing this call from succeeding."},
    {0x887800AA, "887800AA",
     "The Initialize() member on the Direct Sound Object has not been called or called "
     "successfully before calls to other members."},
    {0x80004001, "80004001", "The function called is not supported at this time"},
    {0x80004005, "80004005", "An undetermined error occured inside the DSound subsystem"},
    {0x8007000E, "8007000E",
     "The DSound subsystem couldn't allocate sufficient memory to complete the caller's request."},
    {0x80040110, "80040110", "This object does not support aggregation"},
    {0x80070057, "80070057", "An invalid parameter was passed to the returning function."},
    // Unlisted codes, positive ones included; no leading zeros in the number.
    {0x00000001, "1", "Unrecognized error value."},
    {0x0000ABCD, "ABCD", "Unrecognized error value."},
    {0x88780001, "88780001", "Unrecognized error value."},
    {0xFFFFFFFF, "FFFFFFFF", "Unrecognized error value."},
};

TEST(DSCheckTest, SuccessReturns) { EXPECT_NO_THROW(DSCheck(0)); }

TEST(DSCheckTest, EveryFailureRaisesWithTheTableMessage) {
  for (const auto& c : kCodes) {
    SCOPED_TRACE(c.hex);
    // The expected message is the prefix, the hex code, a carriage return, then the description.
    const QString expected =
        QStringLiteral("DirectSound call failed: ") + c.hex + "\r" + c.description;
    try {
      DSCheck(c.code);
      ADD_FAILURE() << "no exception";
    } catch (const EDirectSoundError& e) {
      EXPECT_EQ(e.ErrorCode, c.code);
      EXPECT_EQ(e.Message, expected);
      // what() must return the same text as Message, in UTF-8.
      EXPECT_EQ(QString::fromUtf8(e.what()), expected);
      EXPECT_EQ(e.ClassName(), "EDirectSoundError");
    }
  }
}

// A sound error is caught here through EDirectXError, so it must derive from that class and keep
// its message.
TEST(DSCheckTest, SoundErrorsAreDirectXErrors) {
  try {
    DSCheck(DSERR_NODRIVER);
    FAIL();
  } catch (const EDirectXError& e) {
    EXPECT_EQ(e.Message, "DirectSound call failed: 88780078\rNo sound driver is available for use");
    // The separator is a lone carriage return, never a line feed.
    EXPECT_FALSE(e.Message.contains('\n'));
  }
}

// Each PortAudio error class is folded onto one result code: device and host failures become the
// no-driver code, format failures the bad-format code, and everything else the generic code.
TEST(DSCheckTest, PortAudioFailuresMapOntoResultCodes) {
  const struct {
    PaError pa;
    uint32_t code;
  } cases[] = {
      {paNoError, 0},
      {paInvalidDevice, DSERR_NODRIVER},
      {paDeviceUnavailable, DSERR_NODRIVER},
      {paHostApiNotFound, DSERR_NODRIVER},
      {paInvalidHostApi, DSERR_NODRIVER},
      {paNotInitialized, DSERR_NODRIVER},
      {paInvalidSampleRate, DSERR_BADFORMAT},
      {paInvalidChannelCount, DSERR_BADFORMAT},
      {paSampleFormatNotSupported, DSERR_BADFORMAT},
      {paInsufficientMemory, DSERR_OUTOFMEMORY},
      {paInternalError, DSERR_GENERIC},
      {paUnanticipatedHostError, DSERR_GENERIC},
      {paTimedOut, DSERR_GENERIC},
      {paStreamIsStopped, DSERR_GENERIC},
  };
  for (const auto& c : cases) {
    // The trace shows PortAudio's own text for the failing case.
    SCOPED_TRACE(Pa_GetErrorText(c.pa));
    EXPECT_EQ(DSResultFromPa(c.pa), c.code);
  }
}

// The offsets are 8 bytes apart. The null arguments show construction needs neither of the last
// two.
TEST(NotifyThreadTest, SixtyThreePositionsAcceptedSixtyFourRefused) {
  std::vector<uint32_t> offsets(64);
  for (size_t i = 0; i < offsets.size(); ++i) offsets[i] = uint32_t(i * 8);
  // With 63 positions the constructor must not raise; with 64 it raises ENotifySetupError.
  EXPECT_NO_THROW({ TNotifyThread t(63, offsets.data(), nullptr, nullptr); });
  try {
    TNotifyThread t(64, offsets.data(), nullptr, nullptr);
    FAIL() << "64 positions accepted";
  } catch (const ENotifySetupError& e) {
    EXPECT_EQ(e.Message, "Notification positions exceed maximum of 64");
  }
}

// The list ends with DSBPN_OFFSETSTOP, and Count and Offsets must report all three entries as
// given.
TEST(NotifyThreadTest, StartedIdleThreadEndsPromptly) {
  const uint32_t offsets[] = {0, 100, DSBPN_OFFSETSTOP};
  auto t = std::make_unique<TNotifyThread>(3, offsets, nullptr, nullptr);
  t->start();
  EXPECT_EQ(t->Count(), 3);
  EXPECT_EQ(t->Offsets(), std::vector<uint32_t>({0, 100, DSBPN_OFFSETSTOP}));
  t.reset();  // must not hang while the thread waits for a signal
}

// With no JACK server to talk to, a machine without a sound card (such as a
// build container) leaves PortAudio with no output at all. Where another
// output exists the two cases below cannot be arranged and are skipped.
class TNoJackServer {
 public:
  // Remembers whether the variable was set and its old value, so the destructor can restore it or
  // unset it.
  TNoJackServer()
      : Had(qEnvironmentVariableIsSet("JACK_DEFAULT_SERVER")), Previous(qgetenv("JACK_DEFAULT_SERVER")) {
    // Points JACK clients at a server name that does not exist, so no JACK output can appear.
    qputenv("JACK_DEFAULT_SERVER", "corvella-no-such-server");
  }
  ~TNoJackServer() {
    if (Had)
      qputenv("JACK_DEFAULT_SERVER", Previous);
    else
      qunsetenv("JACK_DEFAULT_SERVER");
  }
  // The device list always holds a default entry, so a count above one means a real output was
  // found.
  static bool OtherOutputExists() {
    TDSDevices d;
    d.Enumerate();
    return d.Count() > 1;
  }

 private:
  bool Had;
  QByteArray Previous;
};

TEST(NoSoundCardTest, DeviceListKeepsOnlyTheDefaultItem) {
  TNoJackServer none;
  TDSDevices devices;
  devices.Enumerate();
  // With a sound card present the case cannot be arranged, so it is skipped.
  if (devices.Count() > 1) GTEST_SKIP() << "this machine has a sound card";
  ASSERT_EQ(devices.Count(), 1);
  // The default entry has an empty identifier, yet it still has a description to show.
  EXPECT_TRUE(devices.GetItem(0).DeviceGuid.isEmpty());
  EXPECT_FALSE(devices.GetItem(0).Description.isEmpty());
}

TEST(NoSoundCardTest, CreatingTheDefaultDeviceRaisesNoDriver) {
  TNoJackServer none;
  if (TNoJackServer::OtherOutputExists()) GTEST_SKIP() << "this machine has a sound card";
  try {
    // An empty identifier asks for the default device.
    TDirectSound ds(QString{});
    FAIL() << "a device was created without any output";
  } catch (const EDirectSoundError& e) {
    // This is the table's no-driver code, the same value as DSERR_NODRIVER.
    EXPECT_EQ(e.ErrorCode, 0x88780078u);
    EXPECT_EQ(e.Message, "DirectSound call failed: 88780078\rNo sound driver is available for use");
  }
}

TEST(NoSoundCardTest, UnknownDeviceRaisesNoDriverAndLeavesPortAudioUsable) {
  // The unknown identifier must raise without the JACK override, on any machine.
  EXPECT_THROW({ TDirectSound ds(QStringLiteral("No host/no such device")); }, EDirectSoundError);
  // Every failed creation gave back its PortAudio reference.
  EXPECT_EQ(Pa_GetDeviceCount(), paNotInitialized);
}

}  // namespace
