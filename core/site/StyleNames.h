#pragma once

// The names of the visual styles an app may ask for with AppTheme: the native
// look "Windows" and the program's 33 styles, each with its own letter case.
// Names match without regard to the case of ASCII letters and nothing else:
// "metro blue" names "Metro Blue", "Metro Blue " (a trailing space) nothing.
// The runtime's palettes and velmora-pack's checks both go by this list.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace velmora {

inline constexpr std::array<std::string_view, 34> StyleNames{{
    "Windows",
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
    "Yellow Graphite",
}};

// The index in StyleNames of the style that name selects, or nullopt.
[[nodiscard]] std::optional<std::size_t> FindStyleName(std::string_view name) noexcept;

// The style name closest to name by edit distance (insertions, deletions and
// substitutions of bytes, ASCII letter case ignored); the first in the list's
// order among equals.
[[nodiscard]] std::string_view NearestStyleName(std::string_view name);

} // namespace velmora
