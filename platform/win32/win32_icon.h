// The program's icon on a window, at the sizes that window's DPI asks for.
//
// The icon resource (MAINICON) holds an image drawn for each size Windows uses at the common
// scales: 16, 20, 24 and 32 px for the small icon (title bar, task bar), 32, 40, 48 and 64 px
// for the big one (Alt+Tab), and 256 px for Explorer. The class icon is chosen once, for the
// system DPI; a per-monitor aware window needs the image for its own DPI, chosen again when
// that changes, or Windows scales the wrong one and it blurs.
#pragma once

#include <windows.h>

namespace platform::win32 {

// Gives `window` the program's icon at the small and big icon sizes for `dpi` (WM_SETICON).
// The window owns the icons: they are destroyed when it is given others or goes. Without the
// resource, or for a window of another thread, the window keeps the icons it had.
void SetWindowIcons(HWND window, int dpi);

}  // namespace platform::win32
