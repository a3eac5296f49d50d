#pragma once

// The program's own visual styles: one row of colours per style, turned into a
// GTK style sheet by one template. The table is plain data so that it can be
// checked (contrast, light or dark) without a display.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmora::platform {

// A colour as 0xRRGGBB.
using TRgb = std::uint32_t;

struct TStylePalette {
  std::string_view Name; // the style's name, with its own letter case
  TRgb Window;           // window and dialog backgrounds
  TRgb Surface;          // entries, text and list views, menus
  TRgb Text;             // text on Window and Surface
  TRgb Accent;           // pressed and default buttons, focus, progress, the caption's underline
  TRgb Border;           // frames of controls, separators
  TRgb Selection;        // selected text and rows
  bool Dark;             // light text on a dark window
};

// Colours the template needs besides the table's, derived from one row.
struct TStyleColors {
  TRgb AccentText;    // text on Accent
  TRgb SelectionText; // text on Selection
  TRgb Button;        // a button at rest
  TRgb ButtonHover;   // a button under the pointer
  TRgb Header;        // header bars (captions of client-drawn windows), menu bars, tooltips
  TRgb HeaderText;    // text on Header
  TRgb Muted;         // insensitive text
  TRgb Link;          // links in labels
};

// The native look's name: no style sheet of ours.
inline constexpr std::string_view NativeStyleName = "Windows";

// The 33 styles in their fixed order.
[[nodiscard]] std::span<const TStylePalette> StylePalettes() noexcept;

// The first style whose name equals name, ignoring the case of ASCII letters,
// or nullptr. The native look's name is not in the table.
[[nodiscard]] const TStylePalette *FindStylePalette(std::string_view name) noexcept;

// Case-insensitive comparison of ASCII letters (other bytes compare as they
// are): the order and the equality of style names in every locale.
[[nodiscard]] int CompareStyleNames(std::string_view a, std::string_view b) noexcept;

[[nodiscard]] TStyleColors DeriveStyleColors(const TStylePalette &palette) noexcept;

// The GTK style sheet of a style.
[[nodiscard]] std::string StyleSheet(const TStylePalette &palette);

// "#rrggbb".
[[nodiscard]] std::string CssColor(TRgb color);

// Relative luminance (0 black to 1 white) and the contrast ratio of two
// colours (1 to 21), as used for legibility of text on a background.
[[nodiscard]] double Luminance(TRgb color) noexcept;
[[nodiscard]] double ContrastRatio(TRgb a, TRgb b) noexcept;

} // namespace velmora::platform
