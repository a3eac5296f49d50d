// The callback guard: a failure thrown inside a callback from GLib, GTK or
// WebKit never crosses into C. Each kind of failure goes through each kind of
// guarded entry, from inside a running gtk_main, as the runtime runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "BrowserTestHost.h"
#include "gtk/CallbackGuard.h"
#include "gtk/GObjectPtr.h"
#include "gtk/ToplevelPtr.h"
#include "site/GlobalMainForm.h"
#include "util/ApplicationTerminate.h"
#include "webkit/BrowserForm.h"
#include "webkit/WebBrowser.h"

namespace velmora::testing {
namespace {

using platform::AdoptGObject;
using platform::TGObjectPtr;

enum class TFailure { StdException, Unknown, Terminate };

void Throw(TFailure failure) {
  switch (failure) {
  case TFailure::StdException:
    throw std::runtime_error("The handler failed");
  case TFailure::Unknown:
    throw 42;
  case TFailure::Terminate:
    throw EApplicationTerminate(3);
  }
}

struct TFailureCase {
  TFailure Failure;
  std::optional<std::string> BoxText; // the error box shown, if any
  std::optional<int> ExitCode;        // the end of the program asked for, if any
};

const TFailureCase FailureCases[] = {
    {TFailure::StdException, "The handler failed", std::nullopt},
    {TFailure::Unknown, "Unknown failure", std::nullopt},
    {TFailure::Terminate, std::nullopt, 3},
};

// Handlers of a widget's signals: "clicked" without a result, "delete-event"
// with one.
class TMemberHandler {
public:
  gboolean DeleteEvent(GtkWidget *, GdkEvent *) {
    ++Calls;
    Throw(Failure);
    return TRUE;
  }
  void Clicked(GtkButton *) {
    ++Calls;
    Throw(Failure);
  }
  TFailure Failure = TFailure::StdException;
  int Calls = 0;
};

// The page and the failing resource of the guarded scheme.
constexpr const char *GuardScheme = "guardtest";
constexpr const char *GuardPage = R"(<html><body><script>
window.syncFetch = function () {
  var x = new XMLHttpRequest();
  try { x.open('GET', 'guardtest://site/fail', false); x.send(); return 'status ' + x.status; }
  catch (e) { return 'threw ' + e.name; }
};
</script></body></html>)";

// Serves GuardPage; every other path throws what Failure says, and the guard
// answers the request with an error.
class TGuardedScheme {
public:
  TGuardedScheme() : FContext(AdoptGObject(webkit_web_context_new_ephemeral())) {
    webkit_web_context_register_uri_scheme(FContext.get(), GuardScheme, &TGuardedScheme::Request, this, nullptr);
    FView = AdoptGObject(WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new_with_context(FContext.get()))));
    gtk_container_add(GTK_CONTAINER(FWindow.get()), GTK_WIDGET(FView.get()));
    gtk_widget_show_all(FWindow.get());
  }

  [[nodiscard]] WebKitWebView *View() const noexcept { return FView.get(); }
  bool Load() {
    bool finished = false;
    const gulong handler = g_signal_connect(FView.get(), "load-changed",
                                            G_CALLBACK(+[](WebKitWebView *, WebKitLoadEvent event, gpointer data) {
                                              if (event == WEBKIT_LOAD_FINISHED) {
                                                *static_cast<bool *>(data) = true;
                                              }
                                            }),
                                            &finished);
    webkit_web_view_load_uri(FView.get(), "guardtest://site/index.html");
    const bool done = SpinUntil([&] { return finished; });
    g_signal_handler_disconnect(FView.get(), handler);
    return done;
  }

  TFailure Failure = TFailure::StdException;
  int Failed = 0;

private:
  static void Request(WebKitURISchemeRequest *request, gpointer data) {
    auto *self = static_cast<TGuardedScheme *>(data);
    platform::GuardedAnswer(
        [&] {
          const std::string path = webkit_uri_scheme_request_get_path(request);
          if (path != "/index.html") {
            ++self->Failed;
            Throw(self->Failure);
          }
          const auto stream = AdoptGObject(g_memory_input_stream_new_from_data(GuardPage, -1, nullptr));
          webkit_uri_scheme_request_finish(request, stream.get(), -1, "text/html");
        },
        [request](const std::string &text) {
          platform::TGError error;
          *error.Out() = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, text.c_str());
          webkit_uri_scheme_request_finish_error(request, error.Get());
        });
  }

  TGObjectPtr<WebKitWebContext> FContext;
  TGObjectPtr<WebKitWebView> FView;
  platform::TToplevelPtr FWindow = platform::HoldToplevel(gtk_window_new(GTK_WINDOW_TOPLEVEL));
};

// One kind of guarded entry: Start makes the callback run (and throw) from
// the main loop; Done says when the entry's caller has got back what it
// waited for; Check looks at what the caller saw.
struct TEntry {
  const char *Name;
  std::function<void(TFailure)> Start;
  std::function<bool()> Done;
  std::function<void(TFailure)> Check;
};

class CallbackGuard : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Scheme = std::make_unique<TGuardedScheme>();
    ASSERT_TRUE(Scheme->Load());
  }
  static void TearDownTestSuite() { Scheme.reset(); }

  // Runs gtk_main with entry started from an idle callback; the loop is ended
  // by the guard (the end of the program asked for) or, once the entry is
  // done, by the test. False when the bound passed first.
  static bool RunMainWith(const TEntry &entry, TFailure failure, bool guardEndsLoop) {
    struct TRun {
      const TEntry *Entry;
      TFailure Failure;
      bool GuardEndsLoop;
      bool Bounded = false;
      bool Started = false;
    } run{&entry, failure, guardEndsLoop};
    const guint start = g_idle_add(
        [](gpointer data) -> gboolean {
          auto *r = static_cast<TRun *>(data);
          r->Started = true;
          r->Entry->Start(r->Failure);
          return G_SOURCE_REMOVE;
        },
        &run);
    const guint watch = g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
          auto *r = static_cast<TRun *>(data);
          if (!r->GuardEndsLoop && r->Entry->Done()) {
            gtk_main_quit();
          }
          return G_SOURCE_CONTINUE;
        },
        &run);
    const guint bound = g_timeout_add_seconds(
        20,
        [](gpointer data) -> gboolean {
          static_cast<TRun *>(data)->Bounded = true;
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        &run);
    gtk_main();
    g_source_remove(bound);
    g_source_remove(watch);
    if (!run.Started) {
      g_source_remove(start);
    }
    return !run.Bounded;
  }

  static std::unique_ptr<TGuardedScheme> Scheme;
};

std::unique_ptr<TGuardedScheme> CallbackGuard::Scheme;

TEST_F(CallbackGuard, EveryFailureThroughEveryEntry) {
  struct TIdleRun {
    int Runs = 0;
    TFailure Failure = TFailure::StdException;
  } idle;
  TMemberHandler handler;
  const auto button = AdoptGObject(GTK_WIDGET(g_object_ref_sink(gtk_button_new())));
  g_signal_connect(button.get(), "clicked", platform::GuardedMember<&TMemberHandler::Clicked>(), &handler);
  g_signal_connect(button.get(), "delete-event", platform::GuardedMember<&TMemberHandler::DeleteEvent>(), &handler);
  const std::unique_ptr<GdkEvent, decltype(&gdk_event_free)> deleteEvent(gdk_event_new(GDK_DELETE), &gdk_event_free);
  gboolean handled = TRUE;
  std::string fetched;

  const TEntry entries[] = {
      {"IdleCallback",
       [&](TFailure failure) {
         idle.Failure = failure;
         g_idle_add(
             [](gpointer data) -> gboolean {
               auto *run = static_cast<TIdleRun *>(data);
               platform::Guarded([&] {
                 ++run->Runs;
                 Throw(run->Failure);
               });
               return G_SOURCE_REMOVE;
             },
             &idle);
       },
       [&] { return idle.Runs > 0; }, [&](TFailure) { EXPECT_EQ(idle.Runs, 1); }},
      {"SignalOfAMember",
       [&](TFailure failure) {
         handler.Failure = failure;
         g_signal_emit_by_name(button.get(), "clicked");
       },
       [&] { return handler.Calls > 0; }, [&](TFailure) { EXPECT_EQ(handler.Calls, 1); }},
      {"SignalOfAMemberWithAResult",
       [&](TFailure failure) {
         handler.Failure = failure;
         g_signal_emit_by_name(button.get(), "delete-event", deleteEvent.get(), &handled);
       },
       [&] { return handler.Calls > 0; },
       [&](TFailure) {
         EXPECT_EQ(handler.Calls, 1);
         EXPECT_EQ(handled, FALSE) << "a failed handler gives the value-initialised result";
       }},
      {"SchemeRequestFromASynchronousXhr",
       [&](TFailure failure) {
         Scheme->Failure = failure;
         // The evaluation's answer comes back only if the request was
         // finished: the page's synchronous request blocks it until then.
         webkit_web_view_evaluate_javascript(
             Scheme->View(), "syncFetch()", -1, nullptr, nullptr, nullptr,
             [](GObject *object, GAsyncResult *result, gpointer data) {
               platform::TGError error;
               const auto value = AdoptGObject(
                   webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, error.Out()));
               auto *text = static_cast<std::string *>(data);
               *text = value ? platform::TGCharPtr(jsc_value_to_string(value.get())).get()
                             : std::string("<error: ") + error.Message() + ">";
             },
             &fetched);
       },
       [&] { return !fetched.empty(); },
       [&](TFailure) {
         EXPECT_TRUE(SpinUntil([&] { return !fetched.empty(); })) << "the synchronous request never returned";
         EXPECT_EQ(fetched, "threw NetworkError");
         EXPECT_EQ(Scheme->Failed, 1);
         EXPECT_EQ(Eval(Scheme->View(), "1+1"), "2") << "the page goes on";
       }},
  };

  for (const TFailureCase &failureCase : FailureCases) {
    for (const TEntry &entry : entries) {
      SCOPED_TRACE(std::string(entry.Name) + ", failure " + std::to_string(static_cast<int>(failureCase.Failure)));
      idle.Runs = 0;
      handler.Calls = 0;
      handled = TRUE;
      fetched.clear();
      Scheme->Failed = 0;
      TAnsweringMessageBoxes boxes;
      boxes.Answer = TModalResult::mrOk;

      const bool guardEndsLoop = failureCase.ExitCode.has_value();
      EXPECT_TRUE(RunMainWith(entry, failureCase.Failure, guardEndsLoop))
          << (guardEndsLoop ? "the message loop did not end" : "the entry never finished");
      EXPECT_EQ(gtk_main_level(), 0U);
      entry.Check(failureCase.Failure);

      if (failureCase.BoxText) {
        ASSERT_EQ(boxes.Shown.size(), 1U);
        EXPECT_EQ(boxes.Shown[0].Text, *failureCase.BoxText);
        EXPECT_EQ(boxes.Shown[0].Title, "Error");
      } else {
        EXPECT_TRUE(boxes.Shown.empty()) << "the end of the program is no failure to show";
      }
      EXPECT_EQ(TerminateRequested(), failureCase.ExitCode);
      if (failureCase.ExitCode) {
        // The loop's caller throws it on; it is taken by that.
        try {
          ThrowIfTerminateRequested();
          ADD_FAILURE() << "no end of the program was pending";
        } catch (const EApplicationTerminate &e) {
          EXPECT_EQ(e.ExitCode(), *failureCase.ExitCode);
        }
      }
      EXPECT_FALSE(TerminateRequested().has_value());
      EXPECT_NO_THROW(ThrowIfTerminateRequested());
    }
  }
}

// The first end asked for wins: a later one (a second callback failing the
// same way before the loop has ended) does not change the exit code.
TEST(CallbackGuardTerminate, FirstRequestWins) {
  platform::Guarded([] { throw EApplicationTerminate(5); });
  platform::Guarded([] { throw EApplicationTerminate(7); });
  EXPECT_EQ(TerminateRequested(), 5);
  EXPECT_THROW(ThrowIfTerminateRequested(), EApplicationTerminate);
  EXPECT_FALSE(TerminateRequested().has_value());
}

// A failure while giving the error answer does not hide the first failure.
TEST(CallbackGuardAnswer, FailingErrorAnswerStillReportsTheFirstFailure) {
  TAnsweringMessageBoxes boxes;
  boxes.Answer = TModalResult::mrOk;
  std::string answered;
  platform::GuardedAnswer([] { throw std::runtime_error("first"); },
                          [&](const std::string &text) {
                            answered = text;
                            throw std::runtime_error("second");
                          });
  EXPECT_EQ(answered, "first");
  ASSERT_EQ(boxes.Shown.size(), 1U);
  EXPECT_EQ(boxes.Shown[0].Text, "first");
}

// A host object whose every lookup fails, as one that reads a broken
// configuration would.
class TFailingExternal final : public platform::IExternalDispatch {
public:
  protocol::HRESULT GetIDsOfNames(const std::vector<std::string> &, std::vector<std::int32_t> &) override {
    ++Lookups;
    throw std::runtime_error("The lookup failed");
  }
  protocol::HRESULT Invoke(std::int32_t, std::uint16_t, bridge::TDispParams &, bridge::TVariant *) override {
    throw std::runtime_error("not reached");
  }
  int Lookups = 0;
};

// A host function whose lookup throws: the page's call fails as a script
// error and the page goes on (its synchronous request to the host is
// answered), and the failure is shown once.
TEST(CallbackGuardHost, FailingLookupLeavesThePageRunning) {
  TVelPages pages;
  pages.Pages = {{"site/index.html", "<html><body>host page</body></html>"}};
  TTestMainForm main("Guard Test");
  platform::TBrowserForm &form = main.CreateBrowser();
  ASSERT_TRUE(LoadAndWait(*form.WebBrowser, "vel://site/index.html"));
  TFailingExternal external;
  form.WebBrowser->OnGetExternal = [&](platform::TWebBrowser *, platform::IExternalDispatch *&dispatch) {
    dispatch = &external;
  };
  TAnsweringMessageBoxes boxes;
  boxes.Answer = TModalResult::mrOk;

  const std::string call = Eval(
      form.WebBrowser->View(),
      "(function () { try { window.external.appAnything(); return 'returned'; } catch (e) { return 'threw'; } })()");
  EXPECT_EQ(call, "threw");
  EXPECT_EQ(external.Lookups, 1);
  EXPECT_EQ(Eval(form.WebBrowser->View(), "1+1"), "2") << "the page must go on";
  ASSERT_EQ(boxes.Shown.size(), 1U);
  EXPECT_EQ(boxes.Shown[0].Text, "The lookup failed");
}

// Message boxes of which the first fails, as a box can when the display is
// going away; the others are recorded and answered "Yes".
class TFirstBoxFails final : public IMessageBoxes {
public:
  TFirstBoxFails() noexcept : FPrevious(SetMessageBoxes(this)) {}
  TFirstBoxFails(const TFirstBoxFails &) = delete;
  TFirstBoxFails &operator=(const TFirstBoxFails &) = delete;
  ~TFirstBoxFails() override { SetMessageBoxes(FPrevious); }
  TModalResult Show(const TMessageBoxRequest &request) override {
    if (++Calls == 1) {
      throw std::runtime_error("The box failed");
    }
    Shown.push_back(request);
    return TModalResult::mrYes;
  }
  int Calls = 0;
  std::vector<TMessageBoxRequest> Shown;

private:
  IMessageBoxes *FPrevious;
};

// A script error prompt whose box fails does not turn the prompts off: the
// next script error asks again.
TEST(CallbackGuardPrompt, FailedPromptLeavesPromptsOn) {
  TVelPages pages;
  pages.Pages = {{"site/index.html", "<html><body>errors</body></html>"}};
  TTestMainForm main("Guard Test");
  main.HideJavaScriptError = false;
  platform::TBrowserForm &form = main.CreateBrowser();
  ASSERT_TRUE(LoadAndWait(*form.WebBrowser, "vel://site/index.html"));
  TFirstBoxFails boxes;
  const auto prompts = [&] {
    return std::count_if(boxes.Shown.begin(), boxes.Shown.end(), [](const TMessageBoxRequest &box) {
      return box.Text.rfind("An error has occurred in the script on this page", 0) == 0;
    });
  };

  Eval(form.WebBrowser->View(), "setTimeout(function () { null.first(); }, 0); 1");
  ASSERT_TRUE(SpinUntil([&] { return boxes.Calls >= 2; })) << "the failed prompt was not reported";
  ASSERT_FALSE(boxes.Shown.empty());
  EXPECT_EQ(boxes.Shown[0].Text, "The box failed");
  EXPECT_EQ(prompts(), 0);

  Eval(form.WebBrowser->View(), "setTimeout(function () { null.second(); }, 0); 1");
  EXPECT_TRUE(SpinUntil([&] { return prompts() == 1; })) << "script errors are no longer prompted";
}

// The number of toplevel windows GTK knows, shown or not.
std::size_t ToplevelCount() {
  const platform::TGListPtr toplevels(gtk_window_list_toplevels());
  return g_list_length(toplevels.get());
}

// A free-standing browser form whose creation handler fails (here: no main
// window to take its caption from) leaves no window behind, and so no handler
// that could reach the form that never was.
TEST(CallbackGuardForm, FailingCreationLeavesNoWindow) {
  ASSERT_EQ(GlobalMainForm(), nullptr);
  const std::size_t before = ToplevelCount();
  EXPECT_THROW(std::make_unique<platform::TBrowserForm>(), std::exception);
  SpinFor(std::chrono::milliseconds(50)); // anything the failed creation queued runs now
  EXPECT_EQ(ToplevelCount(), before);
}

} // namespace
} // namespace velmora::testing
