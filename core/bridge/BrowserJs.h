#pragma once

// The script bridge: resolves the names that page scripts use on
// window.external (see JsConstants.h) and runs the host function behind an ID.
// The browser window owns one per window and routes its page's lookups and
// calls here, on the user-interface thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/Variant.h"

namespace velmora::bridge {

// What the bridge needs of the browser control it serves.
class IWebBrowserCommands {
public:
  IWebBrowserCommands() = default;
  IWebBrowserCommands(const IWebBrowserCommands &) = delete;
  IWebBrowserCommands &operator=(const IWebBrowserCommands &) = delete;
  virtual ~IWebBrowserCommands() = default;

  // The find-in-page dialog for the current document.
  virtual void ShowFindDialog() = 0;
  // The print preview of the current document.
  virtual void PrintPreview() = 0;
};

class TBrowserJs {
public:
  // stopCurrentSound stops the sound that the main window plays (the system
  // service lives in the platform layer, which hands it in); without one,
  // appStopWav does nothing.
  explicit TBrowserJs(std::function<void()> stopCurrentSound = {});

  // The ID of the first row whose name equals name when the letters A to Z of
  // both are lower-cased (no other character is folded); -1 when none does.
  [[nodiscard]] static std::int32_t FunctionIDByName(std::string_view name);
  // The name of the first row with this ID; "" when none has it.
  [[nodiscard]] static std::string FunctionNameByID(std::int32_t ID);
  // Whether ExecuteFunction looks at the arguments of funcID. For the others
  // a call with any arguments does exactly what a call without them does, so
  // the page may run them on a plain read of the name.
  [[nodiscard]] static bool FunctionReadsArguments(std::int32_t funcID);

  // Runs the function funcID with params (last argument first). A function
  // with a result stores it in *varResult (when varResult is not null); one
  // without leaves the slot as it is. An unknown ID or a wrong argument count
  // does nothing. An exception from the main window's operations is not
  // caught here. The main window must exist (GlobalMainForm).
  void ExecuteFunction(IWebBrowserCommands &browser, std::int32_t funcID, const TDispParams &params,
                       TVariant *varResult) const;

private:
  std::function<void()> FStopCurrentSound;
};

// The process's command line as page scripts read it: element 0 is the full
// path of the executable, the others are the arguments after it, unquoted.
// The runtime sets it once at start-up; until then it is empty (no arguments,
// and index 0 reads as "").
void SetCommandLine(std::vector<std::string> arguments);
[[nodiscard]] const std::vector<std::string> &CommandLine() noexcept;
// The number of arguments after the program name.
[[nodiscard]] std::int32_t ParamCount() noexcept;

} // namespace velmora::bridge
