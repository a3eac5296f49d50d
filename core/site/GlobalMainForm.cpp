/*
 * Holds the one process-wide main-window pointer behind a getter and a setter, unowned.
 */
#include "site/GlobalMainForm.h"

namespace velmora {

namespace {
TGlobalMainForm *CurrentMainForm = nullptr;
} // namespace

TGlobalMainForm *GlobalMainForm() noexcept {
  return CurrentMainForm;
}

void SetGlobalMainForm(TGlobalMainForm *form) noexcept {
  CurrentMainForm = form;
}

} // namespace velmora
