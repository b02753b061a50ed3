#include "platform/linux/gtk_dialog.h"

#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include <setjmp.h>

namespace {

// Where ShowGtkDialog resumes if the X server goes away under the dialog.
jmp_buf displayLost;
bool dismissed = false;

// GTK's warnings and notes (a dialog without a parent window, no accessibility bus) are for
// developers, not for the person reading the report; only errors get through.
GLogWriterOutput WriteErrorsOnly(GLogLevelFlags level, const GLogField* fields, gsize count,
                                 gpointer data) {
    if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) == 0) return G_LOG_WRITER_HANDLED;
    return g_log_writer_default(level, fields, count, data);
}

// Called by Xlib once the connection to the X server is gone (the server ended, or the session).
// GDK's own handler ends the process there with status 1, the status of OK, so a report nobody
// read would pass for one dismissed. Xlib requires that this handler not return; it jumps back
// to ShowGtkDialog instead, and nothing touches the display after that.
int LeaveLostDisplay(Display*) {
    longjmp(displayLost, 1);
}

void RunDialog(const char* caption, const char* text) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                               GTK_BUTTONS_OK, "%s", text);
    gtk_window_set_title(GTK_WINDOW(dialog), caption);
    gtk_window_set_icon_name(GTK_WINDOW(dialog), "cpureport");  // the installed theme icon
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);  // no owner to sit over
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    // OK, Return, Escape and the close button all end it; with one button they all mean OK.
    gtk_dialog_run(GTK_DIALOG(dialog));
    dismissed = true;
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();  // take the window off screen now
}

}  // namespace

bool ShowGtkDialog(const char* caption, const char* text) {
    g_log_set_writer_func(WriteErrorsOnly, nullptr, nullptr);
    // GDK's own switch: without it, opening the display probes GLX and loads Mesa, tens of MB
    // and tens of ms for a box that draws nothing with GL. A user's own GDK_GL stands.
    g_setenv("GDK_GL", "disable", FALSE);
    if (!gtk_init_check(nullptr, nullptr)) return false;

    if (setjmp(displayLost) != 0) return dismissed;
    XSetIOErrorHandler(LeaveLostDisplay);  // in place of GDK's, set as the display opened
    RunDialog(caption, text);
    return true;
}
