#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include "DesktopTestUtil.h"
#include "GtkTestUtil.h"
#include "desktop/FileActions.h"
#include "desktop/SysUtils.h"
#include "gtk/GtkMessageBoxes.h"
#include "site/ResStrings.h"
#include "support/TestSite.h"
#include "support/TestZip.h"
#include "util/Captions.h"
#include "util/RunFolder.h"

using velmora::FormatResString;
using velmora::SFileDoesNotExist;
using velmora::TMsgDlgType;
using velmora::TTemporalFiles;
using velmora::platform::AddDefaultExt;
using velmora::platform::ISaveDialog;
using velmora::platform::TFileActionsSettings;
using velmora::platform::TPackagedFileActions;
using velmora::platform::TSoundState;
using velmora::platform::TSysUtils;
using velmora::testing::FindToplevel;
using velmora::testing::MakeWave;
using velmora::testing::PackedEntry;
using velmora::testing::ReadFileBytes;
using velmora::testing::RunMainLoopUntil;
using velmora::testing::TRecordedMessageBoxes;
using velmora::testing::TScriptedSteps;
using velmora::testing::TTempDir;
using velmora::testing::TTestSite;
using velmora::testing::WriteFileBytes;

namespace fs = std::filesystem;

namespace {

const std::map<std::string, std::string> &PackageFiles() {
  static const std::map<std::string, std::string> files{
      {"site/docs/manual.pdf", "%PDF packaged manual"},
      {"site/docs/readme", "a packaged file without extension"},
      {"site/setup.exe", "#!/bin/sh\nexit 0\n"},
      {"site/tools/setup.exe", "#!/bin/sh\nexit 1\n"},
      {"site/file.zip", std::string("PK\x03\x04 zip \0\x01\xff bytes", 18)},
      {"site/song.mp3", "ID3 song"},
      {"site/my%20file.zip", "the entry named with the escape"},
      {"site/my file.zip", "the entry named with the space"},
      {"site/only here.zip", "found only under the decoded name"},
      {"site/only here.exe", "found only under the decoded name"},
      {"site/pkg.d/setup", "a name whose extension carries a slash"},
      {"site/sounds/a.wav", MakeWave(0.1)},
      {"site/sounds/b.wav", MakeWave(0.2)},
      {"site/sounds/noise.wav", "not a wave at all"},
  };
  return files;
}

std::vector<velmora::testing::TTestZipEntry> PackageEntries() {
  std::vector<velmora::testing::TTestZipEntry> entries;
  for (const auto &[name, data] : PackageFiles()) {
    entries.push_back(PackedEntry(name, data));
  }
  return entries;
}

// Answers as a user would who chooses Answer (a full path), or cancels when
// there is none; remembers what each call was shown.
class TScriptedSaveDialog final : public ISaveDialog {
public:
  struct TShown {
    std::string Filter;
    std::string DefaultExt;
    std::string FileName;
  };
  std::optional<std::string> Answer;
  std::vector<TShown> Shown;

  bool Execute() override {
    Shown.push_back({Filter(), DefaultExt(), FileName()});
    if (!Answer) {
      return false;
    }
    SetFileName(*Answer);
    return true;
  }
};

// Every regular file under folder, as paths relative to it, sorted.
std::vector<std::string> FilesUnder(const std::string &folder) {
  std::vector<std::string> files;
  for (const auto &entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files.push_back(fs::relative(entry.path(), folder).string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool IsRandomName(const std::string &name) {
  return name.size() == 10 &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

unsigned ModeOf(const std::string &path) {
  struct stat info = {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777U : 0U;
}

// The program lives in <root>/app, the temporary folder is <root>/tmp, and
// <root> itself stands for everything outside the two. ShellOpen is recorded
// instead of run: what it does with a path is the system utilities' own test.
class FileActions : public ::testing::Test {
protected:
  FileActions() {
    fs::create_directories(FProgramDir);
    fs::create_directories(FTemporalDir);
    fs::create_directories(FRoot / "saved");
  }

  std::unique_ptr<TPackagedFileActions> Make(std::string extract = "zip mp3 mp4", std::string execute = "exe",
                                             std::unique_ptr<ISaveDialog> dialog = nullptr,
                                             std::string title = "Velmora Test") {
    if (!dialog) {
      auto scripted = std::make_unique<TScriptedSaveDialog>();
      FDialog = scripted.get();
      dialog = std::move(scripted);
    }
    velmora::platform::TFileActionsEnvironment environment;
    environment.ProgramDir = FProgramDir;
    environment.TemporalDir = FTemporalDir;
    environment.ShellOpen = [this](const std::string &path) {
      FOpened.push_back(path);
      return true;
    };
    environment.TemporalList = &FTemporalList;
    return std::make_unique<TPackagedFileActions>(
        FSite.Kit(), TFileActionsSettings{"site", std::move(extract), std::move(execute), std::move(title)},
        std::move(dialog), std::move(environment));
  }

  // Creates each root-relative name: a folder when it ends in "/".
  void CreateLocal(const std::vector<std::string> &names) const {
    for (const std::string &name : names) {
      const fs::path path = FRoot / name;
      if (name.back() == '/') {
        fs::create_directories(path);
      } else {
        fs::create_directories(path.parent_path());
        WriteFileBytes(path.string(), "local " + name);
      }
    }
  }

  // A copy lies directly in the run's private folder, which lies directly
  // in the temporary folder, belongs to this run and to nobody else.
  void ExpectInThePrivateRunFolder(const std::string &copy) const {
    const fs::path folder = fs::path(copy).parent_path();
    EXPECT_EQ(folder.string() + "/", FTemporalList.RunFolderPath()) << copy;
    EXPECT_EQ(folder.parent_path(), fs::path(FTemporalDir)) << copy;
    EXPECT_EQ(velmora::TRunFolder::ParseName(folder.filename().string()), velmora::TRunFolder::ThisRun()) << copy;
    EXPECT_EQ(ModeOf(folder.string()), 0700U) << copy;
  }

  // The copies in the temporary folder and below, as full paths.
  [[nodiscard]] std::vector<std::string> Copies() const {
    std::vector<std::string> copies;
    for (const std::string &name : FilesUnder(FTemporalDir)) {
      copies.push_back(FTemporalDir + "/" + name);
    }
    return copies;
  }

  TTempDir FRoot;
  const std::string FProgramDir = FRoot / "app";
  const std::string FTemporalDir = FRoot / "tmp";
  // The copies are deleted when the list goes, without waiting for any.
  TTemporalFiles FTemporalList{std::chrono::milliseconds{0}, {}, {}};
  TTestSite FSite{PackageEntries()};
  TRecordedMessageBoxes FBoxes;
  std::vector<std::string> FOpened;
  TScriptedSaveDialog *FDialog = nullptr;
};

// ---- OpenFile ------------------------------------------------------------

struct TOpenCase {
  const char *Name;
  std::vector<std::string> Local; // made under <root> first
  std::string Path;
  // What is handed to the desktop: a root-relative path, "copy" for a
  // temporary copy of Entry, or nothing (then the "do not exists" box).
  const char *Opened;
  const char *Entry = "";
  const char *CopyExtension = "";
};

const TOpenCase OpenCases[] = {
    {"LocalFileFirst", {"app/docs/manual.pdf"}, "/docs/manual.pdf", "app/docs/manual.pdf"},
    {"LocalFolder", {"app/docs/"}, "docs/", "app/docs"},
    {"LocalAfterDotDotThatStaysInside",
     {"app/docs/manual.pdf"},
     "docs/../docs/manual.pdf",
     "app/docs/../docs/manual.pdf"},
    {"PackagedCopy", {}, "docs/manual.pdf", "copy", "site/docs/manual.pdf", ".pdf"},
    {"PackagedCopyWithoutExtension", {}, "/docs/readme", "copy", "site/docs/readme", ""},
    {"PackagedWhenTheLocalNameIsAnotherFile",
     {"app/docs/other.pdf"},
     "docs/manual.pdf",
     "copy",
     "site/docs/manual.pdf",
     ".pdf"},
    {"NotOutsideTheProgramFolder", {"secret.pdf"}, "../secret.pdf", nullptr},
    {"Missing", {}, "/docs//none.pdf/", nullptr},
    // A NUL would cut the path for the system: "..\0" would name the folder
    // above the program, "x.sh\0.txt" the program x.sh.
    {"NulAfterDotDot", {"secret.pdf"}, std::string("..\0", 3), nullptr},
    {"NulInAFolderName", {"app/docs/manual.pdf"}, std::string("docs\0/manual.pdf", 16), nullptr},
    {"NulBeforeAnotherExtension", {"app/sub/x.sh"}, std::string("sub/x.sh\0.txt", 13), nullptr},
    {"NulAfterAPackagedName", {}, std::string("docs/manual.pdf\0.txt", 20), nullptr},
    {"NulAlone", {}, std::string("\0", 1), nullptr},
};

class OpenFile : public FileActions, public ::testing::WithParamInterface<TOpenCase> {};

TEST_P(OpenFile, LocalFirstThenATemporaryCopyOtherwiseTheMessage) {
  const TOpenCase &c = GetParam();
  CreateLocal(c.Local);
  const auto actions = Make();
  const bool opened = actions->OpenFile(c.Path);

  if (c.Opened == nullptr) {
    EXPECT_FALSE(opened);
    EXPECT_TRUE(FOpened.empty());
    ASSERT_EQ(FBoxes.Shown().size(), 1U);
    EXPECT_EQ(FBoxes.Shown()[0].Text, FormatResString(SFileDoesNotExist.Text, {c.Path}));
    EXPECT_EQ(FBoxes.Shown()[0].Text, "File \"" + c.Path + "\" do not exists.") << "the path was cut";
    EXPECT_EQ(FBoxes.Shown()[0].Title, "Velmora Test");
    EXPECT_EQ(FBoxes.Shown()[0].Buttons, std::vector{velmora::TMsgDlgBtn::mbOK});
    EXPECT_TRUE(Copies().empty());
    return;
  }
  EXPECT_TRUE(opened);
  EXPECT_TRUE(FBoxes.Shown().empty());
  if (std::string(c.Opened) != "copy") {
    EXPECT_EQ(FOpened, std::vector<std::string>{FRoot / c.Opened});
    EXPECT_TRUE(Copies().empty()) << "the package was not to be touched";
    return;
  }
  const std::vector<std::string> copies = Copies();
  ASSERT_EQ(copies.size(), 1U);
  const std::string name = fs::path(copies[0]).filename().string();
  const std::string extension = c.CopyExtension;
  ASSERT_TRUE(name.ends_with(extension));
  EXPECT_TRUE(IsRandomName(name.substr(0, name.size() - extension.size()))) << name;
  EXPECT_EQ(ReadFileBytes(copies[0]), PackageFiles().at(c.Entry));
  EXPECT_EQ(ModeOf(copies[0]), 0600U);
  ExpectInThePrivateRunFolder(copies[0]);
  EXPECT_EQ(FTemporalList.Files(), copies);
  EXPECT_EQ(FOpened, copies);
}

INSTANTIATE_TEST_SUITE_P(FileActions, OpenFile, ::testing::ValuesIn(OpenCases),
                         [](const ::testing::TestParamInfo<TOpenCase> &param) { return param.param.Name; });

// A copy that cannot be written is one that does not exist afterwards.
TEST_F(FileActions, OpenFileReportsACopyThatCannotBeMade) {
  fs::remove(FTemporalDir);
  const auto actions = Make();
  EXPECT_FALSE(actions->OpenFile("docs/manual.pdf"));
  ASSERT_EQ(FBoxes.Shown().size(), 1U);
  EXPECT_EQ(FBoxes.Shown()[0].Text, "File \"docs/manual.pdf\" do not exists.");
  EXPECT_TRUE(FOpened.empty());
  EXPECT_TRUE(FTemporalList.Files().empty());
}

// The extension of a temporary name is taken from the entry's name or the
// link, where "/" does not end it: 'pkg.d/setup' has the extension
// ".d/setup". In the name of the copy the "/" becomes "_", so the copy is one
// file directly in the temporary folder, not a path through other folders.
TEST_F(FileActions, AnExtensionWithASlashGivesOneFileInTheTemporaryFolder) {
  for (const bool byLink : {false, true}) {
    SCOPED_TRACE(byLink ? "link" : "OpenFile");
    const auto actions = Make("", "d/setup");
    if (byLink) {
      EXPECT_TRUE(actions->HandleDownloableFiles("vel://site/pkg.d/setup"));
    } else {
      EXPECT_TRUE(actions->OpenFile("pkg.d/setup"));
    }
    const std::vector<std::string> files = FilesUnder(FRoot.Path());
    ASSERT_EQ(files.size(), 1U) << "a file was written outside the temporary folder";
    const std::string name = fs::path(files[0]).filename().string();
    const std::string copy = FRoot / files[0];
    EXPECT_EQ(fs::path(files[0]).parent_path().parent_path(), "tmp");
    ExpectInThePrivateRunFolder(copy);
    EXPECT_EQ(name.substr(10), ".d_setup");
    EXPECT_EQ(ReadFileBytes(copy), PackageFiles().at("site/pkg.d/setup"));
    EXPECT_EQ(FOpened, std::vector<std::string>{copy});
    fs::remove(copy);
    FOpened.clear();
  }
}

// The message as GTK shows it: a NUL in the caller's path cannot end the text
// early (it shows as U+FFFD), and a title far too long for a title bar is cut.
TEST_F(FileActions, TheMessageBoxShowsTheWholeTextUnderACutTitle) {
  velmora::platform::TGtkMessageBoxes gtkBoxes;
  velmora::IMessageBoxes *previous = velmora::SetMessageBoxes(&gtkBoxes);
  const std::string title(std::size_t{1} << 20, 'T');
  const auto actions = Make("", "", nullptr, title);
  std::string shownTitle;
  std::string shownText;
  const auto closeAny = [] {
    if (GtkWindow *box = FindToplevel([](GtkWindow *w) { return GTK_IS_MESSAGE_DIALOG(w) != FALSE; })) {
      gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    }
  };
  {
    const TScriptedSteps script({[&] {
                                  GtkWindow *box =
                                      FindToplevel([](GtkWindow *w) { return GTK_IS_MESSAGE_DIALOG(w) != FALSE; });
                                  if (box == nullptr) {
                                    return false;
                                  }
                                  shownTitle = gtk_window_get_title(box);
                                  gchar *text = nullptr;
                                  g_object_get(box, "text", &text, nullptr);
                                  shownText = text != nullptr ? text : "";
                                  g_free(text);
                                  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
                                  return true;
                                }},
                                closeAny);
    EXPECT_FALSE(actions->OpenFile(std::string("..\0/x", 5)));
    EXPECT_FALSE(script.TimedOut());
  }
  velmora::SetMessageBoxes(previous);
  EXPECT_EQ(shownText, "File \"..\xEF\xBF\xBD/x\" do not exists.");
  EXPECT_EQ(shownTitle, velmora::CutCaption(title));
  EXPECT_TRUE(FOpened.empty());
}

// ---- PlayWavSound --------------------------------------------------------

class PlayWavSound : public FileActions {
protected:
  void SetUp() override { ::setenv("VELMORA_AUDIO_SINK", "fakesink sync=true", 1); }
  void TearDown() override {
    TSysUtils::StopCurrentSound();
    ::unsetenv("VELMORA_AUDIO_SINK");
  }
};

TSoundState State() {
  return TSysUtils::CurrentSoundState().State;
}

// A looped sound plays until the next packaged sound replaces it; a path
// that is not in the package changes nothing and says nothing.
TEST_F(PlayWavSound, LoopsUntilReplacedAndIgnoresMissingPaths) {
  const auto actions = Make();
  // A NUL names nothing, also when the name before it is a packaged sound.
  for (const std::string &missing :
       {std::string("sounds/missing.wav"), std::string("sounds/a.wav\0", 13), std::string("sounds/a.wav\0.txt", 17)}) {
    EXPECT_FALSE(actions->PlayWavSound(missing, false)) << missing;
  }
  EXPECT_EQ(State(), TSoundState::Stopped);
  EXPECT_TRUE(actions->LastSound().Memory().empty());

  ASSERT_TRUE(actions->PlayWavSound("/sounds/a.wav/", true));
  EXPECT_EQ(velmora::testing::StreamBytes(actions->LastSound()), PackageFiles().at("site/sounds/a.wav"));
  EXPECT_TRUE(RunMainLoopUntil([] { return TSysUtils::CurrentSoundState().CompletedPasses > 2; }));

  EXPECT_FALSE(actions->PlayWavSound("sounds/missing.wav", true));
  EXPECT_NE(State(), TSoundState::Stopped);
  EXPECT_EQ(velmora::testing::StreamBytes(actions->LastSound()), PackageFiles().at("site/sounds/a.wav"));

  ASSERT_TRUE(actions->PlayWavSound("sounds/b.wav", false));
  EXPECT_EQ(velmora::testing::StreamBytes(actions->LastSound()), PackageFiles().at("site/sounds/b.wav"));
  EXPECT_TRUE(RunMainLoopUntil([] { return State() == TSoundState::Stopped; }));
  EXPECT_EQ(TSysUtils::CurrentSoundState().CompletedPasses, 1U);
  EXPECT_TRUE(FBoxes.Shown().empty());
}

// Bytes that are no sound are refused by the player: false, and no box.
TEST_F(PlayWavSound, RefusedBytesGiveFalse) {
  const auto actions = Make();
  EXPECT_FALSE(actions->PlayWavSound("sounds/noise.wav", false));
  EXPECT_TRUE(FBoxes.Shown().empty());
}

// The sound reads the actions' buffer in place: it is stopped before the
// buffer goes with them.
TEST_F(PlayWavSound, EndsWithTheActions) {
  auto actions = Make();
  ASSERT_TRUE(actions->PlayWavSound("sounds/a.wav", true));
  ASSERT_TRUE(RunMainLoopUntil([] { return State() == TSoundState::Playing; }));
  actions.reset();
  EXPECT_EQ(State(), TSoundState::Stopped);
  EXPECT_EQ(TSysUtils::CurrentSoundPipeline(), nullptr);
}

// ---- HandleDownloableFiles: which links are taken ------------------------

struct TLinkCase {
  const char *Name;
  const char *Url;
  bool Cancel;
  std::vector<std::string> Opened = {}; // "copy" or a root-relative path, in order
  std::vector<std::string> Local = {};  // made under <root> first
  const char *Extract = "zip mp3 mp4";
  const char *Execute = "exe";
  const char *CopyOf = "";
  std::size_t Dialogs = 0; // save dialogs shown (each one cancelled)
};

const TLinkCase LinkCases[] = {
    {"ExecutableUnpackedAndAlsoBesideTheProgram",
     "vel://site/setup.exe",
     true,
     {"copy", "app/setup.exe"},
     {"app/setup.exe"},
     "zip mp3 mp4",
     "exe",
     "site/setup.exe"},
    {"ExecutableOnlyInThePackage", "vel://site/setup.exe", true, {"copy"}, {}, "zip mp3 mp4", "exe", "site/setup.exe"},
    {"ExecutableOnlyBesideTheProgram", "vel://site/tool.exe", true, {"app/tool.exe"}, {"app/tool.exe"}},
    {"ExecutableNowhereStillCancels", "vel://site/none.exe", true},
    {"SchemeAndRootNameInAnyCase",
     "VEL://SITE/tools/setup.exe",
     true,
     {"copy", "app/tools/setup.exe"},
     {"app/tools/setup.exe"},
     "zip mp3 mp4",
     "exe",
     "site/tools/setup.exe"},
    {"LinkClimbingOutOfTheProgramFolder", "vel://site/../outside.exe", true, {}, {"outside.exe"}},
    {"LetterCaseOfTheExtensionCounts", "vel://site/data.ZIP", false},
    {"QueryBelongsToTheExtension", "vel://site/file.zip?x=1", false},
    {"WebAddress", "https://example.com/setup.exe", false, {}, {"app/setup.exe"}},
    {"AboutBlank", "about:blank", false},
    {"FileUrl", "file:///tmp/setup.exe", false},
    {"EmptySettingsTakeNoExecutable", "vel://site/setup.exe", false, {}, {"app/setup.exe"}, "", ""},
    {"EmptySettingsTakeNoArchive", "vel://site/file.zip", false, {}, {}, "", ""},
    {"SavedExtensionOffersTheDialog", "vel://site/file.zip", true, {}, {}, "zip mp3 mp4", "exe", "", 1},
    {"NoDialogForAMissingEntry", "vel://site/none.zip", true},
    {"NotPercentDecoded", "vel://site/my%20file.zip", true, {}, {}, "zip", "", "", 1},
    {"DecodedNameIsNotTried", "vel://site/only%20here.zip", true, {}, {}, "zip", "", "", 0},
    {"DecodedNameIsNotTriedForExecutables", "vel://site/only%20here.exe", true},
    {"BothListsNameIt", "vel://site/setup.exe", true, {"copy"}, {}, "exe", "exe", "site/setup.exe", 1},
    {"EmptyElementsNameNothing", "vel://site/docs", false, {}, {}, "zip  mp3 ", "exe "},
    {"EmptyElementsLeaveTheOthers", "vel://site/setup.exe", true, {"copy"}, {}, "zip ", " exe ", "site/setup.exe"},
};

class Link : public FileActions, public ::testing::WithParamInterface<TLinkCase> {};

TEST_P(Link, IsTakenExactlyWhenAListNamesItsExtension) {
  const TLinkCase &c = GetParam();
  CreateLocal(c.Local);
  const auto actions = Make(c.Extract, c.Execute);
  EXPECT_EQ(actions->HandleDownloableFiles(c.Url), c.Cancel);
  EXPECT_EQ(FDialog->Shown.size(), c.Dialogs);
  EXPECT_TRUE(FBoxes.Shown().empty());

  const std::vector<std::string> copies = Copies();
  std::vector<std::string> expected;
  for (const std::string &opened : c.Opened) {
    expected.push_back(opened == "copy" ? (copies.empty() ? "(no copy)" : copies[0]) : FRoot / opened);
  }
  EXPECT_EQ(FOpened, expected);
  EXPECT_EQ(FTemporalList.Files(), copies);
  EXPECT_EQ(copies.size(), std::string(c.CopyOf).empty() ? 0U : 1U);
  for (const std::string &copy : copies) {
    const std::string name = fs::path(copy).filename().string();
    EXPECT_TRUE(IsRandomName(name.substr(0, 10)) && name.substr(10) == ".exe") << name;
    EXPECT_EQ(ReadFileBytes(copy), PackageFiles().at(c.CopyOf));
    EXPECT_EQ(ModeOf(copy), 0700U);
    ExpectInThePrivateRunFolder(copy);
  }
}

INSTANTIATE_TEST_SUITE_P(FileActions, Link, ::testing::ValuesIn(LinkCases),
                         [](const ::testing::TestParamInfo<TLinkCase> &param) { return param.param.Name; });

// ---- HandleDownloableFiles: the save pass ----------------------------------

struct TSaveCase {
  const char *Name;
  const char *Url;
  const char *Answer; // root-relative; nullptr cancels
  const char *Entry;  // whose bytes the answer must hold ("" when nothing is written)
  const char *Filter;
  const char *DefaultExt;
  const char *Before = nullptr; // content of the answer before the call
};

const TSaveCase SaveCases[] = {
    {"AcceptWritesTheExactBytes", "vel://site/file.zip", "saved/out.zip", "site/file.zip", "ZIP|*.zip", "zip"},
    {"ReplacesAnExistingFile", "vel://site/file.zip", "saved/out.zip", "site/file.zip", "ZIP|*.zip", "zip",
     "an older and longer file that is replaced whole"},
    {"CancelWritesNothing", "vel://site/file.zip", nullptr, "", "ZIP|*.zip", "zip"},
    {"DigitsStayInTheFilter", "vel://site/song.mp3", "saved/song.mp3", "site/song.mp3", "MP3|*.mp3", "mp3"},
    {"EscapedNameLookedUpAsItIs", "vel://site/my%20file.zip", "saved/enc.zip", "site/my%20file.zip", "ZIP|*.zip",
     "zip"},
};

class SavePass : public FileActions, public ::testing::WithParamInterface<TSaveCase> {};

TEST_P(SavePass, OffersTheEntryAndOpensWhatWasSaved) {
  const TSaveCase &c = GetParam();
  const auto actions = Make();
  if (c.Answer != nullptr) {
    FDialog->Answer = FRoot / c.Answer;
  }
  if (c.Before != nullptr) {
    WriteFileBytes(FRoot / c.Answer, c.Before);
    ::chmod((FRoot / c.Answer).c_str(), 0640);
  }
  EXPECT_TRUE(actions->HandleDownloableFiles(c.Url));
  ASSERT_EQ(FDialog->Shown.size(), 1U);
  EXPECT_EQ(FDialog->Shown[0].Filter, c.Filter);
  EXPECT_EQ(FDialog->Shown[0].DefaultExt, c.DefaultExt);
  EXPECT_TRUE(FBoxes.Shown().empty());
  EXPECT_TRUE(Copies().empty());

  if (c.Answer == nullptr) {
    EXPECT_TRUE(FilesUnder(FRoot / "saved").empty());
    EXPECT_TRUE(FOpened.empty());
    return;
  }
  const std::string target = FRoot / c.Answer;
  EXPECT_EQ(FilesUnder(FRoot / "saved"), std::vector<std::string>{fs::path(c.Answer).filename().string()})
      << "only the chosen file, no leftover";
  EXPECT_EQ(ReadFileBytes(target), PackageFiles().at(c.Entry));
  if (c.Before != nullptr) {
    EXPECT_EQ(ModeOf(target), 0640U) << "a replaced file keeps its permissions";
  }
  EXPECT_EQ(FOpened, std::vector<std::string>{target});
}

INSTANTIATE_TEST_SUITE_P(FileActions, SavePass, ::testing::ValuesIn(SaveCases),
                         [](const ::testing::TestParamInfo<TSaveCase> &param) { return param.param.Name; });

// The user learns that the chosen file was not written; nothing is opened
// and the navigation is still cancelled.
TEST_F(FileActions, ASaveThatFailsIsReported) {
  const auto actions = Make();
  FDialog->Answer = FRoot / "no-such-folder/out.zip";
  EXPECT_TRUE(actions->HandleDownloableFiles("vel://site/file.zip"));
  ASSERT_EQ(FBoxes.Shown().size(), 1U);
  EXPECT_EQ(FBoxes.Shown()[0].Type, TMsgDlgType::mtError);
  EXPECT_NE(FBoxes.Shown()[0].Text.find(FRoot / "no-such-folder/out.zip"), std::string::npos) << FBoxes.Shown()[0].Text;
  EXPECT_TRUE(FOpened.empty());
  EXPECT_FALSE(fs::exists(FRoot / "no-such-folder"));
}

// ---- The save pass over files that exist ------------------------------------

// Acts as another user (uid and gid 65534) on the calling thread only: the
// kernel keeps credentials per thread, and the raw system calls change this
// thread's alone (glibc's wrappers would change every thread of the process).
// Root, who may write anywhere, then meets the refusals a user meets. Not
// active when the test does not run as root.
class TActAsAnotherUser {
public:
  static constexpr uid_t Uid = 65534;
  static constexpr gid_t Gid = 65534;

  explicit TActAsAnotherUser(bool wanted) {
    FActive = wanted && ::geteuid() == 0 && ::syscall(SYS_setresgid, -1, Gid, -1) == 0;
    if (FActive && ::syscall(SYS_setresuid, -1, Uid, -1) != 0) {
      ::syscall(SYS_setresgid, -1, 0, -1);
      FActive = false;
    }
  }
  TActAsAnotherUser(const TActAsAnotherUser &) = delete;
  TActAsAnotherUser &operator=(const TActAsAnotherUser &) = delete;
  ~TActAsAnotherUser() {
    if (FActive) {
      ::syscall(SYS_setresuid, -1, 0, -1);
      ::syscall(SYS_setresgid, -1, 0, -1);
    }
  }

private:
  bool FActive = false;
};

struct TExistingTarget {
  enum class TKind {
    None,         // no file of that name
    Plain,        // a file of the user's own
    HardLinked,   // a file with a second name in another folder
    SymbolicLink, // a link to a file in another folder
    OtherOwner,   // a file of another user's, writable for the saver (root)
    OtherGroup,   // a file of the user's own that belongs to another group
  };
  const char *Name;
  TKind Kind;
  bool FolderRefuses;  // the target's folder takes no new file from the saver
  bool TargetWritable; // the saver may write the existing file
  bool Saved;          // the entry's bytes end up in the target
  bool KeepsTheFile;   // the target is still the file (inode) it was
};

using enum TExistingTarget::TKind;

const TExistingTarget ExistingTargets[] = {
    {"PlainFileIsReplacedWhole", Plain, false, true, true, false},
    {"HardLinkKeepsItsOtherName", HardLinked, false, true, true, true},
    {"SymbolicLinkStaysALink", SymbolicLink, false, true, true, true},
    {"AnotherUsersFileKeepsItsOwner", OtherOwner, false, true, true, true},
    {"FileOfAnotherGroupKeepsItsGroup", OtherGroup, false, true, true, false},
    {"FolderWithoutNewFilesWritableFileIsWrittenInPlace", Plain, true, true, true, true},
    {"FolderWithoutNewFilesAndNoFileIsRefused", None, true, true, false, false},
    {"FolderWithoutNewFilesReadOnlyFileIsRefused", Plain, true, false, false, true},
};

class SaveOverExisting : public FileActions, public ::testing::WithParamInterface<TExistingTarget> {};

TEST_P(SaveOverExisting, KeepsWhatTheUserExpectsOfTheFile) {
  const TExistingTarget &c = GetParam();
  const bool root = ::geteuid() == 0;
  if ((c.Kind == OtherOwner || c.Kind == OtherGroup) && !root) {
    GTEST_SKIP() << "giving a file to another user or group takes root";
  }
  const std::string folder = FRoot / "locked";
  const std::string target = folder + "/out.zip";
  const std::string elsewhere = FRoot / "saved/other-name.zip";
  const std::string before = "the file as it was before the save, longer than the entry";
  fs::create_directories(folder);
  switch (c.Kind) {
  case None:
    break;
  case Plain:
  case OtherOwner:
  case OtherGroup:
    WriteFileBytes(target, before);
    break;
  case HardLinked:
    WriteFileBytes(target, before);
    fs::create_hard_link(target, elsewhere);
    break;
  case SymbolicLink:
    WriteFileBytes(elsewhere, before);
    fs::create_symlink(elsewhere, target);
    break;
  }
  // The saver is this user, or (as root, for the refusing folder) another
  // one acting on this thread: the folder stays root's, the file is theirs.
  const bool actAsOther = c.FolderRefuses && root;
  if (actAsOther) {
    // The other user reaches the folder (the test's own is root's alone).
    ASSERT_EQ(::chmod(FRoot.Path().c_str(), 0711), 0);
    if (c.Kind != None) {
      ASSERT_EQ(::chown(target.c_str(), TActAsAnotherUser::Uid, TActAsAnotherUser::Gid), 0);
    }
  }
  if (c.Kind == OtherOwner) {
    ASSERT_EQ(::chown(target.c_str(), TActAsAnotherUser::Uid, TActAsAnotherUser::Gid), 0);
  }
  if (c.Kind == OtherGroup) {
    ASSERT_EQ(::chown(target.c_str(), static_cast<uid_t>(-1), TActAsAnotherUser::Gid), 0);
  }
  if (c.Kind != None) {
    ASSERT_EQ(::chmod(target.c_str(), c.TargetWritable ? 0640 : 0440), 0);
  }
  if (c.FolderRefuses && !root) {
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  }
  struct stat was = {};
  const bool existed = ::stat(target.c_str(), &was) == 0;

  const auto actions = Make();
  FDialog->Answer = target;
  {
    const TActAsAnotherUser saver(actAsOther);
    EXPECT_TRUE(actions->HandleDownloableFiles("vel://site/file.zip"));
  }
  ::chmod(folder.c_str(), 0755);

  const std::string entry = PackageFiles().at("site/file.zip");
  EXPECT_EQ(ReadFileBytes(target), c.Saved ? entry : (existed ? before : std::string()));
  // Nothing is left beside the target.
  std::vector<std::string> names;
  for (const auto &item : fs::directory_iterator(folder)) {
    names.push_back(item.path().filename().string());
  }
  EXPECT_EQ(names, existed || c.Saved ? std::vector<std::string>{"out.zip"} : std::vector<std::string>{});
  if (c.Saved) {
    EXPECT_TRUE(FBoxes.Shown().empty());
    EXPECT_EQ(FOpened, std::vector<std::string>{target});
  } else {
    ASSERT_EQ(FBoxes.Shown().size(), 1U);
    EXPECT_EQ(FBoxes.Shown()[0].Type, TMsgDlgType::mtError);
    EXPECT_NE(FBoxes.Shown()[0].Text.find("Cannot create file \"" + target + "\""), std::string::npos)
        << FBoxes.Shown()[0].Text;
    EXPECT_TRUE(FOpened.empty());
  }
  if (!existed) {
    return;
  }
  struct stat now = {};
  ASSERT_EQ(::stat(target.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino == was.st_ino, c.KeepsTheFile);
  EXPECT_EQ(now.st_uid, was.st_uid) << "the owner stays";
  EXPECT_EQ(now.st_gid, was.st_gid) << "the group stays";
  EXPECT_EQ(now.st_mode, was.st_mode) << "the permissions stay";
  switch (c.Kind) {
  case HardLinked:
    EXPECT_EQ(now.st_nlink, 2U);
    EXPECT_EQ(ReadFileBytes(elsewhere), entry) << "the other name shows the saved bytes";
    break;
  case SymbolicLink: {
    struct stat link = {};
    ASSERT_EQ(::lstat(target.c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(ReadFileBytes(elsewhere), entry);
    break;
  }
  default:
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(FileActions, SaveOverExisting, ::testing::ValuesIn(ExistingTargets),
                         [](const ::testing::TestParamInfo<TExistingTarget> &param) { return param.param.Name; });

// ---- Names ---------------------------------------------------------------

TEST(FileActionNames, ExtensionRunsFromTheLastDotUnlessABackslashOrColonFollows) {
  constexpr std::pair<const char *, const char *> cases[] = {
      {"site/docs/manual.pdf", ".pdf"},
      {"vel://site/file.zip?x=1", ".zip?x=1"},
      {"a.b/c", ".b/c"},
      {"a.b\\c", ""},
      {"vel://site", ""},
      {"readme", ""},
      {"archive.tar.gz", ".gz"},
      {"name.", "."},
      {"c:a.b", ".b"},
  };
  for (const auto &[path, extension] : cases) {
    EXPECT_EQ(TPackagedFileActions::ExtractFileExt(path), extension) << path;
  }
}

TEST(FileActionNames, DefaultExtensionOnlyForANameWithoutOne) {
  constexpr std::array<std::array<const char *, 3>, 6> cases{{
      {"/d/out", "zip", "/d/out.zip"},
      {"/d/out.bin", "zip", "/d/out.bin"},
      {"/d.x/out", "zip", "/d.x/out.zip"},
      {"/d/out", "", "/d/out"},
      {"/d/.hidden", "zip", "/d/.hidden"},
      {"/d/out", "b/c", "/d/out.b_c"},
  }};
  for (const auto &[name, ext, expected] : cases) {
    EXPECT_EQ(AddDefaultExt(name, ext), expected) << name << " + " << ext;
  }
}

// ---- The GTK save dialog -------------------------------------------------

GtkFileChooserDialog *OpenSaveDialog() {
  return GTK_FILE_CHOOSER_DIALOG(
      FindToplevel([](GtkWindow *window) { return GTK_IS_FILE_CHOOSER_DIALOG(window) != FALSE; }));
}

// The filter's name and its patterns.
std::pair<std::string, std::vector<std::string>> FilterOf(GtkFileFilter *filter) {
  GVariant *variant = g_variant_ref_sink(gtk_file_filter_to_gvariant(filter));
  const gchar *name = nullptr;
  GVariantIter *rules = nullptr;
  g_variant_get(variant, "(&sa(us))", &name, &rules);
  std::pair<std::string, std::vector<std::string>> out{name, {}};
  guint32 kind = 0;
  const gchar *rule = nullptr;
  while (g_variant_iter_next(rules, "(u&s)", &kind, &rule)) {
    out.second.emplace_back(rule);
  }
  g_variant_iter_free(rules);
  g_variant_unref(variant);
  return out;
}

// The chooser lists a saved file among the user's recent files; the test's
// entries are taken out again when it ends.
class TForgetRecent {
public:
  explicit TForgetRecent(std::vector<std::string> paths) : FPaths(std::move(paths)) {}
  TForgetRecent(const TForgetRecent &) = delete;
  TForgetRecent &operator=(const TForgetRecent &) = delete;
  ~TForgetRecent() {
    GtkRecentManager *recent = gtk_recent_manager_get_default();
    bool written = false;
    const gulong handler =
        g_signal_connect_data(recent, "changed", G_CALLBACK(+[](bool *flag) { *flag = true; }), &written, nullptr,
                              static_cast<GConnectFlags>(G_CONNECT_AFTER | G_CONNECT_SWAPPED));
    bool removed = false;
    for (const std::string &path : FPaths) {
      const velmora::platform::TGCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
      removed = gtk_recent_manager_remove_item(recent, uri.get(), nullptr) != FALSE || removed;
    }
    if (removed) {
      RunMainLoopUntil([&written] { return written; }, std::chrono::seconds(5));
    }
    g_signal_handler_disconnect(recent, handler);
  }

private:
  std::vector<std::string> FPaths;
};

// The real dialog, as a user drives it: the first time a name without
// extension is typed and Save pressed; the second time the dialog shows the
// name chosen before, and is cancelled.
TEST_F(FileActions, GtkSaveDialogSavesUnderTheChosenNameAndRemembersIt) {
  // The chooser stores its view settings through GSettings when it closes;
  // in memory here, so the tests neither touch nor complain about the
  // user's settings store (unreachable without a session bus).
  ::setenv("GSETTINGS_BACKEND", "memory", 0);
  const auto actions = Make("zip", "", std::make_unique<velmora::platform::TGtkSaveDialog>());
  const std::string folder = FRoot / "saved";
  const std::string target = folder + "/chosen.zip";
  const TForgetRecent forget({folder + "/chosen", target});
  const auto closeAny = [] {
    if (GtkFileChooserDialog *dialog = OpenSaveDialog()) {
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    }
  };

  {
    const TScriptedSteps script({[&] {
                                   GtkFileChooserDialog *dialog = OpenSaveDialog();
                                   if (dialog == nullptr) {
                                     return false;
                                   }
                                   GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
                                   EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
                                   EXPECT_NE(gtk_window_get_modal(GTK_WINDOW(dialog)), FALSE);
                                   const velmora::platform::TGCharPtr name(gtk_file_chooser_get_current_name(chooser));
                                   EXPECT_STREQ(name.get(), "");
                                   GSList *filters = gtk_file_chooser_list_filters(chooser);
                                   EXPECT_EQ(g_slist_length(filters), 1U);
                                   if (filters != nullptr) {
                                     const auto filter = FilterOf(GTK_FILE_FILTER(filters->data));
                                     EXPECT_EQ(filter.first, "ZIP");
                                     EXPECT_EQ(filter.second, std::vector<std::string>{"*.zip"});
                                   }
                                   g_slist_free(filters);
                                   gtk_file_chooser_set_current_folder(chooser, folder.c_str());
                                   gtk_file_chooser_set_current_name(chooser, "chosen");
                                   return true;
                                 },
                                 // The chooser reads the new folder in the background and
                                 // takes Save only once it has; pressed again now and then
                                 // until the dialog is gone, as an impatient user does.
                                 [&, ticks = 0]() mutable {
                                   GtkFileChooserDialog *dialog = OpenSaveDialog();
                                   if (dialog != nullptr && ++ticks % 10 == 0) {
                                     gtk_button_clicked(GTK_BUTTON(
                                         gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT)));
                                   }
                                   return false;
                                 }},
                                closeAny);
    EXPECT_TRUE(actions->HandleDownloableFiles("vel://site/file.zip"));
    EXPECT_FALSE(script.TimedOut());
  }
  EXPECT_EQ(ReadFileBytes(target), PackageFiles().at("site/file.zip"));
  EXPECT_EQ(FOpened, std::vector<std::string>{target});
  EXPECT_EQ(actions->FileSaveDialog().FileName(), target);

  std::string presetName;
  std::string presetFolder;
  {
    const TScriptedSteps script(
        {[&] {
          GtkFileChooserDialog *dialog = OpenSaveDialog();
          if (dialog == nullptr) {
            return false;
          }
          // The folder is read in the background before the chooser reports it.
          const velmora::platform::TGCharPtr current(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog)));
          if (!current) {
            return false;
          }
          const velmora::platform::TGCharPtr name(gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog)));
          presetName = name ? name.get() : "";
          presetFolder = current.get();
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
          return true;
        }},
        closeAny);
    EXPECT_TRUE(actions->HandleDownloableFiles("vel://site/file.zip"));
    EXPECT_FALSE(script.TimedOut());
  }
  EXPECT_EQ(presetName, "chosen.zip");
  EXPECT_EQ(presetFolder, folder);
  EXPECT_EQ(FOpened.size(), 1U) << "a cancelled dialog opens nothing";
  EXPECT_EQ(OpenSaveDialog(), nullptr);
}

} // namespace
