/*
 * Holds a fixed table of 33 colour rows and turns any one row into a GTK style sheet. StyleSheet
 * asks DeriveStyleColors for the colours the table lacks, which are made by mixing channels and
 * testing legibility with Luminance and ContrastRatio. It writes all fourteen colours as
 * @define-color lines ahead of one shared template that refers only to those names.
 * FindStylePalette looks rows up through CompareStyleNames, and a compile-time check ties the
 * table's names and order to StyleNames. Every function depends only on its arguments and the
 * constant table, so calls need no order.
 */
#include "gtk/StylePalettes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "site/StyleNames.h"
#include "util/Ascii.h"

namespace velmora::platform {

namespace {

// Window, Surface, Text, Accent, Border, Selection, Dark.
constexpr std::array<TStylePalette, 33> Palettes{{
    // Warm charcoal lit by amber.
    {"Amakrits", 0x2B2B2E, 0x1F1F22, 0xE8E6E3, 0xD9822B, 0x48484D, 0x9A5418, true},
    // Deep violet, a cut amethyst for the accent.
    {"Amethyst Kamri", 0x2E2238, 0x241B2C, 0xEDE3F5, 0x8A4BC0, 0x4A3A5A, 0x7D3CB5, true},
    // Graphite with clear aqua.
    {"Aqua Graphite", 0x2F3237, 0x25282C, 0xE3E7EA, 0x2EB8C9, 0x4A4F55, 0x1E8FA0, true},
    // Pale slate with aqua.
    {"Aqua Light Slate", 0xE4E9EE, 0xF7F9FB, 0x1F2A33, 0x1795A6, 0xAEB9C3, 0x8FD8E2, false},
    // Dark bronze and gold.
    {"Auric", 0x2A2620, 0x201D18, 0xF2E8D0, 0xD4AF37, 0x4D4535, 0xA8872A, true},
    {"Blue Graphite", 0x2D3035, 0x23262A, 0xE1E5EA, 0x3371C9, 0x474C53, 0x2F64B0, true},
    // Near black, cool steel.
    {"Carbon", 0x1C1C1C, 0x121212, 0xD6D6D6, 0x7F8A96, 0x363636, 0x4A4F57, true},
    {"Charcoal Dark Slate", 0x2F353B, 0x262B30, 0xDCE2E8, 0x708090, 0x465058, 0x556677, true},
    // Night blue of a media player, cobalt highlights.
    {"Cobalt XEMedia", 0x1B2A4A, 0x14203A, 0xE6ECF7, 0x2F6FE0, 0x2E4572, 0x1F56B8, true},
    // Blue-grey evening, cyan light.
    {"Cyan Dusk", 0x263238, 0x1E282D, 0xE0F2F4, 0x26C6DA, 0x3B4B52, 0x00838F, true},
    // Almost black, bright cyan.
    {"Cyan Night", 0x0F1A20, 0x0A1216, 0xCFF6FA, 0x19D3E6, 0x1F3440, 0x00707F, true},
    {"Emerald Light Slate", 0xE3E8EC, 0xF6F8FA, 0x1E2B2A, 0x1E9E6A, 0xA9B6BE, 0x8EDBB8, false},
    {"Golden Graphite", 0x2E2F33, 0x242528, 0xECE6D6, 0xE0A526, 0x4A4B50, 0xB07F14, true},
    {"Green Graphite", 0x2D3130, 0x232725, 0xE0E8E3, 0x4CAF50, 0x47504C, 0x2E7D32, true},
    // Icy white and glacier blue.
    {"Iceberg Classico", 0xE6F0F6, 0xFFFFFF, 0x1B2D3A, 0x4A90C2, 0xA7C1D3, 0xA9D0EC, false},
    // Sand-coloured cloth, olive drab.
    {"khaki", 0xE0D8B8, 0xF4EFDC, 0x3B3523, 0x7D7040, 0xB5A87C, 0xCDBD84, false},
    {"Lavender Classico", 0xECE8F4, 0xFBFAFE, 0x2E2840, 0x8E7CC3, 0xBDB3D6, 0xCFC5EC, false},
    {"Light Green", 0xE6F2E0, 0xF8FCF5, 0x1F3318, 0x5DAA3C, 0xA9C99A, 0xBDE3A9, false},
    {"Lilac", 0xEBDDEE, 0xFAF4FB, 0x3A2540, 0xB57EDC, 0xCBB1D3, 0xDEC1EE, false},
    // Flat tiles: black, and grey for what is active.
    {"Metro Black", 0x101010, 0x1C1C1C, 0xFFFFFF, 0x8A8A8A, 0x303030, 0x454545, true},
    // Flat tiles on deep blue, the bright blue of a start screen.
    {"Metro Blue", 0x1D3C6B, 0x17325A, 0xFFFFFF, 0x1BA1E2, 0x2C5285, 0x0E6FAE, true},
    {"Metro Green", 0x1E4A2A, 0x173B21, 0xFFFFFF, 0x60A917, 0x2E6A3E, 0x2A7F2A, true},
    // Peach light, ripe orange.
    {"Orange", 0xFBE9D7, 0xFFF8F0, 0x3A2210, 0xF07D1A, 0xE0B48A, 0xF9C08A, false},
    {"Orange Graphite", 0x2E2D2C, 0x242322, 0xEDE4DC, 0xF27A1A, 0x4B4845, 0x9C4A0A, true},
    {"Pink", 0xFBE4EC, 0xFFF5F8, 0x3F1F2B, 0xE75A8C, 0xE9B2C6, 0xF4B3CB, false},
    {"Ruby Graphite", 0x2E2A2B, 0x242021, 0xEDE0E2, 0xC8253E, 0x4B4345, 0x9B1B30, true},
    // Midnight and sapphire.
    {"Sapphire Kamri", 0x1A2344, 0x131A35, 0xE4E9FA, 0x2F5BEA, 0x2D3A66, 0x1F45C2, true},
    // Old paper and brown ink.
    {"sepia", 0xE8DCC4, 0xF5EDDC, 0x3E2C1C, 0x8B5E3C, 0xC0A883, 0xD1B28F, false},
    {"Sky", 0xDCEEFB, 0xF4FAFF, 0x15324A, 0x3A9BDC, 0xA3CBE8, 0xA6D3F4, false},
    {"Slate Classico", 0xDDE2E6, 0xF4F6F7, 0x23292E, 0x5B6B7A, 0xA7B0B8, 0xB9C3CD, false},
    // Smoky brown quartz.
    {"Smokey Quartz Kamri", 0x3A3430, 0x2F2A27, 0xEAE2DA, 0xA08A76, 0x564D46, 0x7A6656, true},
    {"Turquoise Gray", 0xE2E5E6, 0xF6F7F7, 0x232A2B, 0x1A9E96, 0xAEB5B7, 0x95DCD5, false},
    {"Yellow Graphite", 0x2E2E2B, 0x242422, 0xEEEBD9, 0xF2C811, 0x4A4A45, 0xB39200, true},
}};

// The palettes are the styles that AppTheme names, in the same order, as
// velmora-pack checks them.
constexpr bool SameNamesAsTheCore() {
  // StyleNames must hold exactly one entry more than the table, and its first entry must be the
  // native look's name; with 33 palettes that is 34 names.
  if (Palettes.size() + 1 != StyleNames.size() || StyleNames[0] != NativeStyleName) {
    return false;
  }
  // Palette i must carry the name at StyleNames[i + 1]; string_view comparison is byte for byte,
  // so the letter case must match too, as in "khaki" and "sepia".
  for (std::size_t i = 0; i < Palettes.size(); ++i) {
    if (Palettes[i].Name != StyleNames[i + 1]) {
      return false;
    }
  }
  return true;
}
// Evaluated by the compiler: a palette added, removed, renamed or moved without the same change in
// StyleNames stops the build.
static_assert(SameNamesAsTheCore(), "the palettes and site/StyleNames.h name different styles");

// White and Black are TextOn's fallbacks, and Black also darkens dark styles' headers. NearBlack
// is what light styles prefer as text on their accent.
constexpr TRgb White = 0xFFFFFF;
constexpr TRgb NearBlack = 0x141414;
constexpr TRgb Black = 0x000000;

// Shift 16 gives red, 8 green and 0 blue, and bits above the low 24 are dropped; Channel(0xD9822B,
// 8) is 0x82, that is 130.
int Channel(TRgb color, int shift) {
  return static_cast<int>((color >> shift) & 0xFF);
}

// a moved towards b by t (0 keeps a, 1 gives b), channel by channel.
TRgb Mix(TRgb a, TRgb b, double t) {
  TRgb out = 0;
  for (const int shift : {16, 8, 0}) {
    // A linear blend per channel; for Mix(0x2B2B2E, 0xE8E6E3, 0.10) the red channel is 43 × 0.9 +
    // 232 × 0.1 = 61.9.
    const double v = Channel(a, shift) * (1.0 - t) + Channel(b, shift) * t;
    // The clamp keeps a t outside 0 to 1 from carrying into the next channel, and lround turns
    // 61.9 into 62 before it is shifted back into place.
    out |= static_cast<TRgb>(std::lround(std::clamp(v, 0.0, 255.0))) << shift;
  }
  return out;
}

// The preferred colour when it reads well on background, otherwise white or
// black, whichever reads better (one of them always does).
TRgb TextOn(TRgb background, TRgb preferred) {
  // A ratio of 4.5 to 1 is the usual minimum for ordinary text.
  constexpr double Legible = 4.5;
  if (ContrastRatio(preferred, background) >= Legible) {
    return preferred;
  }
  // Ties go to white. The two ratios always multiply to 21, so the better one is at least √21 ≈
  // 4.58, which always passes the threshold above.
  return ContrastRatio(White, background) >= ContrastRatio(Black, background) ? White : Black;
}

// The rules shared by every style. The colours come from the definitions put
// in front of it; the desktop theme's public colour names are redefined too,
// so that widgets styled by name follow.
constexpr std::string_view Template = R"css(
@define-color theme_bg_color @vel_window;
@define-color theme_fg_color @vel_text;
@define-color theme_base_color @vel_surface;
@define-color theme_text_color @vel_text;
@define-color theme_selected_bg_color @vel_selection;
@define-color theme_selected_fg_color @vel_selection_text;
@define-color theme_unfocused_bg_color @vel_window;
@define-color theme_unfocused_fg_color @vel_text;
@define-color theme_unfocused_base_color @vel_surface;
@define-color theme_unfocused_text_color @vel_text;
@define-color theme_unfocused_selected_bg_color @vel_selection;
@define-color theme_unfocused_selected_fg_color @vel_selection_text;
@define-color insensitive_bg_color @vel_window;
@define-color insensitive_fg_color @vel_muted;
@define-color insensitive_base_color @vel_window;
@define-color borders @vel_border;
@define-color unfocused_borders @vel_border;
@define-color content_view_bg @vel_surface;
@define-color text_view_bg @vel_surface;

window, window.background, .background, dialog, messagedialog, assistant {
  background-color: @vel_window;
  background-image: none;
  color: @vel_text;
}

headerbar, .titlebar, menubar {
  background-color: @vel_header;
  background-image: none;
  color: @vel_header_text;
  border-color: @vel_border;
  box-shadow: none;
  text-shadow: none;
}
headerbar, .titlebar {
  border-bottom: 2px solid @vel_accent;
}
headerbar:backdrop, .titlebar:backdrop {
  background-color: @vel_header;
  background-image: none;
  color: mix(@vel_header_text, @vel_header, 0.3);
}
headerbar .title, .titlebar .title {
  color: @vel_header_text;
  font-weight: bold;
}
headerbar .subtitle, .titlebar .subtitle {
  color: @vel_header_text;
}

button {
  background-color: @vel_button;
  background-image: none;
  color: @vel_text;
  border: 1px solid @vel_border;
  border-radius: 3px;
  box-shadow: none;
  text-shadow: none;
  -gtk-icon-shadow: none;
  outline-color: alpha(@vel_accent, 0.8);
}
button:hover {
  background-color: @vel_button_hover;
}
button:active, button:checked, button.suggested-action, button.default {
  background-color: @vel_accent;
  color: @vel_accent_text;
  border-color: @vel_accent;
}
button:disabled {
  background-color: @vel_window;
  color: @vel_muted;
  border-color: @vel_border;
}
button.flat, headerbar button, .titlebar button {
  background-color: transparent;
  border-color: transparent;
}
headerbar button, .titlebar button {
  color: @vel_header_text;
}
button.flat:hover, headerbar button:hover, .titlebar button:hover {
  background-color: alpha(@vel_accent, 0.25);
  border-color: @vel_border;
}

entry, spinbutton {
  background-color: @vel_surface;
  background-image: none;
  color: @vel_text;
  border: 1px solid @vel_border;
  border-radius: 3px;
  box-shadow: none;
  caret-color: @vel_text;
}
spinbutton entry {
  border: none;
  background-color: transparent;
}
entry:focus, spinbutton:focus {
  border-color: @vel_accent;
  box-shadow: inset 0 0 0 1px @vel_accent;
}
entry:disabled, spinbutton:disabled {
  background-color: @vel_window;
  color: @vel_muted;
}
entry image {
  color: @vel_muted;
}
entry progress {
  border-color: @vel_accent;
}

.view, textview text, treeview.view, iconview, list {
  background-color: @vel_surface;
  color: @vel_text;
}
list row:hover, treeview.view:hover {
  background-color: alpha(@vel_accent, 0.15);
}
treeview.view header button {
  background-color: @vel_window;
  color: @vel_text;
  border-color: @vel_border;
  border-radius: 0;
}

selection, entry selection, label selection, textview text selection, .view:selected, .view text:selected,
treeview.view:selected, list row:selected, iconview:selected, flowboxchild:selected, calendar:selected {
  background-color: @vel_selection;
  color: @vel_selection_text;
}

*:link, button:link, button:visited {
  color: @vel_link;
}

scrollbar {
  background-color: @vel_window;
  background-image: none;
  border-color: @vel_border;
}
scrollbar slider {
  background-color: mix(@vel_text, @vel_window, 0.55);
}
scrollbar slider:hover {
  background-color: mix(@vel_text, @vel_window, 0.35);
}
scrollbar slider:active {
  background-color: @vel_accent;
}

menu, .menu, .context-menu, popover, popover.background {
  background-color: @vel_surface;
  background-image: none;
  color: @vel_text;
  border: 1px solid @vel_border;
}
menuitem:hover, menu menuitem:hover, popover modelbutton:hover {
  background-color: @vel_selection;
  color: @vel_selection_text;
}
menuitem:disabled {
  color: @vel_muted;
}
menubar > menuitem:hover {
  background-color: transparent;
  color: @vel_header_text;
  box-shadow: inset 0 -3px @vel_accent;
}

tooltip, tooltip.background {
  background-color: @vel_header;
  background-image: none;
  color: @vel_header_text;
  border: 1px solid @vel_border;
  box-shadow: none;
  text-shadow: none;
}

notebook > header {
  background-color: @vel_header;
  border-color: @vel_border;
}
notebook > header tab {
  color: mix(@vel_header_text, @vel_header, 0.35);
}
notebook > header tab:checked {
  color: @vel_header_text;
  box-shadow: inset 0 -3px @vel_accent;
}
notebook > stack:not(:only-child) {
  background-color: @vel_window;
}

frame > border, .frame {
  border-color: @vel_border;
}
separator, paned > separator {
  background-color: @vel_border;
}

check, radio {
  background-color: @vel_surface;
  background-image: none;
  border: 1px solid @vel_border;
  color: @vel_accent_text;
  box-shadow: none;
}
check:checked, check:indeterminate, radio:checked, radio:indeterminate {
  background-color: @vel_accent;
  border-color: @vel_accent;
}
check:disabled, radio:disabled {
  background-color: @vel_window;
}

switch {
  background-color: @vel_border;
  background-image: none;
  border-color: @vel_border;
  color: @vel_text;
}
switch:checked {
  background-color: @vel_accent;
  border-color: @vel_accent;
  color: @vel_accent_text;
}
switch slider, scale slider {
  background-color: @vel_button;
  background-image: none;
  border: 1px solid @vel_border;
  box-shadow: none;
}

progressbar trough, scale trough, levelbar trough {
  background-color: mix(@vel_border, @vel_window, 0.3);
  background-image: none;
  border-color: @vel_border;
}
progressbar progress, scale highlight, levelbar block.filled {
  background-color: @vel_accent;
  background-image: none;
  border-color: @vel_accent;
}
)css";

} // namespace

// A view over the constant table, valid for the whole run of the program and in the order the
// static_assert checks.
std::span<const TStylePalette> StylePalettes() noexcept {
  return Palettes;
}

// Forwards to CompareText, so that lookups and any sorting of names share one rule.
int CompareStyleNames(std::string_view a, std::string_view b) noexcept {
  return CompareText(a, b);
}

// A linear search over the 33 rows in table order, where the first match wins. The native look's
// name matches no row and gives nullptr, which is how callers can tell it apart.
const TStylePalette *FindStylePalette(std::string_view name) noexcept {
  for (const TStylePalette &palette : Palettes) {
    if (CompareStyleNames(palette.Name, name) == 0) {
      return &palette;
    }
  }
  return nullptr;
}

double Luminance(TRgb color) noexcept {
  double sum = 0;
  // The sRGB luminance weights. They add up to 1, so white gives 1.0 and black 0.0.
  constexpr std::array<std::pair<int, double>, 3> Weights{{{16, 0.2126}, {8, 0.7152}, {0, 0.0722}}};
  for (const auto &[shift, weight] : Weights) {
    const double c = Channel(color, shift) / 255.0;
    // Each channel is made linear first: a small value is divided by 12.92 and the rest raised to
    // 2.4. 0x80 gives c = 0.502, and ((0.502 + 0.055) / 1.055)^2.4 ≈ 0.216.
    sum += weight * (c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
  }
  return sum;
}

double ContrastRatio(TRgb a, TRgb b) noexcept {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  // The order of a and b does not matter. The added 0.05 keeps black from dividing by zero, and
  // black against white gives 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TStyleColors DeriveStyleColors(const TStylePalette &p) noexcept {
  TStyleColors c{};
  // Text on the accent prefers white in dark styles and near black in light ones. TextOn falls
  // back to plain white or black when that preference is too faint on the accent.
  c.AccentText = TextOn(p.Accent, p.Dark ? White : NearBlack);
  // Selected text keeps the palette's text colour where it reads on the selection colour.
  c.SelectionText = TextOn(p.Selection, p.Text);
  // Dark styles lift buttons towards the text colour; light ones towards the
  // brighter surface.
  c.Button = p.Dark ? Mix(p.Window, p.Text, 0.10) : Mix(p.Window, p.Surface, 0.6);
  // Hover moves the resting button 18% towards the accent.
  c.ButtonHover = Mix(c.Button, p.Accent, 0.18);
  // Dark styles take the window 35% towards black and then 15% towards the accent; for Amakrits
  // the red channel goes 43 → 28 → 56. Light styles move the window 25% towards the accent.
  c.Header = p.Dark ? Mix(Mix(p.Window, Black, 0.35), p.Accent, 0.15) : Mix(p.Window, p.Accent, 0.25);
  // Tested against the derived header rather than the window, since the header can differ from the
  // window a good deal.
  c.HeaderText = TextOn(c.Header, p.Text);
  // Muted text lies 45% of the way from the text to the window colour. It is dimmer on purpose,
  // and no contrast test is made on it.
  c.Muted = Mix(p.Text, p.Window, 0.45);
  // The accent is used for links when it reaches 3 to 1 against the window. Otherwise the link is
  // the colour halfway between the accent and the text.
  c.Link = ContrastRatio(p.Accent, p.Window) >= 3.0 ? p.Accent : Mix(p.Accent, p.Text, 0.5);
  return c;
}

std::string CssColor(TRgb color) {
  std::array<char, 8> text{};
  // The mask keeps the output at six hex digits, and eight bytes hold '#', those six digits and
  // the terminating NUL.
  std::snprintf(text.data(), text.size(), "#%06x", static_cast<unsigned>(color & 0xFFFFFF));
  return text.data();
}

std::string StyleSheet(const TStylePalette &palette) {
  const TStyleColors c = DeriveStyleColors(palette);
  // Each @vel_ name the template uses appears here once. These are the seven palette colours and
  // the seven derived ones, hence 14.
  const std::array<std::pair<std::string_view, TRgb>, 14> Definitions{{
      {"vel_window", palette.Window},
      {"vel_surface", palette.Surface},
      {"vel_text", palette.Text},
      {"vel_accent", palette.Accent},
      {"vel_accent_text", c.AccentText},
      {"vel_border", palette.Border},
      {"vel_selection", palette.Selection},
      {"vel_selection_text", c.SelectionText},
      {"vel_button", c.Button},
      {"vel_button_hover", c.ButtonHover},
      {"vel_header", c.Header},
      {"vel_header_text", c.HeaderText},
      {"vel_muted", c.Muted},
      {"vel_link", c.Link},
  }};
  // The style's name goes into a CSS comment that heads the sheet, followed by one @define-color
  // line per definition and then the shared template.
  std::string sheet = "/* ";
  sheet += palette.Name;
  sheet += " */\n";
  for (const auto &[name, color] : Definitions) {
    sheet += "@define-color ";
    sheet += name;
    sheet += ' ';
    sheet += CssColor(color);
    sheet += ";\n";
  }
  sheet += Template;
  return sheet;
}

} // namespace velmora::platform
