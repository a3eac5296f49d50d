#pragma once

// The save-file dialog of the main window, as the file actions use it.

#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

namespace velmora::platform {

// A save-file dialog shaped like the form framework's: a filter text of
// "name|patterns" pairs ("ZIP|*.zip", several patterns split by ";"), a default
// extension without its dot, and the file name, which is the one the user
// chose last (empty at first). Execute shows the dialog modally.
class ISaveDialog {
public:
  ISaveDialog() = default;
  ISaveDialog(const ISaveDialog &) = delete;
  ISaveDialog &operator=(const ISaveDialog &) = delete;
  virtual ~ISaveDialog() = default;

  [[nodiscard]] const std::string &Filter() const noexcept { return FFilter; }
  void SetFilter(std::string filter) { FFilter = std::move(filter); }
  [[nodiscard]] const std::string &DefaultExt() const noexcept { return FDefaultExt; }
  void SetDefaultExt(std::string defaultExt) { FDefaultExt = std::move(defaultExt); }
  [[nodiscard]] const std::string &FileName() const noexcept { return FFileName; }
  void SetFileName(std::string fileName) { FFileName = std::move(fileName); }

  // True when the user confirmed a name; FileName is then the full path of
  // the chosen file. A cancelled dialog leaves FileName as it was.
  virtual bool Execute() = 0;

private:
  std::string FFilter;
  std::string FDefaultExt;
  std::string FFileName;
};

struct TFileFilter {
  std::string Name;
  std::vector<std::string> Patterns;
};

// The pairs of a filter text, in order; a name without patterns gets none.
[[nodiscard]] std::vector<TFileFilter> ParseFileFilter(const std::string &filter);

// The chosen name with "." and the default extension appended when its last
// component has no "." of its own. A "/" in the extension becomes "_", so the
// file stays in the folder the user chose.
[[nodiscard]] std::string AddDefaultExt(const std::string &fileName, const std::string &defaultExt);

// The classic GtkFileChooserDialog in save mode (never a portal): one GTK
// filter per filter pair, opened in the folder of the name chosen last and
// with that name preset, modal and owned by the program's active window (or
// the owner set). An existing file is replaced without a question unless the
// overwrite prompt is on. Runs a nested main loop; user-interface thread only.
class TGtkSaveDialog final : public ISaveDialog {
public:
  bool Execute() override;

  // On: choosing an existing file asks first, and only "Replace" confirms it.
  [[nodiscard]] bool OverwritePrompt() const noexcept { return FOverwritePrompt; }
  void SetOverwritePrompt(bool value) noexcept { FOverwritePrompt = value; }
  // The window the dialog belongs to (not owned); nullptr: the active one.
  void SetOwner(GtkWindow *owner) noexcept { FOwner = owner; }

private:
  bool FOverwritePrompt = false;
  GtkWindow *FOwner = nullptr;
};

} // namespace velmora::platform
