/*
 * Sorts the arguments into one run mode before any application object exists. ParseCommandLine
 * looks at the first argument for --help or -h, --version, --export or --analyze; export and
 * analyze keep the rest as Args for their own commands, and become Help when --help or -h comes
 * before "--". Any other first argument starts the window's reading: toolkit options are skipped
 * (with their value when they take one), at most one file is kept, and any other dashed argument
 * is a usage error. UsageText and VersionText hold the fixed texts for Help and Version.
 */
#include "cli/commandline.h"

#include "corvella_version.h"

namespace corvella {

namespace {

// Toolkit options that take a value, and those that do not.
const char* const kToolkitWithValue[] = {"-platform", "-platformpluginpath", "-platformtheme",
                                          "-plugin", "-qwindowgeometry", "-qwindowtitle",
                                          "-qwindowicon", "-display", "-geometry", "-style",
                                          "-stylesheet", "-session", "-name", "-title"};
const char* const kToolkitFlags[] = {"-reverse", "-nograb", "-dograb", "-widgetcount", "-sync"};

// Compares against each C string as Latin-1 text; the auto parameter lets both tables share it.
bool OneOf(const QString& a, const auto& list) {
  for (const char* s : list)
    if (a == QLatin1String(s)) return true;
  return false;
}

}  // namespace

QString UsageText() {
  return QStringLiteral(
      "usage: corvella [FILE]\n"
      "       corvella --export IN OUT [--tempo PERCENT] [--pitch SEMITONES]\n"
      "                [--timbre SEMITONES] [--bitrate KBPS] [--overwrite]\n"
      "       corvella --export IN... --out-dir DIR --format mp3|wav|flac [-j N]\n"
      "                [--tempo PERCENT] [--pitch SEMITONES] [--timbre SEMITONES]\n"
      "                [--bitrate KBPS] [--overwrite]\n"
      "       corvella --analyze FILE...\n"
      "       corvella --help | --version\n"
      "\n"
      "  FILE            an audio file to open in the window\n"
      "  --export        save IN processed as OUT (.mp3, .wav or .flac) without a window;\n"
      "                  an existing OUT (or its .cdg) is kept unless --overwrite is given\n"
      "  --tempo         tempo change in percent, -50 to 100\n"
      "  --pitch         pitch shift in semitones, -12 to 12\n"
      "  --timbre        timbre shift in semitones, -12 to 12\n"
      "  --bitrate       MP3 bitrate: 96, 112, 128, 160, 192, 224, 256 or 320\n"
      "  --overwrite     replace an existing output file and its .cdg\n"
      "  --out-dir       save every IN into DIR as DIR/NAME.FORMAT (NAME: IN's name\n"
      "                  without its extension), each with its tags and .cdg\n"
      "  --format        the type of the files saved into DIR: mp3, wav or flac\n"
      "  -j, --jobs      how many files to save at a time (default: the number of cores)\n"
      "  --analyze       print one JSON line per FILE: its BPM, key and length\n"
      "  --help          print this text\n"
      "  --version       print the version\n");
}

QString VersionText() {
  // The adjacent literals are joined at compile time into one text that ends with a newline.
  return QStringLiteral(CORVELLA_PRODUCT_NAME " " CORVELLA_FILE_VERSION "\n");
}

RunRequest ParseCommandLine(const QStringList& args) {
  RunRequest r;
  // No arguments give the default request: the window, with no file.
  if (args.isEmpty()) return r;
  const QString first = args.first();
  if (first == "--help" || first == "-h") {
    r.Kind = RunKind::Help;
    return r;
  }
  if (first == "--version") {
    r.Kind = RunKind::Version;
    return r;
  }
  if (first == "--export" || first == "--analyze") {
    r.Kind = first == "--export" ? RunKind::Export : RunKind::Analyze;
    // The rest is handed on unchecked; each mode's own parser validates it.
    r.Args = args.mid(1);
    // --help anywhere among the options; after "--" it is a file's name.
    for (const QString& a : r.Args) {
      if (a == "--") break;
      if (a == "--help" || a == "-h") r.Kind = RunKind::Help;
    }
    return r;
  }
  // The window: at most one file, toolkit options passed on.
  bool optionsEnded = false;
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (!optionsEnded && a == "--") {
      optionsEnded = true;
      continue;
    }
    // A lone "-" fails the size test, so it counts as a file name, like anything after "--".
    if (!optionsEnded && a.startsWith('-') && a.size() > 1) {
      if (OneOf(a, kToolkitWithValue)) {
        // Skips the option's value too; when the option is last, i passes the end and the loop
        // just ends, so "-style" alone is accepted.
        ++i;
        continue;
      }
      if (OneOf(a, kToolkitFlags)) continue;
      r.Kind = RunKind::UsageError;
      r.Error = QStringLiteral("unknown option %1").arg(a);
      return r;
    }
    // Example: "a.mp3 b.mp3" keeps a.mp3 as File, then fails on b.mp3.
    if (r.File.isEmpty()) {
      r.File = a;
    } else {
      r.Kind = RunKind::UsageError;
      r.Error = QStringLiteral("only one file can be opened: %1").arg(a);
      return r;
    }
  }
  return r;
}

}  // namespace corvella
