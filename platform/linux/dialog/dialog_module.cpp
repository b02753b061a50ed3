// The dialog module's exports; everything else in it stays hidden from the program.
#include "platform/linux/dialog/dialog_module.h"
#include "platform/linux/dialog/gtk_dialog.h"

// The prepared box is GTK's widget, opaque to the program.
PreparedBox* cpureport_prepare_dialog() {
    return reinterpret_cast<PreparedBox*>(PrepareGtkBox());
}

bool cpureport_show_dialog(PreparedBox* box, const char* caption, const char* text,
                           const char* note, void (*shown)(void* context), void* context) {
    return ShowGtkBox(reinterpret_cast<GtkWidget*>(box), caption, text, note, shown, context);
}
