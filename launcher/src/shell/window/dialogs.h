#pragma once
// The system dialogs the page uses: open a file or choose a folder, save a file, and a
// message with two buttons labelled as the page asks (in its language; GTK's Cancel and OK when
// it gives none). Each runs modally on the main thread over the main window.

#include <gtk/gtk.h>

#include "core/registry.h"

namespace ec {

// Adds dialog_open, dialog_save and dialog_message (all "main" commands).
void add_dialog_commands(Registry& registry, GtkWindow* parent);

}  // namespace ec
