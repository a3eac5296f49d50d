/*
 * Keeps one process-wide active style and applies it as a CSS provider added to the default screen
 * at application priority, so open windows restyle when it changes. FindStyle turns a name into
 * nothing, the native look (a null palette) or a palette. Activate builds the new provider before
 * touching the screen, then swaps it in. For a preview, TBorrowedScreenStyle puts the requested
 * palette's provider in place of the active one while an offscreen sample window is laid out and
 * painted into a cairo image, and then restores it. All of this reads and writes the single static
 * TActiveStyle.
 */
#include "gtk/StylesUtils.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "gtk/GObjectPtr.h"
#include "gtk/StylePalettes.h"
#include "gtk/ToplevelPtr.h"
#include "util/MessageBox.h"
#include "util/SysExceptions.h"

namespace velmora::platform {

namespace {

// The style in force: its palette (nullptr for the desktop's own look) and the
// style sheet put on the screen for it.
struct TActiveStyle {
  // Compared by address in Activate and TBorrowedScreenStyle, to skip work when the requested
  // palette is already in force.
  const TStylePalette *Palette = nullptr;
  TGObjectPtr<GtkCssProvider> Provider;
  // Held so that the provider is later removed from the same screen it was added to, even if the
  // default screen has changed since.
  TGObjectPtr<GdkScreen> Screen;
};

// A function-local static, made on first use and kept for the process. Only Activate changes it.
TActiveStyle &Active() {
  static TActiveStyle active;
  return active;
}

// nullopt: no style has this name; a null palette: the desktop's own look.
std::optional<const TStylePalette *> FindStyle(std::string_view name) {
  // The native name is checked before the palettes. A match yields nullptr wrapped in the
  // optional, which callers can tell apart from nullopt.
  if (CompareStyleNames(name, NativeStyleName) == 0) {
    return nullptr;
  }
  const TStylePalette *palette = FindStylePalette(name);
  if (palette == nullptr) {
    return std::nullopt;
  }
  return palette;
}

std::string NotFoundText(const std::string &themeName) {
  return "Style '" + themeName + "' not found";
}

// The palette's style sheet; nullptr for the desktop's own look.
TGObjectPtr<GtkCssProvider> MakeProvider(const TStylePalette *palette) {
  // With no sheet, Activate only removes the old provider, which leaves the screen on the desktop
  // theme.
  if (palette == nullptr) {
    return nullptr;
  }
  auto provider = AdoptGObject(gtk_css_provider_new());
  const std::string sheet = StyleSheet(*palette);
  // A parse error throws before any caller has changed the screen, so a style sheet that fails to
  // load leaves the active style on screen.
  TGError error;
  if (gtk_css_provider_load_from_data(provider.get(), sheet.data(), static_cast<gssize>(sheet.size()), error.Out()) ==
      FALSE) {
    throw Exception("Style '" + std::string(palette->Name) + "' cannot be loaded: " + error.Message());
  }
  return provider;
}

void AddToScreen(GdkScreen *screen, GtkCssProvider *provider) {
  if (screen != nullptr && provider != nullptr) {
    // Both checks are needed: the native look has no provider, and Active().Screen is null until
    // the first Activate.
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
}

void RemoveFromScreen(GdkScreen *screen, GtkCssProvider *provider) {
  if (screen != nullptr && provider != nullptr) {
    gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider));
  }
}

void Activate(const TStylePalette *palette) {
  TActiveStyle &active = Active();
  // Also true for native followed by native (null == null), so re-selecting the active style
  // neither rebuilds nor re-adds its sheet. At startup Palette is null, so selecting the native
  // name does nothing.
  if (palette == active.Palette) {
    return;
  }
  // Built first: if MakeProvider throws, the old provider stays on screen and the state is
  // unchanged.
  TGObjectPtr<GtkCssProvider> provider = MakeProvider(palette);
  GdkScreen *screen = gdk_screen_get_default();
  RemoveFromScreen(active.Screen.get(), active.Provider.get());
  AddToScreen(screen, provider.get());
  active.Palette = palette;
  active.Provider = std::move(provider);
  active.Screen = RetainGObject(screen);
}

// For its lifetime, the screen wears another style in place of the active one,
// so that windows made meanwhile are styled by it. Nothing is drawn on screen
// in between: it lives within one call on the user-interface thread.
class TBorrowedScreenStyle {
public:
  // Members are initialised in declaration order, so FSwapped is set before FProvider's
  // initialiser reads it. If MakeProvider throws here, nothing has been removed yet.
  explicit TBorrowedScreenStyle(const TStylePalette *palette)
      : FSwapped(palette != Active().Palette), FProvider(FSwapped ? MakeProvider(palette) : nullptr),
        FScreen(gdk_screen_get_default()) {
    if (FSwapped) {
      RemoveFromScreen(Active().Screen.get(), Active().Provider.get());
      AddToScreen(FScreen, FProvider.get());
    }
  }
  TBorrowedScreenStyle(const TBorrowedScreenStyle &) = delete;
  TBorrowedScreenStyle &operator=(const TBorrowedScreenStyle &) = delete;
  // Undoes the constructor in reverse order. The active state was never modified, so its provider
  // is restored exactly.
  ~TBorrowedScreenStyle() {
    if (FSwapped) {
      RemoveFromScreen(FScreen, FProvider.get());
      AddToScreen(Active().Screen.get(), Active().Provider.get());
    }
  }

private:
  // When false, the palette is already active, and neither the constructor nor the destructor
  // touches the screen.
  bool FSwapped;
  TGObjectPtr<GtkCssProvider> FProvider;
  GdkScreen *FScreen;
};

// Deleters for unique_ptr, so that the surface and the context are freed on every exit from their
// scopes.
struct TCairoSurfaceDestroy {
  void operator()(cairo_surface_t *surface) const noexcept { cairo_surface_destroy(surface); }
};
struct TCairoDestroy {
  void operator()(cairo_t *cr) const noexcept { cairo_destroy(cr); }
};

// A window with a caption, an entry, a button and a check box: what the
// sample shows of a style.
TToplevelPtr MakeSampleWindow(const std::string &caption) {
  // HoldToplevel adds its own reference. An offscreen window can be drawn without appearing on the
  // display.
  TToplevelPtr window = HoldToplevel(gtk_offscreen_window_new());
  GtkWidget *frame = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
  GtkWidget *column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);

  // The caption as a client-drawn title bar would show it, without an icon.
  GtkWidget *header = gtk_header_bar_new();
  gtk_style_context_add_class(gtk_widget_get_style_context(header), "titlebar");
  gtk_header_bar_set_title(GTK_HEADER_BAR(header), caption.c_str());
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), FALSE);

  GtkWidget *body = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  // Each of the four setters has the same signature, so all sides get a margin of 10.
  for (const auto setMargin : {gtk_widget_set_margin_start, gtk_widget_set_margin_end, gtk_widget_set_margin_top,
                               gtk_widget_set_margin_bottom}) {
    setMargin(body, 10);
  }
  GtkWidget *entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), "Edit");
  GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  GtkWidget *check = gtk_check_button_new_with_label("Check");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), TRUE);
  gtk_box_pack_start(GTK_BOX(row), gtk_button_new_with_label("Button"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), check, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(body), entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(body), row, FALSE, FALSE, 0);

  gtk_box_pack_start(GTK_BOX(column), header, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), body, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(frame), column);
  gtk_container_add(GTK_CONTAINER(window.get()), frame);
  return window;
}

// The image's laid-out size; one not laid out yet (GTK's placeholder of one
// pixel) gives its size request, which may be unset (-1).
std::pair<int, int> PreviewSize(GtkWidget *image) {
  int width = gtk_widget_get_allocated_width(image);
  int height = gtk_widget_get_allocated_height(image);
  // Both sides must be 1 or less. For example, a laid-out strip of 300×1 keeps its allocation,
  // while an unrealised 1×1 image falls back to its size request.
  if (width <= 1 && height <= 1) {
    gtk_widget_get_size_request(image, &width, &height);
  }
  return {width, height};
}

} // namespace

// A name that matches nothing leaves the style untouched. An Exception from MakeProvider passes
// through Activate uncaught, regardless of showError.
void TStylesUtils::TrySetStyle(const std::string &themeName, bool showError) {
  const std::optional<const TStylePalette *> style = FindStyle(themeName);
  if (!style) {
    if (showError) {
      ShowMessageBox(NotFoundText(themeName), "Error", TMsgDlgType::mtError, {TMsgDlgBtn::mbClose});
    }
    return;
  }
  Activate(*style);
}

void TStylesUtils::GetAvailables(std::vector<std::string> &list, bool sorted) {
  list.clear();
  // std::stable_sort keeps names that compare equal in their original order, so the native name
  // stays before any such palette name.
  list.emplace_back(NativeStyleName);
  for (const TStylePalette &palette : StylePalettes()) {
    list.emplace_back(palette.Name);
  }
  if (sorted) {
    std::stable_sort(list.begin(), list.end(),
                     [](const std::string &a, const std::string &b) { return CompareStyleNames(a, b) < 0; });
  }
}

std::string TStylesUtils::GetActiveTheme() {
  const TStylePalette *palette = Active().Palette;
  // A null palette maps back to NativeStyleName, the same name TrySetStyle accepts.
  return std::string(palette != nullptr ? palette->Name : NativeStyleName);
}

void TStylesUtils::DrawThemePreview(const std::string &themeName, GtkImage *targetImage) {
  // Compared with std::string ==, so only the exact spelling is refused here.
  if (themeName == NativeStyleName) {
    throw Exception("Not available \"Windows\" preview.");
  }
  const std::optional<const TStylePalette *> style = FindStyle(themeName);
  if (!style) {
    throw Exception(NotFoundText(themeName));
  }
  // Read before the style is borrowed. Either value may be 0 or -1.
  auto [width, height] = PreviewSize(GTK_WIDGET(targetImage));

  TGObjectPtr<GdkPixbuf> picture;
  {
    // The sample is declared after the borrowed style, so it is destroyed first: the window goes
    // before the active provider returns to the screen.
    const TBorrowedScreenStyle borrowed(*style);
    const TToplevelPtr sample = MakeSampleWindow(themeName);
    if (width > 0 && height > 0) {
      gtk_widget_set_size_request(sample.get(), width, height);
    }
    gtk_widget_show_all(sample.get());
    // Runs size allocation at once, without a main-loop iteration, so the allocated sizes and the
    // drawing below are valid.
    gtk_container_check_resize(GTK_CONTAINER(sample.get()));
    if (width <= 0 || height <= 0) {
      width = gtk_widget_get_allocated_width(sample.get());
      height = gtk_widget_get_allocated_height(sample.get());
    }
    // ARGB32 keeps any transparency of the sample.
    const std::unique_ptr<cairo_surface_t, TCairoSurfaceDestroy> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    {
      const std::unique_ptr<cairo_t, TCairoDestroy> cr(cairo_create(surface.get()));
      gtk_widget_draw(sample.get(), cr.get());
    }
    // Drawing is complete once the inner scope has destroyed the context. The flush makes it
    // visible in the surface memory before the pixbuf copies it.
    cairo_surface_flush(surface.get());
    picture = AdoptGObject(gdk_pixbuf_get_from_surface(surface.get(), 0, 0, width, height));
  }
  // Checked after the scope, so the active style is already back when this throws, and the image
  // keeps its old picture.
  if (!picture) {
    throw Exception("The preview of style '" + themeName + "' cannot be drawn");
  }
  gtk_image_set_from_pixbuf(targetImage, picture.get());
}

} // namespace velmora::platform
