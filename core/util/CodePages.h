#pragma once

// Single-byte code pages: the system's ANSI code page (Windows-1252 unless set
// otherwise) decodes the configuration without a byte-order mark and the pages
// of template inclusion; the OEM code page (437 unless set otherwise) decodes
// ZIP entry names written by DOS-era tools.
//
// Supported pages: 1252, 437, 720, 737, 775, 850, 852, 855, 857, 862, 866. Every
// byte is one character. Windows-1252's unassigned bytes 0x81, 0x8D, 0x8F, 0x90
// and 0x9D decode to the C1 control of the same value, so any byte string comes
// back unchanged from ToUtf8 followed by FromUtf8 under 1252.

#include <string>
#include <string_view>

namespace velmora {

class TCodePages {
public:
  TCodePages() = delete;

  [[nodiscard]] static int AnsiCodePage() noexcept;
  [[nodiscard]] static int OemCodePage() noexcept;
  // Puts other system code pages in force for the whole process (tests do
  // this and put the defaults back). Raises std::invalid_argument for a page
  // that is not supported.
  static void SetSystemCodePages(int ansi, int oem);
  [[nodiscard]] static bool IsSupported(int codePage) noexcept;

  // Bytes to UTF-8 text, each byte one character. Raises std::invalid_argument
  // for an unsupported page.
  [[nodiscard]] static std::string ToUtf8(int codePage, std::string_view bytes);
  // UTF-8 text to bytes. A character that the page has no byte for, and a
  // malformed byte of the input, become "?" (no best-fit replacement such as
  // "e" for U+0115). Raises std::invalid_argument for an unsupported page.
  [[nodiscard]] static std::string FromUtf8(int codePage, std::string_view utf8);

  [[nodiscard]] static std::string AnsiToUtf8(std::string_view bytes) { return ToUtf8(AnsiCodePage(), bytes); }
  [[nodiscard]] static std::string Utf8ToAnsi(std::string_view utf8) { return FromUtf8(AnsiCodePage(), utf8); }

  // Whether a ZIP entry name without a UTF-8 mark reads as text of the OEM
  // code page in force rather than of the ANSI page: every byte of 0x80 or
  // above is a letter of the OEM page, and not all of them are letters of the
  // ANSI page that goes with it. Always false for an OEM page without letter
  // tables and for names without such bytes.
  [[nodiscard]] static bool LooksLikeOemText(std::string_view bytes) noexcept;
};

} // namespace velmora
