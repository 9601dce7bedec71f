#pragma once
// The window ShowInstall shows until the install wizard exists: the game's title and a close
// button (480 x 300, the button's centre at (240, 224)). Qt Widgets; the application object is made on the
// calling thread when none exists.

namespace zu::installer {

// Shows the window and runs its loop on the calling thread until it is closed. Returns 0.
int RunPlaceholderWindow(void* parentWindow);

}  // namespace zu::installer
