#pragma once

// The one way from GLib, GTK and WebKit into our code: every callback runs its
// body through Guarded (or one of its forms below), so that no C++ exception
// crosses into C. What a guard does with a failure:
// - EApplicationTerminate: its exit code is kept and the message loop asked to
//   end; the loop's caller throws it again (see util/ApplicationTerminate.h);
// - anything else: shown as failures escaping event handlers are (a message
//   box with its text), and the program goes on.

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include <gtk/gtk.h>

#include "protocol/AsyncPlugProto.h"
#include "util/ApplicationTerminate.h"

namespace velmora::platform {

// Asks for the end of the program with exitCode from inside a callback: the
// message loop ends once the callbacks on the stack have returned.
inline void EndApplicationFromCallback(int exitCode) noexcept {
  RequestApplicationTerminate(exitCode);
  if (gtk_main_level() > 0) {
    gtk_main_quit();
  }
}

// Deals with the failure being handled, as described above (call inside a
// catch block only).
inline void HandleCallbackFailure() noexcept {
  try {
    throw;
  } catch (const EApplicationTerminate &e) {
    EndApplicationFromCallback(e.ExitCode());
  } catch (...) {
    protocol::ShowEscapedException();
  }
}

// The text a failure gives an answer that has to report it (call inside a
// catch block only).
inline std::string CallbackFailureText() noexcept {
  try {
    throw;
  } catch (const std::exception &e) {
    return e.what();
  } catch (const EApplicationTerminate &) {
    return "The application is ending";
  } catch (...) {
    return "Unknown failure";
  }
}

// Runs a callback's body.
template <typename TBody> void Guarded(TBody &&body) noexcept {
  try {
    std::forward<TBody>(body)();
  } catch (...) {
    HandleCallbackFailure();
  }
}

// Runs a callback's body that gives a result back to C; fallback is the
// result when the body fails.
template <typename TResult, typename TBody> TResult GuardedOr(TResult fallback, TBody &&body) noexcept {
  try {
    return std::forward<TBody>(body)();
  } catch (...) {
    HandleCallbackFailure();
    return fallback;
  }
}

// Runs the body of a callback that owes its caller an answer, such as a
// WebKit scheme request that must be finished for its page to go on: when
// the body fails, answerFailure(text) gives the error answer first, then the
// failure is dealt with as in Guarded. The body answers as its last step, so
// a failure always comes before the answer.
template <typename TBody, typename TAnswerFailure>
void GuardedAnswer(TBody &&body, TAnswerFailure &&answerFailure) noexcept {
  try {
    std::forward<TBody>(body)();
  } catch (...) {
    try {
      std::forward<TAnswerFailure>(answerFailure)(CallbackFailureText());
    } catch (...) {
      // Giving the error answer failed too: the first failure is the one shown.
    }
    HandleCallbackFailure();
  }
}

// Runs a call made for someone who is owed its outcome (a page's call of a
// host function): when it fails, answerFailure(text) answers with the
// failure's text, and the callback goes on as if the call had succeeded. The
// end of the program is no failure of the call: it is thrown on, to the
// callback's own guard.
template <typename TBody, typename TAnswerFailure> void FailureAsAnswer(TBody &&body, TAnswerFailure &&answerFailure) {
  try {
    std::forward<TBody>(body)();
  } catch (const EApplicationTerminate &) {
    throw;
  } catch (...) {
    std::forward<TAnswerFailure>(answerFailure)(CallbackFailureText());
  }
}

// Runs the body of a callback that works for another thread: a failure is
// not dealt with here but given back, to be thrown again on the thread that
// waits for the work (nothing when the body succeeded).
template <typename TBody> [[nodiscard]] std::exception_ptr CaptureFailure(TBody &&body) noexcept {
  try {
    std::forward<TBody>(body)();
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

// Runs an observation (a trace line) that must never disturb the code it
// observes, callback or not: a failure of its own (no memory for the line)
// is dropped.
template <typename TBody> void Unobtrusive(TBody &&body) noexcept {
  try {
    std::forward<TBody>(body)();
  } catch (...) {
    // Nothing observed; nothing else is touched.
  }
}

// A callback for g_signal_connect and friends that calls a member function
// of the object passed as the user data, through the guard:
//   g_signal_connect(button, "clicked", GuardedMember<&TForm::ButtonClick>(), this);
// where the member takes the signal's arguments without the user data
// (void TForm::ButtonClick(GtkButton *)). A member with a result returns a
// value-initialised one (FALSE, nullptr) when it fails.
template <auto Method, typename TMethod = decltype(Method)> struct TGuardedMember;

template <auto Method, typename TClass, typename TResult, typename... TArgs>
struct TGuardedMember<Method, TResult (TClass::*)(TArgs...)> {
  static TResult Call(TArgs... args, gpointer self) noexcept {
    return GuardedOr(TResult{}, [&]() -> TResult { return (static_cast<TClass *>(self)->*Method)(args...); });
  }
};

template <auto Method, typename TClass, typename... TArgs> struct TGuardedMember<Method, void (TClass::*)(TArgs...)> {
  static void Call(TArgs... args, gpointer self) noexcept {
    Guarded([&] { (static_cast<TClass *>(self)->*Method)(args...); });
  }
};

template <auto Method, typename TClass, typename TResult, typename... TArgs>
struct TGuardedMember<Method, TResult (TClass::*)(TArgs...) noexcept>
    : TGuardedMember<Method, TResult (TClass::*)(TArgs...)> {};

template <auto Method> GCallback GuardedMember() noexcept {
  return reinterpret_cast<GCallback>(&TGuardedMember<Method>::Call);
}

} // namespace velmora::platform
