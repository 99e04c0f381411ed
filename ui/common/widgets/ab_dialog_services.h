// The address-book dialogs' view of the window's address-book model and
// peer tabs (those of the global hub, read at each call).
#pragma once

namespace tellmora::bridge {
class WindowContext;
}

namespace tellmora::common {

// Puts the window's address-book model and peer tabs into
// addressBookDialogServices(window); a test's fakes set there stay.
void installAbDialogServices(bridge::WindowContext& window);

}  // namespace tellmora::common
