#pragma once

// The damaged archives of tests/data/hostile (tests/data/hostile/make_hostile.py
// makes them): their password, which is their own whatever the build's
// package password is, and the plain content of their entries.

#include <string>

namespace velmora::testing {

inline constexpr char HostilePassword[] = "Vq7Rm2Kx9Lp4Tw8Nz3Cf6Hj1Ds5Gb0Ya=Eu";

// 40 lines "hostile fixture line NNNN\n" of 26 bytes, 1040 bytes in all.
inline std::string HostileContent() {
  std::string s;
  for (int i = 0; i < 40; ++i) {
    const std::string number = std::to_string(i);
    s += "hostile fixture line " + std::string(4 - number.size(), '0') + number + "\n";
  }
  return s;
}

} // namespace velmora::testing
