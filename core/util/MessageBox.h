#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Modal message boxes through an interface, so the portable core can show one
// without seeing a toolkit. The runtime installs its GTK implementation; the
// command-line tool and the tests install their own.

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum class TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbClose };

// The button the user chose (mrNone when the box was closed otherwise).
enum class TModalResult { mrNone, mrOk, mrCancel, mrAbort, mrRetry, mrIgnore, mrYes, mrNo, mrClose };

struct TMessageBoxRequest {
  std::string Text;
  std::string Title;
  TMsgDlgType Type = TMsgDlgType::mtInformation;
  std::vector<TMsgDlgBtn> Buttons{TMsgDlgBtn::mbOK};
};

class IMessageBoxes {
public:
  IMessageBoxes() = default;
  IMessageBoxes(const IMessageBoxes &) = delete;
  IMessageBoxes &operator=(const IMessageBoxes &) = delete;
  virtual ~IMessageBoxes() = default;
  virtual TModalResult Show(const TMessageBoxRequest &request) = 0;
};

// The implementation in force. Without one installed, boxes are written to
// standard error and answered with the first button.
IMessageBoxes &MessageBoxes() noexcept;
// Installs an implementation (not owned; nullptr restores the default) and
// returns the previous one.
IMessageBoxes *SetMessageBoxes(IMessageBoxes *boxes) noexcept;

TModalResult ShowMessageBox(std::string_view text, std::string_view title, TMsgDlgType type,
                            std::initializer_list<TMsgDlgBtn> buttons = {TMsgDlgBtn::mbOK});

} // namespace velmora
