#pragma once

// The author's development mode. "velmora-pack run SITE" starts the runtime
// with the site's folder, its root name and the configuration text in the
// variables below; a runtime that carries no package then serves the folder
// instead (an app, which carries one, ignores them). In that mode the web
// inspector is offered (F12, Ctrl+Shift+I), the pages' console messages are
// written out, F5 reloads, and every change of a file of the folder reloads
// the open pages. An app built with DevTools=1 offers the inspector and the
// console messages too, nothing else.

#include <memory>

#include "site/FolderSite.h"

namespace velmora::app {

inline constexpr const char *DevSiteVariable = "VELMORA_DEV_SITE";
inline constexpr const char *DevRootVariable = "VELMORA_DEV_ROOT";
inline constexpr const char *DevConfigVariable = "VELMORA_DEV_CONFIG";
// The build's exclusion patterns, one a line, and "1" when hidden names are
// served too (see site/SiteExclusions.h).
inline constexpr const char *DevExcludeVariable = "VELMORA_DEV_EXCLUDE";
inline constexpr const char *DevIncludeHiddenVariable = "VELMORA_DEV_INCLUDE_HIDDEN";

// The folder site that the variables name, when they are set and this
// executable carries no package of its own; nullptr otherwise.
[[nodiscard]] std::shared_ptr<TFolderSite> DevelopmentSite();

// The inspector and console messages for every web view made while it
// lives; F5 reloads when reload is set.
class TDeveloperTools {
public:
  explicit TDeveloperTools(bool reloadKey);
  TDeveloperTools(const TDeveloperTools &) = delete;
  TDeveloperTools &operator=(const TDeveloperTools &) = delete;
  ~TDeveloperTools();

  // Reloads every page the views show.
  static void ReloadAll();

private:
  unsigned long FHook = 0;
  unsigned FSignal = 0;
  unsigned long FKeyHook = 0;
  unsigned FKeySignal = 0;
};

// Watches the site's folder and its folders (new ones too) and reloads the
// pages 50 ms after the last change.
class TFolderWatch {
public:
  explicit TFolderWatch(const TFolderSite &site);
  TFolderWatch(const TFolderWatch &) = delete;
  TFolderWatch &operator=(const TFolderWatch &) = delete;
  ~TFolderWatch();

private:
  struct TState;
  std::unique_ptr<TState> FState;
};

} // namespace velmora::app
