#pragma once
// The frame a window manager draws around a top-level window, known before the window is first mapped where the
// window manager tells it (X11's _NET_REQUEST_FRAME_EXTENTS), and first placement with the frame centred.
#include <QMargins>
#include <optional>

class QWidget;

namespace TWindowFrame {
// The frame's widths on each side in the window's own (logical) pixels, for a window not yet shown; none where
// the window manager does not say, and none off X11.
std::optional<QMarginsF> Extents(QWidget* Window);
// Moves a window not yet shown so that the whole of it, frame included, is centred on its screen's work area.
void CentreOnScreen(QWidget* Window);
} // namespace TWindowFrame
