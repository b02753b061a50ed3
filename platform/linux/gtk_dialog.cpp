#include "platform/linux/gtk_dialog.h"

#include <gtk/gtk.h>

namespace {

// GTK's warnings and notes (a dialog without a parent window, no accessibility bus) are for
// developers, not for the person reading the report; only errors get through.
GLogWriterOutput WriteErrorsOnly(GLogLevelFlags level, const GLogField* fields, gsize count,
                                 gpointer data) {
    if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) == 0) return G_LOG_WRITER_HANDLED;
    return g_log_writer_default(level, fields, count, data);
}

}  // namespace

bool ShowGtkDialog(const char* caption, const char* text) {
    g_log_set_writer_func(WriteErrorsOnly, nullptr, nullptr);
    if (!gtk_init_check(nullptr, nullptr)) return false;

    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                               GTK_BUTTONS_OK, "%s", text);
    gtk_window_set_title(GTK_WINDOW(dialog), caption);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);  // no owner to sit over
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // OK, Return, Escape and the close button all end it; with one button they all mean OK.
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();  // take the window off screen now
    return true;
}
