/*
 * Checks the program's styles under GTK by their names, their palettes and what widgets actually
 * draw. It covers the style list in both orders, contrast and CSS for each palette, setting a
 * style by name with a box for unknown names, restyling of open windows, previews drawn into
 * images, and the GTK message boxes. The Styles fixture puts "Windows" back after every case, so
 * each case starts from the desktop's own look. TRecordingBoxes stands in for the message box
 * handler for its lifetime. TSampleWindow renders a real offscreen window and reads two of its
 * pixels, so a style is judged by the colours it paints.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

#include "DesktopTestUtil.h"
#include "GtkTestUtil.h"
#include "gtk/GObjectPtr.h"
#include "gtk/GtkMessageBoxes.h"
#include "gtk/StylePalettes.h"
#include "gtk/StylesUtils.h"
#include "gtk/ToplevelPtr.h"
#include "util/MessageBox.h"
#include "util/SysExceptions.h"

using velmora::IMessageBoxes;
using velmora::TMessageBoxRequest;
using velmora::TModalResult;
using velmora::TMsgDlgBtn;
using velmora::TMsgDlgType;
using velmora::platform::ContrastRatio;
using velmora::platform::DeriveStyleColors;
using velmora::platform::FindStylePalette;
using velmora::platform::Luminance;
using velmora::platform::StylePalettes;
using velmora::platform::TGObjectPtr;
using velmora::platform::TStylePalette;
using velmora::platform::TStylesUtils;
using velmora::platform::TToplevelPtr;
using velmora::testing::PixelAt;
using velmora::testing::RenderWidget;
using velmora::testing::RunMainLoopUntil;

namespace {

// The names in the order GetAvailables gives them unsorted, with "Windows" first. "khaki" and
// "sepia" are lower case, which is what lets the sorted check catch a case-sensitive sort.
constexpr std::array<std::string_view, 34> AvailableInOrder{"Windows",
                                                            "Amakrits",
                                                            "Amethyst Kamri",
                                                            "Aqua Graphite",
                                                            "Aqua Light Slate",
                                                            "Auric",
                                                            "Blue Graphite",
                                                            "Carbon",
                                                            "Charcoal Dark Slate",
                                                            "Cobalt XEMedia",
                                                            "Cyan Dusk",
                                                            "Cyan Night",
                                                            "Emerald Light Slate",
                                                            "Golden Graphite",
                                                            "Green Graphite",
                                                            "Iceberg Classico",
                                                            "khaki",
                                                            "Lavender Classico",
                                                            "Light Green",
                                                            "Lilac",
                                                            "Metro Black",
                                                            "Metro Blue",
                                                            "Metro Green",
                                                            "Orange",
                                                            "Orange Graphite",
                                                            "Pink",
                                                            "Ruby Graphite",
                                                            "Sapphire Kamri",
                                                            "sepia",
                                                            "Sky",
                                                            "Slate Classico",
                                                            "Smokey Quartz Kamri",
                                                            "Turquoise Gray",
                                                            "Yellow Graphite"};

// Stands in for the message boxes while it exists and shows nothing. It keeps every request in
// order and answers each with mrClose. A test counts the boxes a call opened through Requests.
class TRecordingBoxes final : public IMessageBoxes {
public:
  // SetMessageBoxes hands back the handler that was in force; it is kept so the destructor can put
  // it back. Nested holders must therefore end in reverse order.
  TRecordingBoxes() : FPrevious(velmora::SetMessageBoxes(this)) {}
  ~TRecordingBoxes() override { velmora::SetMessageBoxes(FPrevious); }
  TModalResult Show(const TMessageBoxRequest &request) override {
    Requests.push_back(request);
    return TModalResult::mrClose;
  }
  std::vector<TMessageBoxRequest> Requests;

private:
  IMessageBoxes *FPrevious;
};

// Throws rather than returning null, so a name missing from the palettes fails the test with that
// name instead of dereferencing null.
const TStylePalette &Palette(std::string_view name) {
  const TStylePalette *palette = FindStylePalette(name);
  if (palette == nullptr) {
    throw std::runtime_error("no palette " + std::string(name));
  }
  return *palette;
}

// Every case leaves the desktop's own look behind.
class Styles : public ::testing::Test {
protected:
  // showError is false here, so even a failed reset cannot open a box during teardown.
  void TearDown() override { TStylesUtils::TrySetStyle("Windows", false); }
};

// A shown offscreen window holding an entry, to read back what it draws.
struct TSampleWindow {
  // Size request 160x100; the entry is packed at the top of a vertical box and keeps its natural
  // height.
  TSampleWindow() : Window(velmora::platform::HoldToplevel(gtk_offscreen_window_new())), Entry(gtk_entry_new()) {
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The 30-pixel top margin keeps the point (3,3) that Colors reads on the window's own
    // background, clear of the entry.
    gtk_widget_set_margin_top(Entry, 30);
    gtk_box_pack_start(GTK_BOX(box), Entry, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(Window.get()), box);
    gtk_widget_set_size_request(Window.get(), 160, 100);
    gtk_widget_show_all(Window.get());
    // Lays the window out at once, so the entry's allocation holds real coordinates before the
    // first Colors call, without running the main loop.
    gtk_container_check_resize(GTK_CONTAINER(Window.get()));
  }
  // A point of the window's own background and one inside the entry.
  [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> Colors() const {
    // Each call renders the window afresh, so it sees the current style. The second pixel is 6
    // pixels into the entry at half its height; for example, an entry at y 30 that is 34 high is
    // read at y 47.
    const auto picture = RenderWidget(Window.get());
    GtkAllocation entry;
    gtk_widget_get_allocation(Entry, &entry);
    return {PixelAt(picture.get(), 3, 3), PixelAt(picture.get(), entry.x + 6, entry.y + entry.height / 2)};
  }
  TToplevelPtr Window;
  GtkWidget *Entry;
};

TEST_F(Styles, AvailableNamesInTheirOwnOrderAndSorted) {
  // The stale entry checks that GetAvailables replaces the list instead of appending. std::equal
  // over both ranges also fails when the lengths differ.
  std::vector<std::string> list{"left over"};
  TStylesUtils::GetAvailables(list, false);
  EXPECT_TRUE(std::equal(list.begin(), list.end(), AvailableInOrder.begin(), AvailableInOrder.end()));

  // Called again on the filled list; it must still come back with exactly 34 names.
  TStylesUtils::GetAvailables(list, true);
  ASSERT_EQ(list.size(), 34U);
  EXPECT_EQ(list.front(), "Amakrits");
  EXPECT_EQ(list.back(), "Yellow Graphite");
  // g_ascii_strcasecmp ignores ASCII case, so the expected order puts "khaki" and "Khaki" in the
  // same place.
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](const std::string &a, const std::string &b) {
    return g_ascii_strcasecmp(a.c_str(), b.c_str()) < 0;
  }));
  // The lower-case names sort among the others, not after them.
  const auto at = [&](std::string_view name) { return std::find(list.begin(), list.end(), name) - list.begin(); };
  EXPECT_EQ(at("khaki"), at("Iceberg Classico") + 1);
  EXPECT_EQ(at("sepia"), at("Sapphire Kamri") + 1);
  // Once sorted, "Windows" moves from the front to just after "Turquoise Gray".
  EXPECT_EQ(at("Windows"), at("Turquoise Gray") + 1);
  // Sorting must neither lose nor invent a name.
  EXPECT_TRUE(std::is_permutation(list.begin(), list.end(), AvailableInOrder.begin(), AvailableInOrder.end()));
}

// Each palette must read well, say truly whether it is dark, and give a style
// sheet that GTK takes without a single complaint.
class PaletteSheet : public ::testing::TestWithParam<std::size_t> {};

// One run per palette, indexed into StylePalettes.
TEST_P(PaletteSheet, LegibleAndAccepted) {
  const TStylePalette &p = StylePalettes()[GetParam()];
  const auto c = DeriveStyleColors(p);
  // 4.5 is the ratio required of text on its background; links on the window need only 3.0.
  constexpr double Legible = 4.5;
  // Each text colour paired with the background it is drawn on. Some come straight from the
  // palette and some from DeriveStyleColors.
  const std::array<std::pair<std::uint32_t, std::uint32_t>, 6> textOnBackground{{
      {p.Text, p.Window},
      {p.Text, p.Surface},
      {p.Text, c.Button},
      {c.AccentText, p.Accent},
      {c.SelectionText, p.Selection},
      {c.HeaderText, c.Header},
  }};
  for (const auto &[text, background] : textOnBackground) {
    EXPECT_GE(ContrastRatio(text, background), Legible)
        << velmora::platform::CssColor(text) << " on " << velmora::platform::CssColor(background);
  }
  EXPECT_GE(ContrastRatio(c.Link, p.Window), 3.0);
  // Dark must be set exactly when the window background has lower luminance than the text.
  EXPECT_EQ(p.Dark, Luminance(p.Window) < Luminance(p.Text));
  // Compares addresses, so the check fails if the lookup by this palette's own name lands on
  // another entry.
  EXPECT_EQ(FindStylePalette(p.Name), &p) << "another style answers to the same name";

  const auto provider = velmora::platform::AdoptGObject(gtk_css_provider_new());
  int complaints = 0;
  // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
  // needs. The counter reaches it through the user-data pointer.
  g_signal_connect(provider.get(), "parsing-error",
                   G_CALLBACK(+[](GtkCssProvider *, GtkCssSection *, GError *error, gpointer count) {
                     // Each complaint both fails the test with GTK's message and is counted.
                     ADD_FAILURE() << error->message;
                     ++*static_cast<int *>(count);
                   }),
                   &complaints);
  const std::string sheet = velmora::platform::StyleSheet(p);
  // The length is passed explicitly and the error argument is null, so parse problems are seen
  // only through the signal handler above.
  gtk_css_provider_load_from_data(provider.get(), sheet.data(), static_cast<gssize>(sheet.size()), nullptr);
  EXPECT_EQ(complaints, 0);
}

// Names each instance after its palette with the spaces removed, because test names may not
// contain spaces. "Metro Blue", for example, becomes "MetroBlue".
INSTANTIATE_TEST_SUITE_P(All, PaletteSheet, ::testing::Range<std::size_t>(0, StylePalettes().size()),
                         [](const ::testing::TestParamInfo<std::size_t> &param) {
                           std::string name(StylePalettes()[param.param].Name);
                           std::erase(name, ' ');
                           return name;
                         });

// One call to TrySetStyle, the style it must leave active, and whether it must raise an error box.
struct TSetCase {
  const char *Name;
  bool ShowError;
  const char *ActiveAfter; // the active style after the call, from "Carbon"
  bool Box;
};

// A name matches only when it is whole and ignores case. A trailing space, an empty name or a
// missing space all leave "Carbon" in force, and a box appears only when ShowError is true.
constexpr std::array<TSetCase, 9> SetCases{{
    {"metro blue", true, "Metro Blue", false},
    {"WINDOWS", true, "Windows", false},
    {"Windows", false, "Windows", false},
    {"KHAKI", true, "khaki", false},
    {"Sepia", true, "sepia", false},
    {"Metro Blue ", true, "Carbon", true},
    {"Metro Blue ", false, "Carbon", false},
    {"", true, "Carbon", true},
    {"MetroBlue", true, "Carbon", true},
}};

TEST_F(Styles, TrySetStyleMatchesIgnoringCaseAndReportsUnknownNames) {
  for (const TSetCase &c : SetCases) {
    SCOPED_TRACE(std::string("'") + c.Name + "' showError=" + (c.ShowError ? "true" : "false"));
    // "Carbon" is set before the recorder exists, so this call's outcome is never counted among
    // the boxes.
    TStylesUtils::TrySetStyle("Carbon", true);
    // A fresh recorder for each case; it goes at the end of the iteration and restores the
    // previous handler.
    TRecordingBoxes boxes;
    TStylesUtils::TrySetStyle(c.Name, c.ShowError);
    EXPECT_EQ(TStylesUtils::GetActiveTheme(), c.ActiveAfter);
    ASSERT_EQ(boxes.Requests.size(), c.Box ? 1U : 0U);
    if (c.Box) {
      const TMessageBoxRequest &box = boxes.Requests.front();
      // The message quotes the name exactly as it was passed, trailing space included.
      EXPECT_EQ(box.Text, std::string("Style '") + c.Name + "' not found");
      EXPECT_EQ(box.Type, TMsgDlgType::mtError);
      EXPECT_EQ(box.Buttons, std::vector<TMsgDlgBtn>{TMsgDlgBtn::mbClose});
    }
  }
}

TEST_F(Styles, StyleRestylesWindowsAlreadyOpenAndWindowsGivesTheDesktopLookBack) {
  EXPECT_EQ(TStylesUtils::GetActiveTheme(), "Windows");
  // Built while the native look is in force, so native holds the desktop theme's colours.
  const TSampleWindow sample;
  const auto native = sample.Colors();

  for (const char *name : {"metro blue", "sepia", "Cyan Night"}) {
    SCOPED_TRACE(name);
    TStylesUtils::TrySetStyle(name, true);
    const TStylePalette &palette = Palette(name);
    // Open windows restyle with the next frame.
    EXPECT_TRUE(RunMainLoopUntil([&] { return sample.Colors().second == palette.Surface; }, std::chrono::seconds(5)));
    const auto styled = sample.Colors();
    EXPECT_EQ(styled.first, palette.Window);
    EXPECT_EQ(styled.second, palette.Surface);
  }

  // Capitals still name the native look, as in the "WINDOWS" case above.
  TStylesUtils::TrySetStyle("WINDOWS", true);
  EXPECT_TRUE(RunMainLoopUntil([&] { return sample.Colors() == native; }, std::chrono::seconds(5)));
  // Without this difference, a failed return to the native look could look the same as success.
  EXPECT_NE(native.first, Palette("Metro Blue").Window);
}

// Keeps a GtkImage that sits in no container. g_object_ref_sink takes over the floating reference
// a new widget carries, so the image lives as long as the holder.
struct TImageHolder {
  TImageHolder() : Image(velmora::platform::RetainGObject(gtk_image_new())) { g_object_ref_sink(Image.get()); }
  [[nodiscard]] GtkImage *Get() const { return GTK_IMAGE(Image.get()); }
  TGObjectPtr<GtkWidget> Image;
};

// Only the exact "Windows" is refused; the next test draws "windows" in lower case.
TEST_F(Styles, DrawThemePreviewRefusesOnlyTheExactNativeName) {
  const std::array<std::pair<const char *, const char *>, 2> refused{{
      {"Windows", "Not available \"Windows\" preview."},
      {"No Such Style", "Style 'No Such Style' not found"},
  }};
  for (const auto &[name, message] : refused) {
    const TImageHolder image;
    try {
      TStylesUtils::DrawThemePreview(name, image.Get());
      ADD_FAILURE() << name << " was drawn";
    } catch (const velmora::Exception &e) {
      EXPECT_STREQ(e.what(), message);
    }
    // A refused name leaves the image empty rather than partly drawn.
    EXPECT_EQ(gtk_image_get_storage_type(image.Get()), GTK_IMAGE_EMPTY) << name;
  }
}

TEST_F(Styles, DrawThemePreviewDrawsTheNamedStyleAndLeavesTheActiveOne) {
  // The open window's Carbon colours are recorded so the previews can be shown to leave them
  // untouched.
  TStylesUtils::TrySetStyle("Carbon", true);
  const TSampleWindow open;
  const auto carbon = open.Colors();

  constexpr int Width = 240;
  constexpr int Height = 180;
  for (const char *name : {"windows", "metro blue", "KHAKI", "Carbon"}) {
    SCOPED_TRACE(name);
    const TImageHolder image;
    // The size request gives the preview its size: 240 by 180.
    gtk_widget_set_size_request(GTK_WIDGET(image.Get()), Width, Height);
    TStylesUtils::DrawThemePreview(name, image.Get());
    ASSERT_EQ(gtk_image_get_storage_type(image.Get()), GTK_IMAGE_PIXBUF);
    GdkPixbuf *picture = gtk_image_get_pixbuf(image.Get());
    ASSERT_EQ(gdk_pixbuf_get_width(picture), Width);
    ASSERT_EQ(gdk_pixbuf_get_height(picture), Height);
    // Below the sample's controls: its window background.
    const std::uint32_t background = PixelAt(picture, Width - 6, Height - 6);
    if (const TStylePalette *palette = FindStylePalette(name)) {
      EXPECT_EQ(background, palette->Window);
    } else {
      // Names FindStylePalette cannot find are drawn in the native look, so Carbon's window colour
      // must not appear in them.
      EXPECT_NE(background, Palette("Carbon").Window) << "the active style leaked into the native preview";
    }
    // Drawing a preview must change neither the active style nor what open windows paint.
    EXPECT_EQ(TStylesUtils::GetActiveTheme(), "Carbon");
    EXPECT_EQ(open.Colors(), carbon);
  }
}

TEST_F(Styles, DrawThemePreviewTakesTheImagesAllocation) {
  const TToplevelPtr window = velmora::platform::HoldToplevel(gtk_offscreen_window_new());
  GtkWidget *image = gtk_image_new();
  gtk_container_add(GTK_CONTAINER(window.get()), image);
  // The image is the window's only child, so it gets the whole 300 by 210.
  gtk_widget_set_size_request(window.get(), 300, 210);
  gtk_widget_show_all(window.get());
  gtk_container_check_resize(GTK_CONTAINER(window.get()));
  // Confirms the layout has run before the preview, otherwise the preview size would not be
  // tested.
  ASSERT_EQ(gtk_widget_get_allocated_width(image), 300);

  TStylesUtils::DrawThemePreview("Sky", GTK_IMAGE(image));
  GdkPixbuf *picture = gtk_image_get_pixbuf(GTK_IMAGE(image));
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(picture), 300);
  EXPECT_EQ(gdk_pixbuf_get_height(picture), 210);

  // An image with no size at all gets the sample at its own size.
  const TImageHolder loose;
  TStylesUtils::DrawThemePreview("Sky", loose.Get());
  picture = gtk_image_get_pixbuf(loose.Get());
  ASSERT_NE(picture, nullptr);
  EXPECT_GT(gdk_pixbuf_get_width(picture), 50);
  EXPECT_GT(gdk_pixbuf_get_height(picture), 50);
}

// The GTK message boxes: found among the toplevels while they run, read, and
// answered.
struct TBoxCase {
  // Text goes into the request and ShownText is what the box must display; Icon and GtkType are
  // what the box must carry.
  TMsgDlgType Type;
  std::vector<TMsgDlgBtn> Buttons;
  const char *Text;
  const char *ShownText;
  const char *Icon;
  GtkMessageType GtkType;
  int Response; // GTK_RESPONSE_DELETE_EVENT: the box is closed instead
  TModalResult Result;
};

// Scales each channel from 0..1 to 0..255, rounds it and packs it as 0xRRGGBB. For example, red
// 1.0, green 0.5 and blue 0 give 255, 128 and 0, so 0xFF8000.
std::uint32_t ToRgb(const GdkRGBA &color) {
  const auto channel = [](double v) { return static_cast<std::uint32_t>(std::lround(v * 255)); };
  return channel(color.red) << 16 | channel(color.green) << 8 | channel(color.blue);
}

// The labels carry the mnemonic underscore. The test passes them through g_dgettext, so a
// translated GTK still matches.
const char *LabelOf(TMsgDlgBtn button) {
  switch (button) {
  case TMsgDlgBtn::mbYes:
    return "_Yes";
  case TMsgDlgBtn::mbNo:
    return "_No";
  case TMsgDlgBtn::mbOK:
    return "_OK";
  case TMsgDlgBtn::mbCancel:
    return "_Cancel";
  case TMsgDlgBtn::mbAbort:
    return "_Abort";
  case TMsgDlgBtn::mbRetry:
    return "_Retry";
  case TMsgDlgBtn::mbIgnore:
    return "_Ignore";
  case TMsgDlgBtn::mbClose:
    return "_Close";
  }
  return "";
}

// The response each button must give; Abort, Retry and Ignore take the ids 1, 2 and 3.
int ResponseOf(TMsgDlgBtn button) {
  switch (button) {
  case TMsgDlgBtn::mbYes:
    return GTK_RESPONSE_YES;
  case TMsgDlgBtn::mbNo:
    return GTK_RESPONSE_NO;
  case TMsgDlgBtn::mbOK:
    return GTK_RESPONSE_OK;
  case TMsgDlgBtn::mbCancel:
    return GTK_RESPONSE_CANCEL;
  case TMsgDlgBtn::mbAbort:
    return 1;
  case TMsgDlgBtn::mbRetry:
    return 2;
  case TMsgDlgBtn::mbIgnore:
    return 3;
  case TMsgDlgBtn::mbClose:
    return GTK_RESPONSE_CLOSE;
  }
  return 0;
}

TEST_F(Styles, GtkMessageBoxShowsTitleTextIconAndButtonsAndWearsTheStyle) {
  using enum TMsgDlgBtn;
  // In the third case the byte 0xFF is not valid UTF-8, and the box must show the bytes given in
  // ShownText in its place. In the last case the box is closed rather than answered, which must
  // give mrNone.
  const std::vector<TBoxCase> cases{
      {TMsgDlgType::mtError,
       {mbClose},
       "Style 'x' not found",
       "Style 'x' not found",
       "dialog-error",
       GTK_MESSAGE_ERROR,
       GTK_RESPONSE_CLOSE,
       TModalResult::mrClose},
      {TMsgDlgType::mtWarning,
       {mbOK},
       "Careful",
       "Careful",
       "dialog-warning",
       GTK_MESSAGE_WARNING,
       GTK_RESPONSE_OK,
       TModalResult::mrOk},
      {TMsgDlgType::mtInformation,
       {mbOK, mbCancel},
       "File \"a\xff.txt\" do not exists.",
       "File \"a\xef\xbf\xbd.txt\" do not exists.",
       "dialog-information",
       GTK_MESSAGE_INFO,
       GTK_RESPONSE_CANCEL,
       TModalResult::mrCancel},
      {TMsgDlgType::mtConfirmation,
       {mbYes, mbNo, mbCancel},
       "Go on?",
       "Go on?",
       "dialog-question",
       GTK_MESSAGE_QUESTION,
       GTK_RESPONSE_NO,
       TModalResult::mrNo},
      {TMsgDlgType::mtError,
       {mbAbort, mbRetry, mbIgnore},
       "Disk",
       "Disk",
       "dialog-error",
       GTK_MESSAGE_ERROR,
       2,
       TModalResult::mrRetry},
      {TMsgDlgType::mtError,
       {mbOK},
       "Closed",
       "Closed",
       "dialog-error",
       GTK_MESSAGE_ERROR,
       GTK_RESPONSE_DELETE_EVENT,
       TModalResult::mrNone},
  };
  // The style is set first, so the box must take Ruby Graphite's window colour.
  TStylesUtils::TrySetStyle("Ruby Graphite", true);
  velmora::platform::TGtkMessageBoxes gtkBoxes;
  // Installs the GTK boxes and keeps the old handler; the handler is restored after the loop.
  IMessageBoxes *previous = velmora::SetMessageBoxes(&gtkBoxes);

  for (const TBoxCase &c : cases) {
    SCOPED_TRACE(c.ShownText);
    bool seen = false;
    GtkWindow *box = nullptr;
    // Each step returns whether it is done. The first returns false until a message dialog is
    // among the toplevels. The steps must run while Show below is still waiting, since they find
    // and answer the box it opened. The final function destroys the box if one was found.
    velmora::testing::TScriptedSteps steps(
        {[&] {
           box = velmora::testing::FindToplevel([](GtkWindow *w) { return GTK_IS_MESSAGE_DIALOG(w) != FALSE; });
           if (box == nullptr) {
             return false;
           }
           seen = true;
           EXPECT_STREQ(gtk_window_get_title(box), "Velmora Test");
           EXPECT_NE(gtk_window_get_modal(box), FALSE);
           gchar *text = nullptr;
           GtkMessageType type{};
           g_object_get(box, "text", &text, "message-type", &type, nullptr);
           EXPECT_STREQ(text, c.ShownText);
           g_free(text);
           EXPECT_EQ(type, c.GtkType);
           G_GNUC_BEGIN_IGNORE_DEPRECATIONS
           GtkWidget *image = gtk_message_dialog_get_image(GTK_MESSAGE_DIALOG(box));
           G_GNUC_END_IGNORE_DEPRECATIONS
           EXPECT_TRUE(GTK_IS_IMAGE(image));
           if (GTK_IS_IMAGE(image)) {
             const gchar *icon = nullptr;
             gtk_image_get_icon_name(GTK_IMAGE(image), &icon, nullptr);
             EXPECT_STREQ(icon, c.Icon);
             EXPECT_NE(gtk_widget_get_visible(image), FALSE);
           }

           std::size_t buttons = 0;
           // All eight buttons are looked up. The count of those present must equal the case's
           // list, so an extra button fails as surely as a missing one.
           for (const TMsgDlgBtn b : {mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbClose}) {
             GtkWidget *button = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), ResponseOf(b));
             if (button == nullptr) {
               continue;
             }
             ++buttons;
             EXPECT_NE(std::find(c.Buttons.begin(), c.Buttons.end(), b), c.Buttons.end()) << LabelOf(b);
             EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), g_dgettext("gtk30", LabelOf(b)));
           }
           EXPECT_EQ(buttons, c.Buttons.size());

           GdkRGBA *background = nullptr;
           // gtk_style_context_get hands back a copy of the colour, which is why it is freed after
           // the comparison.
           gtk_style_context_get(gtk_widget_get_style_context(GTK_WIDGET(box)), GTK_STATE_FLAG_NORMAL,
                                 GTK_STYLE_PROPERTY_BACKGROUND_COLOR, &background, nullptr);
           EXPECT_EQ(ToRgb(*background), Palette("Ruby Graphite").Window);
           gdk_rgba_free(background);
           return true;
         },
         [&] {
           // Closing the window stands in for the title-bar close and must come back as mrNone.
           if (c.Response == GTK_RESPONSE_DELETE_EVENT) {
             gtk_window_close(box);
           } else {
             gtk_dialog_response(GTK_DIALOG(box), c.Response);
           }
           return true;
         }},
        [&] {
          if (box != nullptr) {
            gtk_widget_destroy(GTK_WIDGET(box));
          }
        });
    // Show blocks until the scripted steps answer or close the box.
    const TModalResult result =
        velmora::MessageBoxes().Show(TMessageBoxRequest{c.Text, "Velmora Test", c.Type, c.Buttons});
    EXPECT_TRUE(seen);
    EXPECT_FALSE(steps.TimedOut());
    EXPECT_EQ(result, c.Result);
  }
  velmora::SetMessageBoxes(previous);
}

} // namespace
