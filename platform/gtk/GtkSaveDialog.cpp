/*
 * Runs a GTK "Save As" chooser and stores the chosen path. Execute parses Filter() into named
 * pattern groups with ParseFileFilter and opens the chooser at the folder and name of the current
 * FileName(). When the user accepts, it writes the local path back through SetFileName, with
 * DefaultExt() appended by AddDefaultExt.
 */
#include "gtk/GtkSaveDialog.h"

#include <gtk/gtk.h>

#include "gtk/GObjectPtr.h"
#include "gtk/GtkMessageBoxes.h"
#include "gtk/ToplevelPtr.h"

namespace velmora::platform {

namespace {

// Always yields at least one part: "a||b" gives "a", "", "b", and an empty text gives a single
// empty part.
std::vector<std::string> Split(const std::string &text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    // On the last part, at is npos, so the length is huge and substr takes the rest of the text.
    parts.push_back(text.substr(start, at - start));
    if (at == std::string::npos) {
      return parts;
    }
    start = at + 1;
  }
}

} // namespace

// Pairs of name and patterns separated by "|", with the patterns separated by ";":
// "Text|*.txt;*.log|All|*" gives {Text: *.txt, *.log} and {All: *}. A trailing name without
// patterns gets an empty list, and empty patterns are dropped.
std::vector<TFileFilter> ParseFileFilter(const std::string &filter) {
  std::vector<TFileFilter> filters;
  if (filter.empty()) {
    return filters;
  }
  const std::vector<std::string> parts = Split(filter, '|');
  for (std::size_t i = 0; i < parts.size(); i += 2) {
    TFileFilter entry{parts[i], {}};
    if (i + 1 < parts.size()) {
      for (std::string &pattern : Split(parts[i + 1], ';')) {
        if (!pattern.empty()) {
          entry.Patterns.push_back(std::move(pattern));
        }
      }
    }
    filters.push_back(std::move(entry));
  }
  return filters;
}

std::string AddDefaultExt(const std::string &fileName, const std::string &defaultExt) {
  const std::size_t slash = fileName.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // Only the last path component is looked at. "/tmp/a" with "txt" becomes "/tmp/a.txt". A name
  // with any dot, an empty name such as "/tmp/", or an empty extension leaves the path unchanged.
  if (defaultExt.empty() || fileName.size() == nameStart || fileName.find('.', nameStart) != std::string::npos) {
    return fileName;
  }
  std::string ext = defaultExt;
  for (char &c : ext) {
    // A "/" in the extension would start a new path component, so it becomes "_".
    if (c == '/') {
      c = '_';
    }
  }
  return fileName + "." + ext;
}

bool TGtkSaveDialog::Execute() {
  // The owner is held while the dialog runs: it may be closed meanwhile.
  const TGObjectPtr<GtkWindow> owner = RetainGObject(FOwner != nullptr ? FOwner : ActiveWindow());
  const TToplevelPtr dialog =
      HoldToplevel(gtk_file_chooser_dialog_new("Save As", owner.get(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                               GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr));
  GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog.get());
  gtk_window_set_modal(GTK_WINDOW(dialog.get()), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog.get()), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, FOverwritePrompt ? TRUE : FALSE);
  // Local only, so gtk_file_chooser_get_filename can give a file-system path.
  gtk_file_chooser_set_local_only(chooser, TRUE);

  for (const TFileFilter &entry : ParseFileFilter(Filter())) {
    GtkFileFilter *gtkFilter = gtk_file_filter_new(); // floating; the chooser takes it
    gtk_file_filter_set_name(gtkFilter, entry.Name.c_str());
    for (const std::string &pattern : entry.Patterns) {
      gtk_file_filter_add_pattern(gtkFilter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtkFilter);
  }

  if (!FileName().empty()) {
    const TGCharPtr folder(g_path_get_dirname(FileName().c_str()));
    const TGCharPtr name(g_path_get_basename(FileName().c_str()));
    gtk_file_chooser_set_current_folder(chooser, folder.get());
    // The name as the user typed it; a file name that is no UTF-8 cannot be
    // shown in the entry and is left out.
    const TGCharPtr display(g_filename_to_utf8(name.get(), -1, nullptr, nullptr, nullptr));
    if (display) {
      gtk_file_chooser_set_current_name(chooser, display.get());
    }
  }

  // On Cancel or when the chooser is closed, false is returned and FileName is left unchanged.
  if (gtk_dialog_run(GTK_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) {
    return false;
  }
  const TGCharPtr chosen(gtk_file_chooser_get_filename(chooser));
  // No local file name was chosen.
  if (!chosen) {
    return false;
  }
  SetFileName(AddDefaultExt(chosen.get(), DefaultExt()));
  return true;
}

} // namespace velmora::platform
