// The update check's rules: version comparison, answer trimming, the request
// address, which addresses may be opened, and the stored addresses.

#include <QSettings>
#include <gtest/gtest.h>

#include "fixtures.h"
#include "update/versioncheck.h"

namespace corvella {}
using namespace corvella;

// Only a well-formed remote that is greater, compared part by part from the left as whole numbers,
// counts as newer. A missing part counts as 0, and anything malformed on either side gives false.
TEST(IsNewerVersion, Table) {
  struct TCase {
    const char* remote;
    const char* local;
    bool newer;
  };
  const TCase cases[] = {
      {"2.5.0.2", "2.5.0.1", true},
      {"2.5.0.1", "2.5.0.1", false},
      {"2.5.0.0", "2.5.0.1", false},
      {"3.0.0.0", "2.99.0.0", true},
      {"2.99.0.0", "3.0.0.0", false},
      {"2.6", "2.5.0.1", true},          // a missing part counts as 0
      {"2.5", "2.5.0.0", false},
      {"2.5.0.0.1", "2.5.0.0", true},    // a fifth part is compared too
      {"2.5.0.1", "2.5.0.1.0", false},
      {"2.5.100.0", "2.6.0.0", false},   // parts of 100 and more stay in their place
      {"2.6.0.0", "2.5.100.0", true},
      {"10.0.0.0", "9.99.99.99", true},
      {"2.05.0.1", "2.5.0.0", true},     // leading zeros are still numbers
      {"18446744073709551615.0", "1.0", true},
      {"18446744073709551616.0", "1.0", false},  // too large to be a number
      {"3", "2.5.0.1", false},           // no "." is no version
      {"", "2.5.0.1", false},
      {"3.0.0.0", "", false},
      {"3.0..0", "2.5.0.1", false},      // empty part
      {"3.0.0.0.", "2.5.0.1", false},
      {"3.0.0.x", "2.5.0.1", false},
      {"3.0.0.-1", "2.5.0.1", false},
      {"+3.0.0.0", "2.5.0.1", false},
      {" 3.0.0.0", "2.5.0.1", false},    // callers trim first
      {"3.0.0.0", "2.5.0.beta", false},
      {"\xd9\xa3.0.0.0", "2.5.0.1", false},  // a digit of another script
  };
  // fromUtf8 turns the non-ASCII row into a single non-Latin digit character, not into Latin-1
  // bytes.
  for (const TCase& c : cases)
    EXPECT_EQ(IsNewerVersion(QString::fromUtf8(c.remote), QString::fromUtf8(c.local)), c.newer)
        << c.remote << " vs " << c.local;
}

// Blanks and control characters, NUL included, are removed only at the ends. An inner space stays,
// and input that is all blanks becomes empty.
TEST(TrimAnswer, RemovesBlanksAndControlCharacters) {
  EXPECT_EQ(TrimAnswer("  2.5.0.1\r\n"), "2.5.0.1");
  EXPECT_EQ(TrimAnswer(QString("\t\x01") + QChar(0) + "2.5.0.1\x1f "), "2.5.0.1");
  EXPECT_EQ(TrimAnswer("2.5 0.1"), "2.5 0.1");
  EXPECT_EQ(TrimAnswer(" \r\n\t"), "");
  EXPECT_EQ(TrimAnswer(""), "");
}

// The request keeps the service's scheme, host, port and path, lower-cased, and appends
// pad/getpad.php. pad= takes only the version file's path, percent-encoded, and drops its host,
// query and fragment. https is accepted for any host, plain http only for loopback addresses,
// localhost and [::1]. A version file without a path is refused.
TEST(VersionRequestUrl, BuildsTheServiceRequest) {
  struct TCase {
    const char* service;
    const char* versionFile;
    const char* request;  // empty: refused
  };
  const TCase cases[] = {
      {"https://updates.corvella.test", "https://www.corvella.test/pad/corvella.xml",
       "https://updates.corvella.test/pad/getpad.php?pad=/pad/corvella.xml&field=version"},
      {"https://updates.corvella.test/", "http://www.corvella.test/pad/corvella.xml?x=1#top",
       "https://updates.corvella.test/pad/getpad.php?pad=/pad/corvella.xml&field=version"},
      {"https://updates.corvella.test:8443/base/", "https://www.corvella.test/a b/c&d.xml",
       "https://updates.corvella.test:8443/base/pad/getpad.php?pad=/a%20b/c%26d.xml&field=version"},
      {"HTTPS://Updates.Corvella.Test", "https://www.corvella.test/p.xml",
       "https://updates.corvella.test/pad/getpad.php?pad=/p.xml&field=version"},
      {"http://127.0.0.1:8080", "https://www.corvella.test/pad/corvella.xml",
       "http://127.0.0.1:8080/pad/getpad.php?pad=/pad/corvella.xml&field=version"},
      {"http://127.9.9.9", "https://www.corvella.test/v.xml",
       "http://127.9.9.9/pad/getpad.php?pad=/v.xml&field=version"},
      {"http://localhost:81", "https://www.corvella.test/v.xml",
       "http://localhost:81/pad/getpad.php?pad=/v.xml&field=version"},
      {"http://[::1]:81", "https://www.corvella.test/v.xml",
       "http://[::1]:81/pad/getpad.php?pad=/v.xml&field=version"},
      {"http://updates.corvella.test", "https://www.corvella.test/v.xml", ""},
      {"http://10.0.0.1", "https://www.corvella.test/v.xml", ""},
      {"http://localhost.corvella.test", "https://www.corvella.test/v.xml", ""},
      {"ftp://updates.corvella.test", "https://www.corvella.test/v.xml", ""},
      {"file:///tmp/answer", "https://www.corvella.test/v.xml", ""},
      {"", "https://www.corvella.test/v.xml", ""},
      {"   ", "https://www.corvella.test/v.xml", ""},
      {"updates.corvella.test", "https://www.corvella.test/v.xml", ""},
      {"https://updates.corvella.test", "", ""},
      {"https://updates.corvella.test", "https://www.corvella.test", ""},
  };
  // A refusal reason is expected exactly when no request comes back. The request is compared fully
  // encoded, so %20 and %26 must appear.
  for (const TCase& c : cases) {
    QString refusal;
    const QUrl url = VersionRequestUrl(c.service, c.versionFile, &refusal);
    EXPECT_EQ(url.toString(QUrl::FullyEncoded), QString(c.request)) << c.service << " " << c.versionFile;
    EXPECT_EQ(refusal.isEmpty(), QString(c.request).size() > 0) << c.service;
  }
  // The version-file address here is 26 + 2047 = 2073 characters and gives an empty request; at
  // 2072 characters one is built.
  const QString longPath = "https://www.corvella.test/" + QString(2047, 'a');
  EXPECT_TRUE(VersionRequestUrl("https://u.corvella.test", longPath).isEmpty());
  EXPECT_FALSE(VersionRequestUrl("https://u.corvella.test", longPath.chopped(1)).isEmpty());
}

TEST(IsWebAddress, OnlyHttpAndHttps) {
  for (const char* yes : {"https://www.corvella.test/", "http://www.corvella.test/x?y=1",
                          "HTTPS://WWW.CORVELLA.TEST", " https://www.corvella.test/setup "})
    EXPECT_TRUE(IsWebAddress(yes)) << yes;
  for (const char* no : {"", "file:///etc/passwd", "javascript:alert(1)", "mailto:a@b.test",
                         "ftp://www.corvella.test/", "/usr/bin/xterm", "www.corvella.test",
                         "https://", "smb://host/share", "data:text/html,hi"})
    EXPECT_FALSE(IsWebAddress(no)) << no;
}

// The values are written inside the Settings group plus one key outside it; the reader must take
// only the group's keys.
TEST(UpdateAddresses, ReadFromTheSettingsGroup) {
  fixtures::TTempDir dir;
  const QString file = dir.file("settings.ini");
  {
    QSettings s(file, QSettings::IniFormat);
    s.setValue("Settings/updateservice", "https://updates.corvella.test");
    s.setValue("Settings/versionfile", "https://www.corvella.test/pad/corvella.xml");
    s.setValue("Settings/downloadurl", "https://www.corvella.test/setup");
    s.setValue("Settings/sitename", "www.corvella.test");
    s.setValue("Settings/productpage", "https://www.corvella.test/corvella");
    s.setValue("Settings/updates", true);
    s.setValue("updateservice", "https://elsewhere.test");  // outside the group: ignored
  }
  QSettings s(file, QSettings::IniFormat);
  const UpdateAddresses a = ReadUpdateAddresses(s);
  EXPECT_EQ(a.ServiceURL, "https://updates.corvella.test");
  EXPECT_EQ(a.URLCurrVerFile, "https://www.corvella.test/pad/corvella.xml");
  EXPECT_EQ(a.DownloadURL, "https://www.corvella.test/setup");
  EXPECT_EQ(a.SiteName, "www.corvella.test");
  EXPECT_EQ(a.ProductPage, "https://www.corvella.test/corvella");
  // An empty group afterwards shows that the reader closed the group it opened.
  EXPECT_EQ(s.group(), "");

  // ConfigureVersionCheck copies four of the addresses into the checker and turns on its failure
  // and download dialogs.
  VersionCheck checker;
  ConfigureVersionCheck(checker, a);
  EXPECT_EQ(checker.ServiceURL, a.ServiceURL);
  EXPECT_EQ(checker.URLCurrVerFile, a.URLCurrVerFile);
  EXPECT_EQ(checker.DownloadURL, a.DownloadURL);
  EXPECT_EQ(checker.SiteName, a.SiteName);
  EXPECT_TRUE(checker.FailureDlg);
  EXPECT_TRUE(checker.DownloadDlg);

  // A file without keys gives all the addresses empty, not an error.
  QSettings empty(dir.file("empty.ini"), QSettings::IniFormat);
  const UpdateAddresses none = ReadUpdateAddresses(empty);
  EXPECT_TRUE(none.ServiceURL.isEmpty() && none.URLCurrVerFile.isEmpty() &&
              none.DownloadURL.isEmpty() && none.SiteName.isEmpty() && none.ProductPage.isEmpty());
}
