/*
 * Tests the password prompt by running its modal loop while scripted steps edit the entry, send
 * key events or close the window, then checking the modal result and the form's state. The Typing
 * cases turn each list of edits into one step per change of the entry and check after every change
 * that Accepting matches whether the text equals the password. The other tests check masking,
 * focus, fixed layout sizes under different entry styles, that an acceptance cannot be undone,
 * real key presses, and that AskAccessPassword prompts only when a password is set.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "GtkTestUtil.h"
#include "gtk/RestrictedForm.h"

using velmora::TModalResult;
using velmora::platform::AskAccessPassword;
using velmora::platform::TRestrictedForm;
using velmora::testing::FindToplevel;
using velmora::testing::TScriptedSteps;

namespace {

// One edit of the entry's text, as a user makes it: typing adds one
// character per change, a paste adds its whole text in one change.
struct TEdit {
  // Kind chooses how EditSteps turns Text into changes: Type gives one step per UTF-8 character,
  // Paste one step for all of Text, and Backspace one deletion per character of Text.
  enum class TKind { Type, Paste, Backspace } Kind;
  std::string Text; // Backspace: as many characters as Text has
};

// One row: the password set on the form, the edits applied in order, and the result ShowModal must
// return.
struct TTypingCase {
  const char *Name;
  const char *Password;
  std::vector<TEdit> Edits;
  TModalResult Result; // mrCancel: the prompt is still open after the edits and gets closed
};

using enum TEdit::TKind;

// The rows cover exact matches by typing and by pasting, case differences, extra or leading
// characters, text deleted again, and non-ASCII text. For example, "Пароль☃" is 7 characters, so
// Type makes 7 steps.
const std::vector<TTypingCase> TypingCases{
    {"TypedExactly", "Secret", {{Type, "Secret"}}, TModalResult::mrOk},
    {"PastedExactly", "Secret", {{Paste, "Secret"}}, TModalResult::mrOk},
    {"OneLetterInTheOtherCase", "Secret", {{Type, "SecreT"}}, TModalResult::mrCancel},
    {"OtherCaseThenCorrected", "Secret", {{Type, "SecreT"}, {Backspace, "T"}, {Type, "t"}}, TModalResult::mrOk},
    {"AllInCapitals", "Secret", {{Type, "SECRET"}}, TModalResult::mrCancel},
    {"PasteThatOnlyBeginsWithIt", "Secret", {{Paste, "Secret!"}}, TModalResult::mrCancel},
    {"LeadingSpace", "Secret", {{Type, " Secret"}}, TModalResult::mrCancel},
    {"EmptiedAgain", "ab", {{Type, "a"}, {Backspace, "a"}}, TModalResult::mrCancel},
    {"NonAscii", "Пароль☃", {{Type, "Пароль☃"}}, TModalResult::mrOk},
};

// The UTF-8 characters of text, one string each.
std::vector<std::string> Characters(const std::string &text) {
  // g_utf8_next_char steps over a whole multi-byte sequence, so "ab☃" gives "a", "b" and a
  // three-byte "☃".
  std::vector<std::string> out;
  for (const char *p = text.c_str(); *p != '\0';) {
    const char *next = g_utf8_next_char(p);
    out.emplace_back(p, next);
    p = next;
  }
  return out;
}

// The changes of the entry that edits make, one step each. After every change
// the prompt must have decided to accept exactly when the text equals the
// password.
std::vector<TScriptedSteps::TStep> EditSteps(TRestrictedForm &form, const std::vector<TEdit> &edits) {
  std::vector<TScriptedSteps::TStep> steps;
  GtkEditable *entry = GTK_EDITABLE(form.InputEdit());
  // Wraps an edit into a step that runs it and then checks the form's decision against the entry's
  // current text. The step returns true, so the script moves on to the next step.
  const auto change = [&form, entry](const std::function<void()> &edit) {
    return [&form, entry, edit] {
      edit();
      const std::string text = gtk_entry_get_text(GTK_ENTRY(entry));
      EXPECT_EQ(form.Accepting(), text == form.Input()) << "text '" << text << "'";
      return true;
    };
  };
  for (const TEdit &e : edits) {
    const std::vector<std::string> chars = Characters(e.Text);
    switch (e.Kind) {
    case Type:
      for (const std::string &c : chars) {
        steps.push_back(change([entry, c] {
          // Inserting at the current text length appends, as typing at the end of the entry would.
          gint at = gtk_entry_get_text_length(GTK_ENTRY(entry));
          gtk_editable_insert_text(entry, c.data(), static_cast<gint>(c.size()), &at);
        }));
      }
      break;
    case Paste:
      // The text is captured by value because the step runs later, from inside the modal loop.
      steps.push_back(change([entry, text = e.Text] {
        gint at = gtk_entry_get_text_length(GTK_ENTRY(entry));
        gtk_editable_insert_text(entry, text.data(), static_cast<gint>(text.size()), &at);
      }));
      break;
    case Backspace:
      // GTK editable positions count characters, so deleting from length - 1 to length removes the
      // last character even when it is several bytes long.
      for (std::size_t i = 0; i < chars.size(); ++i) {
        steps.push_back(change([entry] {
          const gint length = gtk_entry_get_text_length(GTK_ENTRY(entry));
          gtk_editable_delete_text(entry, length - 1, length);
        }));
      }
      break;
    }
  }
  return steps;
}

// Ends a modal prompt that a broken case left open.
std::function<void()> DestroyOnBound(TRestrictedForm &form) {
  return [&form] { gtk_widget_destroy(GTK_WIDGET(form.Window())); };
}

class Typing : public ::testing::TestWithParam<TTypingCase> {};

TEST_P(Typing, ClosesWithOkOnlyWhenTheTextEqualsThePassword) {
  const TTypingCase &c = GetParam();
  TRestrictedForm form;
  form.SetInput(c.Password);
  std::vector<TScriptedSteps::TStep> steps = EditSteps(form, c.Edits);
  // A rejecting case gets one more step. It checks that the prompt is still shown and closes it,
  // so ShowModal ends with mrCancel instead of running until the script's bound.
  if (c.Result != TModalResult::mrOk) {
    // Still waiting after the edits: the user gives up with the close box.
    steps.emplace_back([&form] {
      EXPECT_NE(gtk_widget_get_visible(GTK_WIDGET(form.Window())), FALSE);
      gtk_window_close(form.Window());
      return true;
    });
  }
  // The script exists before ShowModal starts, so its steps run while the modal loop waits.
  // Afterwards, Finished and TimedOut show whether every step ran and whether the bound was
  // reached.
  const TScriptedSteps script(std::move(steps), DestroyOnBound(form));
  EXPECT_EQ(form.ShowModal(), c.Result);
  EXPECT_TRUE(script.Finished());
  EXPECT_FALSE(script.TimedOut());
  // Whatever the result, the window must be hidden once ShowModal has returned.
  EXPECT_EQ(gtk_widget_get_visible(GTK_WIDGET(form.Window())), FALSE);
}

INSTANTIATE_TEST_SUITE_P(RestrictedForm, Typing, ::testing::ValuesIn(TypingCases),
                         [](const ::testing::TestParamInfo<TTypingCase> &param) { return param.param.Name; });

// The window's properties are checked before it is shown: the title from SetCaption, a masked
// entry with the password input purpose, a fixed size, modality, and the initial focus on the
// entry.
TEST(RestrictedForm, MasksTheEntryWhichHasTheFocusAndFollowsTheLayout) {
  TRestrictedForm form;
  form.SetInput("pw");
  form.SetCaption("Velmora Prompt");
  EXPECT_STREQ(gtk_window_get_title(form.Window()), "Velmora Prompt");
  EXPECT_EQ(gtk_entry_get_visibility(form.InputEdit()), FALSE);
  EXPECT_EQ(gtk_entry_get_input_purpose(form.InputEdit()), GTK_INPUT_PURPOSE_PASSWORD);
  EXPECT_EQ(gtk_window_get_resizable(form.Window()), FALSE);
  EXPECT_NE(gtk_window_get_modal(form.Window()), FALSE);
  EXPECT_EQ(gtk_window_get_focus(form.Window()), GTK_WIDGET(form.InputEdit()));

  // The first step returns false until the entry has a real allocation, so it is tried again
  // later. The numbers fix the layout: 16 margin + 32 image + 16 gap puts the entry at x 64, and
  // 64 + 225 leaves 24 pixels up to the 313-pixel window width.
  const TScriptedSteps script({[&form] {
                                 GtkAllocation image;
                                 GtkAllocation edit;
                                 gtk_widget_get_allocation(GTK_WIDGET(form.Image()), &image);
                                 gtk_widget_get_allocation(GTK_WIDGET(form.InputEdit()), &edit);
                                 if (edit.width <= 1) {
                                   return false; // not laid out yet
                                 }
                                 EXPECT_EQ(image.x, 16);
                                 EXPECT_EQ(image.width, 32);
                                 EXPECT_EQ(image.height, 32);
                                 EXPECT_EQ(edit.x, 64);
                                 EXPECT_EQ(edit.width, 225);
                                 EXPECT_GE(edit.y, 16);
                                 EXPECT_EQ(gtk_widget_get_allocated_width(GTK_WIDGET(form.Window())), 313);
                                 // What is typed shows as bullets, not as itself.
                                 gtk_entry_set_text(form.InputEdit(), "xyz");
                                 // For an entry whose text is hidden, the layout holds mask
                                 // characters, so "xyz" must not be found in it.
                                 PangoLayout *layout = gtk_entry_get_layout(form.InputEdit());
                                 EXPECT_EQ(std::string(pango_layout_get_text(layout)).find("xyz"), std::string::npos);
                                 return true;
                               },
                               [&form] {
                                 gtk_window_close(form.Window());
                                 return true;
                               }},
                              DestroyOnBound(form));
  EXPECT_EQ(form.ShowModal(), TModalResult::mrCancel);
  EXPECT_FALSE(script.TimedOut());
}

// The client area is as high as designed whatever height the style in force
// gives the entry, as long as the entry fits into it.
TEST(RestrictedForm, ClientAreaKeepsItsHeightWithTheStylesEntryHeight) {
  // The empty style keeps the theme's entry height; the other two raise the entry's minimum height
  // to 30 and 44 pixels. In every case the window must stay 54 pixels high with the entry's bottom
  // edge inside it.
  constexpr const char *EntryStyles[] = {"", "entry { min-height: 30px; }", "entry { min-height: 44px; }"};
  for (const char *css : EntryStyles) {
    SCOPED_TRACE(css);
    // The provider is added for the whole screen at user priority, so it applies to the form
    // created after it. It is removed at the end of each pass, so neither the next style nor later
    // tests inherit it.
    const velmora::platform::TGObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_USER);
    TRestrictedForm form;
    form.SetInput("pw");
    const TScriptedSteps script({[&form] {
                                  GtkAllocation edit;
                                  gtk_widget_get_allocation(GTK_WIDGET(form.InputEdit()), &edit);
                                  if (edit.width <= 1) {
                                    return false; // not laid out yet
                                  }
                                  EXPECT_EQ(gtk_widget_get_allocated_width(GTK_WIDGET(form.Window())), 313);
                                  EXPECT_EQ(gtk_widget_get_allocated_height(GTK_WIDGET(form.Window())), 54);
                                  EXPECT_LE(edit.y + edit.height, 54);
                                  gtk_window_close(form.Window());
                                  return true;
                                }},
                                DestroyOnBound(form));
    EXPECT_EQ(form.ShowModal(), TModalResult::mrCancel);
    EXPECT_FALSE(script.TimedOut());
    gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider.get()));
  }
}

// Once the text equals the password the outcome is decided: more typing is not
// taken in and a close request does not refuse.
TEST(RestrictedForm, NeitherTypingNorClosingInThePauseUndoesTheAcceptance) {
  TRestrictedForm form;
  form.SetInput("pw");
  GtkEditable *entry = GTK_EDITABLE(form.InputEdit());
  // The password is set in one change, which makes the entry non-editable at once. The close
  // request in the same step must still end in mrOk rather than mrCancel.
  const TScriptedSteps script({[&] {
                                gtk_entry_set_text(form.InputEdit(), "pw");
                                EXPECT_TRUE(form.Accepting());
                                EXPECT_EQ(gtk_editable_get_editable(entry), FALSE);
                                gtk_window_close(form.Window());
                                return true;
                              }},
                              DestroyOnBound(form), std::chrono::milliseconds(5));
  EXPECT_EQ(form.ShowModal(), TModalResult::mrOk);
  EXPECT_FALSE(script.TimedOut());
}

// Real key presses, through the window, the entry and its input method.
TEST(RestrictedForm, KeyPressesTypeIntoTheEntry) {
  TRestrictedForm form;
  form.SetInput("Ab1");
  const auto press = [&form](guint keyval) {
    return [&form, keyval] {
      GdkWindow *window = gtk_widget_get_window(GTK_WIDGET(form.Window()));
      if (window == nullptr) {
        return false; // not realized yet
      }
      // The event holds its own reference to the window, hence g_object_ref, which gdk_event_free
      // releases.
      GdkEvent *event = gdk_event_new(GDK_KEY_PRESS);
      event->key.window = GDK_WINDOW(g_object_ref(window));
      event->key.send_event = TRUE;
      event->key.time = GDK_CURRENT_TIME;
      event->key.keyval = keyval;
      // The default seat's keyboard and a keycode taken from the keymap give the input method what
      // a real key press carries. Without a keymap entry the keycode stays zero.
      gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_window_get_display(window))));
      GdkKeymapKey *keys = nullptr;
      gint count = 0;
      if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(window)), keyval, &keys,
                                            &count) != FALSE &&
          count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
      }
      g_free(keys);
      // gtk_main_do_event delivers the event as if it came from the display, so the window passes
      // it on to the focused entry.
      gtk_main_do_event(event);
      gdk_event_free(event);
      return true;
    };
  };
  // Escape is no way out: the prompt has no Cancel button.
  const TScriptedSteps script({press(GDK_KEY_Escape), press(GDK_KEY_A), press(GDK_KEY_b), press(GDK_KEY_1)},
                              DestroyOnBound(form));
  // Escape arrives first and must not end the prompt. After A, b and 1 the text equals "Ab1",
  // which accepts.
  EXPECT_EQ(form.ShowModal(), TModalResult::mrOk);
  EXPECT_STREQ(gtk_entry_get_text(form.InputEdit()), "Ab1");
  EXPECT_FALSE(script.TimedOut());
}

// The prompt found among the toplevels, as the program's first window.
GtkWindow *Prompt() {
  // The match is the toplevel whose focused widget is an entry with hidden text, that is, the
  // masked password entry.
  return FindToplevel([](GtkWindow *w) {
    GtkWidget *focus = gtk_window_get_focus(w);
    return focus != nullptr && GTK_IS_ENTRY(focus) && gtk_entry_get_visibility(GTK_ENTRY(focus)) == FALSE;
  });
}

TEST(AskAccessPassword, AsksOnlyWhenAPasswordIsSetAndAnswersWhetherToGoOn) {
  struct TCase {
    const char *Password;
    const char *Typed; // nullptr: the prompt is closed
    bool GoOn;
  };
  // With an empty password AskAccessPassword returns true without a prompt, so the step never
  // finds one and the script is given only one second. Typing the password gives true and closing
  // the prompt gives false, each with 15 seconds.
  constexpr TCase Cases[]{{"", nullptr, true}, {"open sesame", "open sesame", true}, {"open sesame", nullptr, false}};
  for (const TCase &c : Cases) {
    SCOPED_TRACE(c.Password);
    bool prompted = false;
    GtkWindow *prompt = nullptr;
    const TScriptedSteps script(
        {[&] {
          // The step returns false until the prompt window exists, so the lookup is tried again.
          prompt = Prompt();
          if (prompt == nullptr) {
            return false;
          }
          prompted = true;
          EXPECT_STREQ(gtk_window_get_title(prompt), "My App");
          if (c.Typed != nullptr) {
            gtk_entry_set_text(GTK_ENTRY(gtk_window_get_focus(prompt)), c.Typed);
          } else {
            gtk_window_close(prompt);
          }
          return true;
        }},
        [&] {
          // The bound action destroys the prompt only if a step found it.
          if (prompt != nullptr) {
            gtk_widget_destroy(GTK_WIDGET(prompt));
          }
        },
        std::chrono::milliseconds(20), std::chrono::seconds(*c.Password == '\0' ? 1 : 15));
    // The script's steps run while AskAccessPassword waits for an answer. Whether a step ever saw
    // a prompt is then checked against whether a password was set.
    EXPECT_EQ(AskAccessPassword(c.Password, "My App"), c.GoOn);
    EXPECT_EQ(prompted, *c.Password != '\0');
    EXPECT_EQ(Prompt(), nullptr) << "the prompt is gone once answered";
  }
}

} // namespace
