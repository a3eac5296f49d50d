#pragma once

// The script interface of the host: the names that page scripts use as members
// of window.external and the dispatch IDs handed out for them. Names are
// matched as written here, apart from the letter case of A to Z.

#include <array>
#include <cstdint>
#include <string_view>

namespace velmora::bridge {

struct TJsFunction {
  std::int32_t ID;
  std::string_view Name;
};

inline constexpr std::int32_t JsWebFind = 1;
inline constexpr std::int32_t JsWebPreview = 2;
inline constexpr std::int32_t JsAppPlayWav = 3;
inline constexpr std::int32_t JsAppStopWav = 4;
inline constexpr std::int32_t JsAppOpenFile = 5;
inline constexpr std::int32_t JsAppParamStr = 6;
inline constexpr std::int32_t JsAppParamCount = 7;
inline constexpr std::int32_t JsAppIsRuntime = 8;
inline constexpr std::int32_t JsSayHello = 9999;

inline constexpr std::array<TJsFunction, 9> JsFunctions{{
    {JsWebFind, "webFind"},
    {JsWebPreview, "webPreview"},
    {JsAppPlayWav, "appPlayWav"},
    {JsAppStopWav, "appStopWav"},
    {JsAppOpenFile, "appOpenFile"},
    {JsAppParamStr, "appParamStr"},
    {JsAppParamCount, "appParamCount"},
    {JsAppIsRuntime, "appIsRuntime"},
    {JsSayHello, "SayHello"},
}};

} // namespace velmora::bridge
