// Packaged <audio> and <video>: real WebKit views play entries of a real
// package through the media extension, which reads the package file in the
// web process. The package is made with the test support's ZIP writer in the
// forms the packer writes (stored and encrypted for compressed formats,
// deflated and encrypted otherwise), plus a plain stored entry.
//
// Under Xvfb there is no sound card and no sound server. WebKit's player
// always takes GStreamer's autoaudiosink, which picks the sound server's sink
// by rank and then fails to connect. The web processes of these tests get
// every device sink ranked out (GST_PLUGIN_FEATURE_RANK, inherited from this
// process), so autoaudiosink falls back to its fake sink, which keeps the
// clock: audio plays to its end at normal speed without sound.
#include <gtest/gtest.h>

#include <gst/gst.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "BrowserTestHost.h"
#include "BuildConfig.h"
#include "archive/AbZipKit.h"
#include "site/ElfResources.h"
#include "site/ExeHtmlSite.h"
#include "site/SeekIndex.h"
#include "site/SiteRequest.h"
#include "support/TestPaths.h"
#include "support/TestSite.h"
#include "support/TestZip.h"
#include "webext/PackageMedia.h"
#include "webkit/MediaSupport.h"
#include "webkit/WebBrowser.h"

namespace velmora::testing {
namespace {

std::string Fixture(const std::string &name) {
  return ReadFileBytes(std::string(velmora::testing::TestDataDir()) + "/media/" + name);
}

TTestZipEntry StoredEntry(std::string name, std::string data, bool encrypted = true) {
  TTestZipEntry entry;
  entry.Name = std::move(name);
  entry.Data = std::move(data);
  entry.Method = 0;
  if (encrypted) {
    entry.Password = PackagePassword();
  }
  return entry;
}

// The page's side: one media element at a time, its events in window.__r.
constexpr const char *IndexPage = R"(<!DOCTYPE html><html><body><script>
window.start = function (tag, src, loop) {
  const r = { events: [], error: null, seeks: 0 };
  window.__r = r;
  if (window.__m) { window.__m.pause(); window.__m.remove(); }
  const m = document.createElement(tag);
  m.loop = loop;
  m.preload = 'auto';
  for (const name of ['loadedmetadata', 'canplay', 'playing', 'ended', 'seeked', 'error']) {
    m.addEventListener(name, () => {
      r.events.push(name);
      if (name === 'loadedmetadata') r.duration = m.duration;
      if (name === 'seeked') { r.seeks++; r.time = m.currentTime; }
      if (name === 'error') r.error = m.error ? m.error.code : -1;
    });
  }
  m.src = src;
  document.body.appendChild(m);
  window.__m = m;
};
window.has = (name) => window.__r.events.includes(name);
</script></body></html>)";

// One window, one web context with the extension, one package for every row.
class TMediaEnvironment {
public:
  TMediaEnvironment() : FContext(webkit_web_context_new_ephemeral()), FMain("Media") {
    std::vector<TTestZipEntry> entries{PackedEntry("root/index.html", IndexPage)};
    for (const char *name :
         {"tone.wav", "tone.ogg", "tone.opus", "tone.mp3", "clip.webm", "clip-vp9.webm", "tone.m4a"}) {
      entries.push_back(StoredEntry(std::string("root/media/") + name, Fixture(name)));
    }
    entries.push_back(PackedEntry("root/media/deflated.webm", Fixture("clip.webm")));
    entries.push_back(StoredEntry("root/media/plain.wav", Fixture("tone.wav"), false));
    FSite = std::make_unique<TTestSite>(entries);
    FPackagePath = FDir / "site.zip";
    WriteFileBytes(FPackagePath, FSite->Bytes());
    const char *ranks = g_getenv(RankVariable);
    FSavedRanks = ranks != nullptr ? std::optional<std::string>(ranks) : std::nullopt;
    g_setenv(RankVariable, NoDeviceSinks, TRUE);
    FRunFolder = FDir / "run";
    ::mkdir(FRunFolder.c_str(), 0700);

    platform::TWebBrowser::SetWebContext(FContext);
    FSession = platform::InstallWebKitInternetSession(FContext);
    FRequests = std::make_unique<TSiteRequestHandler>(FSite->Kit(), "root", "Media");
    FProtocol.SetProtocol("vel");
    FProtocol.SetOnRequestStream(
        [this](protocol::TInternetProtocol *, const std::string &request, std::unique_ptr<TStream> &stream) {
          FRequests->HandleProtocolRequest(request, stream);
          if (stream) {
            stream->SetPosition(0);
          }
        });
    FProtocol.SetActive(true);
    platform::TMediaPackage package;
    package.Path = FPackagePath;
    package.Size = FSite->Bytes().size();
    package.Password = PackagePassword();
    platform::EnablePackagedMedia(FContext, FRunFolder, package);
    FMain.CreateBrowser();
  }
  TMediaEnvironment(const TMediaEnvironment &) = delete;
  TMediaEnvironment &operator=(const TMediaEnvironment &) = delete;
  ~TMediaEnvironment() {
    FMain.Browser.reset();
    FProtocol.SetActive(false);
    protocol::SetInternetSession(nullptr);
    FSession = nullptr;
    platform::TWebBrowser::SetWebContext(nullptr);
    g_object_unref(FContext);
    if (FSavedRanks) {
      g_setenv(RankVariable, FSavedRanks->c_str(), TRUE);
    } else {
      g_unsetenv(RankVariable);
    }
  }

  [[nodiscard]] WebKitWebView *View() const { return FMain.Browser->WebBrowser->View(); }
  [[nodiscard]] platform::TWebBrowser &Browser() const { return *FMain.Browser->WebBrowser; }
  [[nodiscard]] const std::string &RunFolder() const noexcept { return FRunFolder; }

  bool OpenIndex() { return LoadAndWait(Browser(), "vel://root/index.html"); }

  // Waits until the script's condition holds (or an error came, when
  // stopOnError); its final value.
  bool WaitFor(const std::string &condition, bool stopOnError = true) {
    const std::string script = stopOnError ? "(" + condition + ") || window.__r.error !== null" : condition;
    SpinUntil([&] { return Eval(View(), script) == "true"; }, std::chrono::seconds(30));
    return Eval(View(), condition) == "true";
  }
  std::string State() { return Eval(View(), "JSON.stringify(window.__r)"); }

  THttpServer Http;

private:
  static constexpr const char *RankVariable = "GST_PLUGIN_FEATURE_RANK";
  static constexpr const char *NoDeviceSinks =
      "pulsesink:NONE,alsasink:NONE,jackaudiosink:NONE,oss4sink:NONE,osssink:NONE,pipewiresink:NONE,"
      "openalsink:NONE";

  std::optional<std::string> FSavedRanks;
  TTempDir FDir;
  WebKitWebContext *FContext;
  protocol::TSchemeRegistryScope FRegistry;
  protocol::TComPtr<platform::TWebKitInternetSession> FSession;
  protocol::TInternetProtocol FProtocol;
  std::unique_ptr<TTestSite> FSite;
  std::unique_ptr<TSiteRequestHandler> FRequests;
  std::string FPackagePath;
  std::string FRunFolder;
  TTestMainForm FMain;
};

std::unique_ptr<TMediaEnvironment> Environment;

TMediaEnvironment &Shared() {
  if (!Environment) {
    Environment = std::make_unique<TMediaEnvironment>();
  }
  return *Environment;
}

struct TMediaRow {
  const char *Name;
  const char *Tag;
  const char *Entry; // under root/media/
  // A decoder outside the plugin sets every install has, or nullptr: the row
  // is skipped without it.
  const char *Decoder = nullptr;
};

std::ostream &operator<<(std::ostream &out, const TMediaRow &row) {
  return out << row.Name;
}

class MediaPlayTest : public ::testing::TestWithParam<TMediaRow> {
protected:
  static void TearDownTestSuite() { Environment.reset(); }
};

// Each format: duration reported, a seek while paused lands where asked, the
// rest plays to its end, and a seek back after the end plays again to it.
TEST_P(MediaPlayTest, PlaysSeeksAndEnds) {
  const TMediaRow &row = GetParam();
  if (row.Decoder != nullptr) {
    GstElementFactory *factory = gst_element_factory_find(row.Decoder);
    if (factory == nullptr) {
      GTEST_SKIP() << "GStreamer has no " << row.Decoder << " here (gstreamer1.0-libav)";
    }
    gst_object_unref(factory);
  }
  TMediaEnvironment &env = Shared();
  ASSERT_TRUE(env.OpenIndex());
  Eval(env.View(), std::string("start('") + row.Tag + "', 'vel://root/media/" + row.Entry + "', false)");

  ASSERT_TRUE(env.WaitFor("has('canplay')")) << env.State();
  const double duration = std::stod(Eval(env.View(), "window.__m.duration"));
  EXPECT_GT(duration, 0.8) << env.State();
  EXPECT_LT(duration, 1.3) << env.State();

  Eval(env.View(), "window.__m.currentTime = 0.5");
  ASSERT_TRUE(env.WaitFor("window.__r.seeks >= 1")) << env.State();
  EXPECT_NEAR(std::stod(Eval(env.View(), "window.__r.time")), 0.5, 0.15) << env.State();

  Eval(env.View(), "window.__m.play()");
  ASSERT_TRUE(env.WaitFor("has('ended')")) << env.State();

  Eval(env.View(), "window.__r.events = []; window.__m.currentTime = 0.1; window.__m.play()");
  ASSERT_TRUE(env.WaitFor("has('seeked') && has('ended')")) << env.State();
  EXPECT_EQ(Eval(env.View(), "window.__r.error"), "null");
}

constexpr TMediaRow MediaRows[] = {
    {"Wav", "audio", "tone.wav"},
    {"OggVorbis", "audio", "tone.ogg"},
    {"OggOpus", "audio", "tone.opus"},
    {"Mp3", "audio", "tone.mp3"},
    {"WebmVp8", "video", "clip.webm"},
    {"WebmVp9", "video", "clip-vp9.webm"},
    {"Mp4Aac", "audio", "tone.m4a", "avdec_aac"},
    {"DeflatedWebm", "video", "deflated.webm"},
    {"UnencryptedWav", "audio", "plain.wav"},
};

INSTANTIATE_TEST_SUITE_P(Formats, MediaPlayTest, ::testing::ValuesIn(MediaRows),
                         [](const ::testing::TestParamInfo<TMediaRow> &rowInfo) {
                           return std::string(rowInfo.param.Name);
                         });

class MediaTest : public ::testing::Test {
protected:
  static void TearDownTestSuite() { Environment.reset(); }
};

// A looping element goes back to the start at its end instead of ending.
TEST_F(MediaTest, LoopStartsAgainAtTheEnd) {
  TMediaEnvironment &env = Shared();
  ASSERT_TRUE(env.OpenIndex());
  Eval(env.View(), "start('audio', 'vel://root/media/tone.wav', true); window.__m.play()");
  ASSERT_TRUE(env.WaitFor("has('playing') && window.__r.seeks >= 1")) << env.State();
  EXPECT_EQ(Eval(env.View(), "has('ended')"), "false") << env.State();
  EXPECT_EQ(Eval(env.View(), "window.__m.paused"), "false");
  Eval(env.View(), "window.__m.pause()");
}

// A name the package does not hold is a media error, not a hang.
TEST_F(MediaTest, MissingEntryIsAnError) {
  TMediaEnvironment &env = Shared();
  ASSERT_TRUE(env.OpenIndex());
  Eval(env.View(), "start('video', 'vel://root/media/none.webm', false)");
  ASSERT_TRUE(env.WaitFor("window.__r.error !== null", false)) << env.State();
  EXPECT_EQ(Eval(env.View(), "has('canplay')"), "false");
}

// Only the package's own pages may play its media: a page from the web gets
// an error for a vel:// source.
TEST_F(MediaTest, WebPageCannotPlayPackagedMedia) {
  TMediaEnvironment &env = Shared();
  env.Http.Pages["/media.html"] = IndexPage;
  ASSERT_TRUE(LoadAndWait(env.Browser(), env.Http.Url("/media.html")));
  ASSERT_EQ(Eval(env.View(), "location.protocol"), "http:");
  Eval(env.View(), "start('video', 'vel://root/media/clip.webm', false); window.__m.play().catch(() => {})");
  ASSERT_TRUE(env.WaitFor("window.__r.error !== null", false)) << env.State();
  EXPECT_EQ(Eval(env.View(), "has('canplay')"), "false");
}

// The extension lies in a folder of its own inside the run folder, readable
// by the owner alone.
TEST_F(MediaTest, ExtensionIsWrittenOwnerOnly) {
  TMediaEnvironment &env = Shared();
  struct stat folder = {};
  struct stat library = {};
  ASSERT_EQ(::stat((env.RunFolder() + "/media").c_str(), &folder), 0);
  ASSERT_EQ(::stat((env.RunFolder() + "/media/velmora-media.so").c_str(), &library), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(library.st_mode & 0077, 0u);
  EXPECT_EQ(static_cast<std::size_t>(library.st_size), platform::MediaExtensionBytes().size());
}

// The reader alone, over an entry of several checkpoint spacings: reads in
// the order a player asks (on from the last, back to the start, far ahead,
// back past a checkpoint, at and past the end; a look at a range, then the
// range read from its start, reads inside the kept end of the last read,
// across its start and across its end) give the plain bytes, for a stored
// entry with and without encryption and a deflated one.
struct TReadRow {
  std::uint64_t Position;
  std::size_t Length;
};

constexpr TReadRow ReadRows[] = {
    {0, 100},         {100, 65536},      {3000000, 5000}, {10, 10},        {1048570, 20},    {2097152, 1},
    {1500000, 7},     {4194303, 10},     {2500000, 31},   {0, 1},          {4194304, 10},    {5000000, 10},
    {3500000, 65536}, {3500000, 300000}, {3600000, 50},   {3537000, 2000}, {3790000, 20000}, {3809990, 20},
};

TEST(PackageMediaTest, ReadsAnyOffsetOfEveryKindOfEntry) {
  std::string plain(4194304 + 3, '\0');
  std::uint32_t state = 12345;
  for (char &c : plain) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  const std::string bytes =
      MakeTestZip({StoredEntry("root/stored.bin", plain), StoredEntry("root/plain.bin", plain, false),
                   PackedEntry("root/deflated.bin", plain), PackedEntry("vel-config", "[Settings]\n")});
  const TTempDir dir;
  WriteFileBytes(dir / "site.zip", bytes);
  webext::TPackageMedia package(dir / "site.zip", 0, bytes.size(), PackagePassword());
  for (const char *name : {"stored.bin", "plain.bin", "deflated.bin"}) {
    SCOPED_TRACE(name);
    const auto reader = package.Open(std::string("//root/") + name + "?query");
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->Size(), plain.size());
    for (const TReadRow &row : ReadRows) {
      SCOPED_TRACE(row.Position);
      std::string buffer(row.Length, '\0');
      const std::size_t n = reader->ReadAt(row.Position, std::as_writable_bytes(std::span(buffer)));
      const std::string expected = row.Position < plain.size() ? plain.substr(row.Position, row.Length) : "";
      EXPECT_EQ(buffer.substr(0, n), expected);
    }
  }
  EXPECT_EQ(package.Open("//root/missing.bin"), nullptr);
  EXPECT_EQ(package.Open("//vel-config"), nullptr);
}

// In a package from the packer, a large stored entry's reads start from the
// keys its seek index recorded: a read far ahead decrypts from the recorded
// point before it, so a byte damaged earlier in the entry does not reach it
// (decrypting forward from the start would carry the damage on to the end).
TEST(PackageMediaTest, ReadsFarAheadStartFromTheSeekIndex) {
  std::string plain(3 << 20, '\0');
  std::uint32_t state = 99;
  for (char &c : plain) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  const TTempDir dir;
  std::filesystem::create_directories(dir / "site");
  WriteFileBytes(dir / "site/index.html", "<p>index</p>");
  WriteFileBytes(dir / "site/big.webm", plain);
  const auto built = RunCommand(ShellQuote(velmora::testing::PackExe()) + " build " + ShellQuote(dir / "site") +
                                " -o " + ShellQuote(dir / "app") + " 2>&1");
  ASSERT_EQ(built.ExitCode, 0) << built.Out;
  std::string image = ReadFileBytes(dir / "app");
  const auto section = FindElfSection(AsBytes(image), ResourceSectionName(PackageResourceType, PackageResourceName));
  ASSERT_TRUE(section);

  // Where the entry's bytes lie, found with the archive reader.
  TReadOnlyMemoryStream package(AsBytes(image).subspan(section->Offset, section->Size));
  archive::TAbZipKit kit;
  kit.SetPassword(build::PackagePassword);
  kit.SetStream(&package);
  const int found = kit.FindFile("site/big.webm");
  ASSERT_GE(found, 0);
  const archive::TAbZipItem &item = kit.Archive()->ItemList()[static_cast<std::size_t>(found)];
  ASSERT_EQ(item.CompressionMethod(), 0);
  const auto range = kit.Archive()->ItemRange(static_cast<std::size_t>(found));
  ASSERT_TRUE(range);
  const std::uint64_t dataStart = section->Offset + static_cast<std::uint64_t>(range->End - item.CompressedSize());
  constexpr std::uint64_t Damaged = (1 << 20) + 5000;
  image[dataStart + archive::TAbZipDecryptEngine::HeaderSize + Damaged] ^= 0x5A;
  WriteFileBytes(dir / "damaged", image);

  webext::TPackageMedia media(dir / "damaged", section->Offset, section->Size, build::PackagePassword);
  const auto reader = media.Open("//site/big.webm");
  ASSERT_TRUE(reader);
  for (const TReadRow &row : {TReadRow{plain.size() - 100, 100}, TReadRow{2 << 20, 4096}, TReadRow{0, 4096},
                              TReadRow{Damaged + TSeekIndex::Spacing, 10}}) {
    SCOPED_TRACE(row.Position);
    std::string buffer(row.Length, '\0');
    ASSERT_EQ(reader->ReadAt(row.Position, std::as_writable_bytes(std::span(buffer))), row.Length);
    EXPECT_EQ(buffer, plain.substr(row.Position, row.Length));
  }
  // The index itself is the reader's: no URL opens it.
  EXPECT_EQ(media.Open("//vel-seek"), nullptr);
}

TEST(PackageMediaTest, WrongPasswordIsAnErrorOnOpen) {
  const std::string bytes = MakeTestZip({StoredEntry("root/a.webm", "0123456789")});
  const TTempDir dir;
  WriteFileBytes(dir / "site.zip", bytes);
  webext::TPackageMedia package(dir / "site.zip", 0, bytes.size(), "not the password");
  EXPECT_THROW(static_cast<void>(package.Open("//root/a.webm")), webext::EPackageMedia);
}

} // namespace
} // namespace velmora::testing
