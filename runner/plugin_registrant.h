#pragma once
// Registers the ten native plugins with the rendering view, in their fixed order.

#include "platform/engine/vostrel_engine.h"

G_BEGIN_DECLS

// Called once, after the view and the window are shown and before the view takes the focus.
void register_plugins(VostrelEngineView* view);

G_END_DECLS
