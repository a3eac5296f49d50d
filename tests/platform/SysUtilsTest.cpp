/*
 * Checks TSysUtils against a real Linux desktop. It covers folders, user and host names, parent
 * paths, file sizes with wildcard patterns, system colours under each style, directory listings,
 * path validity, symlink targets, stripping a UTF-8 byte-order mark, icons for programs and text
 * width. Most tests run a table of cases in a loop and stream the input into each failure message.
 * File tests work inside a TScratchDir.
 */
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include "DesktopTestUtil.h"
#include "desktop/SysUtils.h"
#include "gtk/StylePalettes.h"
#include "gtk/StylesUtils.h"
#include "util/StrUtils.h"
#include "util/SysExceptions.h"

namespace fs = std::filesystem;
using velmora::platform::TGObjectPtr;
using velmora::platform::TSysUtils;
using velmora::testing::ReadFile;
using velmora::testing::TScratchDir;
using velmora::testing::WriteFile;

TEST(SysUtils, FoldersEndWithASlash) {
  const std::string tmp = g_get_tmp_dir();
  // The temporary folder is GLib's, with a slash added only when it lacks one.
  EXPECT_EQ(TSysUtils::GetTemporalDir(), tmp.ends_with('/') ? tmp : tmp + "/");
  for (const std::string &dir : {TSysUtils::GetTemporalDir(), TSysUtils::GetUserDocumentsDirPath(),
                                 TSysUtils::GetUserDesktopDirPath(), TSysUtils::GetUserAppDataDirPath()}) {
    EXPECT_TRUE(dir.starts_with('/') && dir.ends_with('/')) << dir;
  }
  // App data is the XDG config folder, and program files are always "/usr/".
  EXPECT_EQ(TSysUtils::GetUserAppDataDirPath(), std::string(g_get_user_config_dir()) + "/");
  EXPECT_EQ(TSysUtils::GetProgramFilesDirPath(), "/usr/");
}

TEST(SysUtils, NamesTheUserAndTheComputer) {
  const passwd *entry = ::getpwuid(::geteuid());
  // The name comes from the password entry of the effective user, or "Unknown" when there is no
  // entry.
  EXPECT_EQ(TSysUtils::GetUserFromWindows(), entry != nullptr ? entry->pw_name : "Unknown");
  // One extra byte leaves room for the terminating null.
  char host[HOST_NAME_MAX + 1]{};
  ASSERT_EQ(::gethostname(host, sizeof host), 0);
  EXPECT_EQ(TSysUtils::GetComputerNetName(), host);
}

TEST(SysUtils, GetParentDirPath) {
  const std::string cwd = fs::current_path().string();
  const std::string cwdParent = fs::current_path().parent_path().string();
  struct TCase {
    std::string path;
    std::string expected;
  };
  // Results always end in a slash. "." and ".." are resolved ("/a/./b/../c/d" gives "/a/c/"), and
  // a trailing slash is ignored. Root and the empty path give "/". Relative paths start from the
  // current folder: "x/y" gives cwd plus "/x/". "." gives the parent of cwd, and that parent is
  // not doubled into "//" when it is the root.
  for (const TCase &c : {TCase{"/a/b/c", "/a/b/"}, TCase{"/a/b/c/", "/a/b/"}, TCase{"/a/./b/../c/d", "/a/c/"},
                         TCase{"/a", "/"}, TCase{"/", "/"}, TCase{"", "/"}, TCase{"x/y", cwd + "/x/"},
                         TCase{".", cwdParent == "/" ? "/" : cwdParent + "/"}}) {
    EXPECT_EQ(TSysUtils::GetParentDirPath(c.path), c.expected) << c.path;
  }
}

TEST(SysUtils, GetSizeOfFile) {
  const TScratchDir dir;
  WriteFile(dir.File("three"), "abc");
  WriteFile(dir.File("empty"), "");
  fs::create_directory(dir.Path() / "folder");
  // A sparse file of 5 GiB takes no room but needs all 64 bits of the size.
  const std::string big = dir.File("big");
  {
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate extends the file to 5 GiB without writing any data.
    ASSERT_EQ(::ftruncate(fd, 5368709120LL), 0);
    ::close(fd);
  }
  // The link is followed, so it reports the size of the file it points to.
  fs::create_symlink(big, dir.File("link-to-big"));
  WriteFile(dir.File("b.log"), "seven b");
  WriteFile(dir.File("a.log"), "five!");
  WriteFile(dir.File("no-dot"), "ab");
  struct TCase {
    std::string path;
    std::int64_t expected;
  };
  // A pattern finds the first matching entry in name order: "a.log" before
  // "b.log" and everything else.
  for (const TCase &c :
       {TCase{dir.File("three"), 3}, TCase{dir.File("empty"), 0}, TCase{dir.File("folder"), 0},
        TCase{big, 5368709120LL}, TCase{dir.File("link-to-big"), 5368709120LL}, TCase{dir.File("missing"), -1},
        TCase{"", -1}, TCase{dir.File("*.log"), 5}, TCase{dir.File("?.log"), 5}, TCase{dir.File("b.*"), 7},
        TCase{dir.File("t*"), 3}, TCase{dir.File("bi?"), 5368709120LL}, TCase{dir.File("no-d?t"), 2},
        TCase{dir.File("fold*"), 0}, TCase{dir.File("*"), 5}, TCase{dir.File("*.*"), 5}, TCase{dir.File("*.txt"), -1},
        TCase{dir.File("missing/*"), -1}, TCase{dir.File("*/three"), -1}}) {
    EXPECT_EQ(TSysUtils::GetSizeOfFile(c.path), c.expected) << c.path;
  }
  EXPECT_EQ(TSysUtils::FormatByteSize(5368709120LL), "5 GB");
}

// System colours take the values of the style in force: the program's own
// styles give their palette's colours, the native look the desktop theme's.
TEST(SysUtils, SystemColorsFollowTheStyleInForce) {
  using velmora::TStrUtils;
  using velmora::platform::CssColor;
  using velmora::platform::FindStylePalette;
  using velmora::platform::TStylesUtils;
  // Each colour is expected to resolve to the palette field it is compared with below; Window
  // gives Surface and ButtonFace gives Window.
  constexpr velmora::TColor Window = 0x80000005, Selection = 0x8000000D, ButtonFace = 0xFF00000F, Text = 0x80000008;
  // "#rrggbb" as the web form writes it.
  const auto web = [](velmora::platform::TRgb rgb) {
    std::string text = CssColor(rgb);
    for (char &c : text) {
      c = static_cast<char>(g_ascii_toupper(c));
    }
    return text;
  };
  // Routes TStrUtils' colour lookups to TSysUtils; the resolver is cleared at the end so later
  // tests do not inherit it.
  TStrUtils::SetSystemColorResolver(&TSysUtils::GetSystemColor);
  for (const char *style : {"Metro Blue", "Carbon", "sepia"}) {
    SCOPED_TRACE(style);
    TStylesUtils::TrySetStyle(style, false);
    const velmora::platform::TStylePalette *palette = FindStylePalette(style);
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(TStrUtils::ColorToWebRGB(Window, true), web(palette->Surface));
    EXPECT_EQ(TStrUtils::ColorToWebRGB(Selection, true), web(palette->Selection));
    EXPECT_EQ(TStrUtils::ColorToWebRGB(ButtonFace, true), web(palette->Window));
    EXPECT_EQ(TStrUtils::ColorToWebRGB(Text, true), web(palette->Text));
    const velmora::TColor face = TStrUtils::ColorToRGB(ButtonFace);
    // Inverting the colour itself or its resolved RGB must give the same result.
    EXPECT_EQ(TStrUtils::GetInvertedColor(ButtonFace), TStrUtils::GetInvertedColor(face));
  }
  // The native look: whatever the desktop theme says, and not the last
  // style's colours.
  TStylesUtils::TrySetStyle("Windows", false);
  EXPECT_NE(TStrUtils::ColorToWebRGB(Window, true), web(FindStylePalette("sepia")->Surface));
  // Under the native look, index 1 falls back to TStrUtils' default and index 200 gives 0.
  EXPECT_EQ(TSysUtils::GetSystemColor(1), TStrUtils::DefaultSystemColor(1)) << "the desktop has no style colour";
  EXPECT_EQ(TSysUtils::GetSystemColor(200), 0U);
  TStrUtils::SetSystemColorResolver(nullptr);
}

TEST(SysUtils, GetDirectoryFilesListsFoldersFirstThenFiles) {
  const TScratchDir dir;
  for (const char *sub : {"b-dir", "a-dir", "a-dir/nested"}) {
    fs::create_directory(dir.Path() / sub);
  }
  for (const char *file : {"z.txt", "m", ".hidden", "a-dir/inner.txt"}) {
    WriteFile(dir.File(file), "x");
  }
  const std::string root = dir.Path().string();
  // Listings give full paths with folders first and each group in name order. Hidden files are
  // included and nothing below a folder is listed.
  const std::vector<std::string> files{root + "/.hidden", root + "/m", root + "/z.txt"};
  std::vector<std::string> withDirs{root + "/a-dir", root + "/b-dir"};
  withDirs.insert(withDirs.end(), files.begin(), files.end());
  struct TCase {
    std::string root;
    bool includeDirs;
    std::vector<std::string> expected;
  };
  // A trailing slash on the root changes nothing. A missing root, or one that is a file, gives an
  // empty list, and the stale entry is cleared every time.
  for (const TCase &c : {TCase{root, true, withDirs}, TCase{root + "/", true, withDirs}, TCase{root, false, files},
                         TCase{root + "/missing", true, {}}, TCase{root + "/m", true, {}}}) {
    std::vector<std::string> list{"left over"};
    TSysUtils::GetDirectoryFiles(c.root, c.includeDirs, list);
    EXPECT_EQ(list, c.expected) << c.root << " " << c.includeDirs;
  }
}

TEST(SysUtils, IsValidFilePath) {
  const std::string longest(NAME_MAX, 'n');
  struct TCase {
    std::string path;
    bool expected;
  };
  // Each component may be up to NAME_MAX long, and one longer fails wherever it sits. The empty
  // path fails, and so does an embedded null, kept in by the explicit length of 8. The whole path
  // must stay under PATH_MAX. Characters such as ':' or '*' pass, and existence is never checked.
  for (const TCase &c : {TCase{"/tmp/file.txt", true}, TCase{"relative/../name", true}, TCase{"a", true},
                         TCase{"/" + longest + "/" + longest, true}, TCase{"/tmp/" + longest + "x", false},
                         TCase{longest + "x/tmp", false}, TCase{"", false}, TCase{std::string("/tmp/a\0b", 8), false},
                         TCase{std::string(PATH_MAX - 1, '/'), true}, TCase{std::string(PATH_MAX, '/'), false},
                         TCase{"/tmp/nonexistent/what:ever?*<>|\\", true}}) {
    EXPECT_EQ(TSysUtils::IsValidFilePath(c.path), c.expected) << c.path.substr(0, 40) << " (" << c.path.size() << ")";
  }
}

TEST(SysUtils, GetLnkFilePath) {
  const TScratchDir dir;
  fs::create_directory(dir.Path() / "sub");
  WriteFile(dir.File("target.txt"), "x");
  fs::create_symlink(dir.File("target.txt"), dir.File("absolute"));
  fs::create_symlink("../target.txt", dir.File("sub/relative"));
  fs::create_symlink("gone.txt", dir.File("dangling"));
  struct TCase {
    std::string path;
    std::string expected;
  };
  // A relative target is resolved from the link's own folder, and a dangling link still gives its
  // target. A plain file, a missing path or the empty path give "".
  for (const TCase &c :
       {TCase{dir.File("absolute"), dir.File("target.txt")}, TCase{dir.File("sub/relative"), dir.File("target.txt")},
        TCase{dir.File("dangling"), dir.File("gone.txt")}, TCase{dir.File("target.txt"), ""},
        TCase{dir.File("missing"), ""}, TCase{"", ""}}) {
    EXPECT_EQ(TSysUtils::GetLnkFilePath(c.path), c.expected) << c.path;
  }
}

TEST(SysUtils, RemoveUTFBoomFromFile) {
  const TScratchDir dir;
  const std::string bom = "\xEF\xBB\xBF";
  const std::string large(200000, 'L');
  struct TCase {
    std::string before;
    std::string after;
  };
  // Only one leading mark is removed, and anything else is left byte for byte. The large case
  // shows the whole remaining content is kept.
  for (const TCase &c :
       {TCase{bom + "hello", "hello"}, TCase{bom, ""}, TCase{"hello", "hello"}, TCase{bom + bom + "x", bom + "x"},
        TCase{"\xEF\xBB\xBE rest", "\xEF\xBB\xBE rest"}, TCase{"abc", "abc"}, TCase{bom + large, large}}) {
    const std::string path = dir.File("text");
    WriteFile(path, c.before);
    TSysUtils::RemoveUTFBoomFromFile(path);
    EXPECT_EQ(ReadFile(path), c.after) << c.before.substr(0, 20);
  }
  // Files shorter than the three-byte mark throw EReadError and are left as they were; a missing
  // file throws EFOpenError.
  for (const std::string &shortFile : {std::string(), std::string("\xEF\xBB")}) {
    const std::string path = dir.File("short");
    WriteFile(path, shortFile);
    EXPECT_THROW(TSysUtils::RemoveUTFBoomFromFile(path), velmora::EReadError) << shortFile.size();
    EXPECT_EQ(ReadFile(path), shortFile);
  }
  EXPECT_THROW(TSysUtils::RemoveUTFBoomFromFile(dir.File("missing")), velmora::EFOpenError);
}

// The desktop's icon for programs and desktop entries; none for a document,
// whose bitmap stays as it was.
TEST(SysUtils, ExtractExeIcon) {
  const TScratchDir dir;
  WriteFile(dir.File("notes.txt"), "text");
  WriteFile(dir.File("tool.desktop"), "[Desktop Entry]\nType=Application\nName=Tool\nExec=/bin/true\n"
                                      "Icon=application-x-executable\n");
  WriteFile(dir.File("plain.desktop"), "[Desktop Entry]\nType=Application\nName=Plain\nExec=/bin/true\n");
  struct TCase {
    std::string path;
    bool expected;
  };
  for (const TCase &c :
       {TCase{"/bin/sh", true}, TCase{dir.File("tool.desktop"), true}, TCase{dir.File("plain.desktop"), false},
        TCase{dir.File("notes.txt"), false}, TCase{dir.File("missing"), false}, TCase{dir.Path().string(), false}}) {
    // Each case starts with a fresh 3x3 pixbuf. Success must swap in another one 32 pixels wide,
    // and failure must leave the very same object in place.
    auto bitmap = velmora::platform::AdoptGObject(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 3, 3));
    GdkPixbuf *before = bitmap.get();
    EXPECT_EQ(TSysUtils::ExtractExeIcon(c.path, bitmap), c.expected) << c.path;
    if (c.expected) {
      ASSERT_NE(bitmap.get(), before);
      EXPECT_EQ(gdk_pixbuf_get_width(bitmap.get()), 32) << c.path;
    } else {
      EXPECT_EQ(bitmap.get(), before) << c.path;
    }
  }
}

TEST(SysUtils, TrueFontWidthGrowsWithTextAndSize) {
  PangoFontDescription *small = pango_font_description_from_string("Sans 10");
  PangoFontDescription *large = pango_font_description_from_string("Sans 20");
  const int one = TSysUtils::TrueFontWidth(small, "Velmora");
  // Empty text measures 0; width grows with the length of the text and with the font size, and
  // non-ASCII UTF-8 text is measured too.
  EXPECT_EQ(TSysUtils::TrueFontWidth(small, ""), 0);
  EXPECT_GT(one, 0);
  EXPECT_GT(TSysUtils::TrueFontWidth(small, "Velmora Velmora"), one);
  EXPECT_GT(TSysUtils::TrueFontWidth(large, "Velmora"), one);
  EXPECT_GT(TSysUtils::TrueFontWidth(small, "Ünïcödé €"), 0);
  pango_font_description_free(small);
  pango_font_description_free(large);
}
