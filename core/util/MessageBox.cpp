/*
 * Keeps the installed IMessageBoxes in an atomic pointer and falls back to a static implementation
 * that prints title and text to standard error. ShowMessageBox copies its text, title and button
 * list into a TMessageBoxRequest and hands it to whichever implementation MessageBoxes returns at
 * that moment.
 */
#include "util/MessageBox.h"

#include <atomic>
#include <cstdio>

namespace velmora {

namespace {

// Maps each button to the result that pressing it gives; the mrNone after the switch covers a
// value outside the enum.
TModalResult ResultOf(TMsgDlgBtn button) {
  switch (button) {
  case TMsgDlgBtn::mbYes:
    return TModalResult::mrYes;
  case TMsgDlgBtn::mbNo:
    return TModalResult::mrNo;
  case TMsgDlgBtn::mbOK:
    return TModalResult::mrOk;
  case TMsgDlgBtn::mbCancel:
    return TModalResult::mrCancel;
  case TMsgDlgBtn::mbAbort:
    return TModalResult::mrAbort;
  case TMsgDlgBtn::mbRetry:
    return TModalResult::mrRetry;
  case TMsgDlgBtn::mbIgnore:
    return TModalResult::mrIgnore;
  case TMsgDlgBtn::mbClose:
    return TModalResult::mrClose;
  }
  return TModalResult::mrNone;
}

class TStderrMessageBoxes final : public IMessageBoxes {
public:
  TModalResult Show(const TMessageBoxRequest &request) override {
    std::fprintf(stderr, "%s: %s\n", request.Title.c_str(), request.Text.c_str());
    // An empty button list gives mrNone, as a box closed otherwise would; {mbYes, mbNo} gives
    // mrYes.
    return request.Buttons.empty() ? TModalResult::mrNone : ResultOf(request.Buttons.front());
  }
};

TStderrMessageBoxes GStderrBoxes;
std::atomic<IMessageBoxes *> GBoxes{nullptr};

} // namespace

IMessageBoxes &MessageBoxes() noexcept {
  IMessageBoxes *boxes = GBoxes.load();
  return boxes != nullptr ? *boxes : GStderrBoxes;
}

IMessageBoxes *SetMessageBoxes(IMessageBoxes *boxes) noexcept {
  return GBoxes.exchange(boxes);
}

TModalResult ShowMessageBox(std::string_view text, std::string_view title, TMsgDlgType type,
                            std::initializer_list<TMsgDlgBtn> buttons) {
  return MessageBoxes().Show(TMessageBoxRequest{std::string(text), std::string(title), type, buttons});
}

} // namespace velmora
