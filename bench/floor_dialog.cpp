// The floor the program's dialog is held against: the least a GTK 3 program does to show one
// line in a box titled "CPU info" with an OK button, GTK's defaults left as they are. Without a
// display it prints the line instead, as the program does.
#include <gtk/gtk.h>
#include <stdio.h>

namespace {
constexpr char TEXT[] = "GenuineIntel at 3000 MHz";
}

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        puts(TEXT);
        return 0;
    }
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                               GTK_BUTTONS_OK, "%s", TEXT);
    gtk_window_set_title(GTK_WINDOW(dialog), "CPU info");
    return gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK ? 1 : 0;
}
