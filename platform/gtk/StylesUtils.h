#pragma once

// Named visual styles for every window of the program: "Windows", the
// desktop's own GTK theme, and the program's own 33 palettes (StylePalettes.h)
// as a screen-wide style sheet. User-interface thread only.

#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace velmora::platform {

class TStylesUtils {
public:
  TStylesUtils() = delete;

  // Makes the first style whose name equals themeName, ignoring the case of
  // ASCII letters, the active one; every window restyles, those already open
  // included. When no name matches, the active style stays and, with
  // showError, the error box "Style '<themeName>' not found" is shown.
  static void TrySetStyle(const std::string &themeName, bool showError);

  // Clears list and fills it with "Windows" and then the 33 styles in their
  // fixed order; sorted orders all 34 names alphabetically, ignoring case.
  static void GetAvailables(std::vector<std::string> &list, bool sorted);

  // The active style's name ("Windows" for the desktop's own look).
  [[nodiscard]] static std::string GetActiveTheme();

  // Draws a small sample window in the named style, captioned themeName, and
  // sets it as targetImage's picture, as large as the image's allocation (an
  // image not laid out yet takes its size request, or else the sample's own
  // size). The name is matched as TrySetStyle matches it, so "windows" in any
  // case but the exact one draws the desktop's own look. Raises
  // velmora::Exception: "Not available \"Windows\" preview." for exactly
  // "Windows"; "Style '<themeName>' not found" for a name that matches no
  // style (the image is then left as it was).
  static void DrawThemePreview(const std::string &themeName, GtkImage *targetImage);
};

} // namespace velmora::platform
