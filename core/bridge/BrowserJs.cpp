/*
 * Resolves window.external names against the JsFunctions table and runs the host action behind a
 * dispatch ID. It reaches the main window through GlobalMainForm and the browser control through
 * IWebBrowserCommands. It also keeps the process command line in one function-local vector:
 * SetCommandLine replaces it, and CommandLine, ParamCount and appParamStr read it.
 */
#include "bridge/BrowserJs.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "bridge/JsConstants.h"
#include "site/GlobalMainForm.h"
#include "util/Ascii.h"
#include "util/SysExceptions.h"

namespace velmora::bridge {

namespace {

// A function-local static is built on first use, so it is ready whenever start-up code calls
// SetCommandLine.
std::vector<std::string> &ProcessCommandLine() noexcept {
  static std::vector<std::string> arguments;
  return arguments;
}

// Throws instead of returning null, so a function that needs the window fails as an exception out
// of ExecuteFunction.
TGlobalMainForm &MainForm() {
  TGlobalMainForm *form = GlobalMainForm();
  if (form == nullptr) {
    throw Exception("The main window does not exist");
  }
  return *form;
}

void StoreResult(TVariant *varResult, TVariant value) {
  if (varResult != nullptr) {
    *varResult = std::move(value);
  }
}

} // namespace

TBrowserJs::TBrowserJs(std::function<void()> stopCurrentSound) : FStopCurrentSound(std::move(stopCurrentSound)) {}

// Linear scan of the table; the first matching row wins.
std::int32_t TBrowserJs::FunctionIDByName(std::string_view name) {
  for (const TJsFunction &row : JsFunctions) {
    if (SameText(name, row.Name)) {
      return row.ID;
    }
  }
  return -1;
}

std::string TBrowserJs::FunctionNameByID(std::int32_t ID) {
  for (const TJsFunction &row : JsFunctions) {
    if (row.ID == ID) {
      return std::string(row.Name);
    }
  }
  return {};
}

bool TBrowserJs::FunctionReadsArguments(std::int32_t funcID) {
  return funcID == JsAppPlayWav || funcID == JsAppOpenFile || funcID == JsAppParamStr || funcID == JsSayHello;
}

void TBrowserJs::ExecuteFunction(IWebBrowserCommands &browser, std::int32_t funcID, const TDispParams &params,
                                 TVariant *varResult) const {
  const std::uint32_t count = params.cArgs();
  switch (funcID) {
  case JsWebFind:
    browser.ShowFindDialog();
    break;
  case JsWebPreview:
    browser.PrintPreview();
    break;
  case JsAppPlayWav:
    if (count == 1) {
      MainForm().PlayWavSound(params.rgvarg[0].AsString(), false);
    } else if (count == 2) {
      // Arguments arrive last first, so with two of them rgvarg[0] is the loop flag and rgvarg[1]
      // the file name. Only the flag's low 16 bits count: 65536 means no loop.
      const bool loop = (static_cast<std::uint32_t>(params.rgvarg[0].AsInteger()) & 0xFFFFU) != 0;
      MainForm().PlayWavSound(params.rgvarg[1].AsString(), loop);
    }
    break;
  case JsAppStopWav:
    if (FStopCurrentSound) {
      FStopCurrentSound();
    }
    break;
  case JsAppOpenFile:
    if (count == 1) {
      MainForm().OpenFile(params.rgvarg[0].AsString());
    }
    break;
  case JsAppParamStr:
    if (count == 1) {
      // AsSmallInt keeps the low 16 bits, so 65537 reads as 1. An index above ParamCount stores no
      // result, and a negative index reads as "".
      const std::int32_t index = params.rgvarg[0].AsSmallInt();
      if (index <= ParamCount()) {
        const auto &arguments = CommandLine();
        std::string value;
        if (index >= 0 && static_cast<std::size_t>(index) < arguments.size()) {
          value = arguments[static_cast<std::size_t>(index)];
        }
        StoreResult(varResult, TVariant::FromString(std::move(value)));
      }
    }
    break;
  case JsAppParamCount:
    // The count goes back as a string, for example "2".
    StoreResult(varResult, TVariant::FromString(std::to_string(ParamCount())));
    break;
  case JsAppIsRuntime:
    StoreResult(varResult, TVariant::FromInteger(MainForm().IsRuntime() ? 1 : 0));
    break;
  case JsSayHello:
    StoreResult(varResult, TVariant::FromString(count == 1 ? "Hello " + params.rgvarg[0].AsString() + "!"
                                                           : std::string("Hello!")));
    break;
  default:
    break;
  }
}

void SetCommandLine(std::vector<std::string> arguments) {
  ProcessCommandLine() = std::move(arguments);
}

const std::vector<std::string> &CommandLine() noexcept {
  return ProcessCommandLine();
}

std::int32_t ParamCount() noexcept {
  const std::size_t size = CommandLine().size();
  if (size <= 1) {
    return 0;
  }
  // Element 0 is the program, so it is not counted; a huge vector is clamped to the int32 maximum.
  return static_cast<std::int32_t>(std::min<std::size_t>(size - 1, std::numeric_limits<std::int32_t>::max()));
}

} // namespace velmora::bridge
