// The dialog module's exports; everything else in it stays hidden from the program.
#include "platform/linux/dialog/dialog_module.h"
#include "platform/linux/dialog/gtk_dialog.h"

bool cpureport_prepare_dialog() {
    return PrepareGtkBox();
}

bool cpureport_show_dialog(const char* caption, const char* text, const char* note,
                           void (*shown)()) {
    return ShowGtkBox(caption, text, note, shown);
}
