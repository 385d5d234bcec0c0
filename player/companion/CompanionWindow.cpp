// The form's side of the companion: the tray item starts it, the end of every move or resize of the
// form docks it again, and the form's close ends it (FormClose).
#include "player/shell/TFormMyLirano.h"

void TFormMyLirano::CreateCompanionDock() {
  companion_ = std::make_unique<lirano::companion::CompanionDock>(this);
  connect(companion_.get(), &lirano::companion::CompanionDock::waitEnded, this, [this](bool found) {
    if (found) DockCompanion();
  });
  connect(companion_.get(), &lirano::companion::CompanionDock::moveEnded, this, [this] { WMExitSizeMove(); });
}

void TFormMyLirano::SearchWithSoniqaClick() {
  // A missing or broken program: nothing happens, as nothing was started.
  companion_->start(st.AppDir + "Soniqa/Soniqa");
}

void TFormMyLirano::DockCompanion() { companion_->dock(); }

void TFormMyLirano::WMExitSizeMove() { DockCompanion(); }
