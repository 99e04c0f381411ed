// The entry points of the App library, looked up by the host with dlsym after
// it has loaded the core library into the process.
//
// The host owns the QApplication and its event loop; App opens one window per
// call, from the same arguments the host would pass to a window:
//   (none)                        the main window
//   --cm                          the connection manager
//   --install                     the installer
//   multi_window <id> <json>      a session window; "type" in the JSON object
//                                 selects its kind
// Both functions run on the GUI thread.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TellmoraAppWindow TellmoraAppWindow;
// The host's side of the method channel and texture registries; in C++ a
// tellmora::bridge::HostConnection. It must outlive every window it serves.
typedef struct TellmoraHost TellmoraHost;

// Opens a window attached to `host` (may be null: a window without host
// calls); null when the arguments name no window kind.
TellmoraAppWindow* tellmora_app_open_window(int argc, const char* const* argv, TellmoraHost* host);
// Closes it and releases everything the window held.
void tellmora_app_close_window(TellmoraAppWindow* window);

#ifdef __cplusplus
}
#endif
