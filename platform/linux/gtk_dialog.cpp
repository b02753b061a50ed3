#include "platform/linux/gtk_dialog.h"

#include <X11/Xlib.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/linux/accessibility_bus.h"
#include "platform/linux/bus_connection.h"
#include "platform/linux/report_line.h"

namespace {

// What showing the dialog needs free: under the box 6 descriptors are open on X11 and 11 on
// Wayland (the display, main loop wakeups, the accessibility bus), the standard three aside;
// twice that leaves room for the files GTK opens and closes on the way. With fewer, the line.
constexpr int DIALOG_DESCRIPTORS = 24;

// The report line, newline included, from the opening of the display until the dialog is
// dismissed; empty otherwise. While it is set, a lost display ends the process with it.
std::string lineOnLoss;
// The X I/O error handler to put back once the line is no longer armed: Xlib's own until GDK
// has opened the display, GDK's after.
XIOErrorHandler handlerAfterDialog = nullptr;

// The desktop's startup notification id (the launcher shows the program starting until the
// window says it is there). GDK takes it out of the environment as it opens the display, by
// then with threads running; it is taken out at the start instead, and handed to the display.
std::string startupId;

// Where the display is lost, GDK ends the process with status 1, the status of OK, so a report
// nobody read would pass for one dismissed. Both ways of noticing it below end the process here
// first, as it ends without a display: the line on standard output. They are called inside GDK
// and Xlib, whose state is then not to be trusted: only async-signal-safe calls from here on.
void EndIfDisplayLost() {
    if (lineOnLoss.empty()) return;  // dismissed: GDK's own end, with OK's status, is right
    _exit(WriteReportLine(lineOnLoss.data(), lineOnLoss.size()));
}

// Called by Xlib once the connection to the X server is gone (the server ended, or the session).
// Xlib requires that this handler not return.
int EndOnLostXDisplay(Display* display) {
    EndIfDisplayLost();
    return handlerAfterDialog(display);  // not armed: as if this handler were not there
}

// GDK's last words before it calls _exit(1) on a lost display. GTK 3 offers no signal or hook
// there (GdkDisplay's "closed" does not fire first), but each such path logs its reason in the
// "Gdk" domain just before: on Wayland when reading from, flushing to or dispatching from the
// compositor's socket fails, or the socket hangs up; on X11 from its own I/O error handler, which
// GDK puts in place of ours as it opens the display, until ours is set again after GDK starts.
// That handler words a broken pipe in its own way.
bool IsDisplayLost(const char* domain, const char* message) {
    if (domain == nullptr || message == nullptr || strcmp(domain, "Gdk") != 0) return false;
    static const char* const PREFIXES[] = {
        "Error reading events from display",  // Wayland: the read path
        "Error flushing display",             // Wayland: the flush path
        "Lost connection to Wayland compositor.",
    };
    for (const char* prefix : PREFIXES) {
        if (strncmp(message, prefix, strlen(prefix)) == 0) return true;
    }
    // "Error %d (%s) dispatching to Wayland display.", "%s: Fatal IO error %d (%s) on X server
    // %s." and, for EPIPE, "The application '%s' lost its connection to the display %s; ..."
    bool dispatching = strncmp(message, "Error ", 6) == 0 &&
                       strstr(message, " dispatching to Wayland display.") != nullptr;
    bool xServerLost = strstr(message, ": Fatal IO error ") != nullptr &&
                       strstr(message, " on X server ") != nullptr;
    bool xPipeBroken = strncmp(message, "The application ", 16) == 0 &&
                       strstr(message, " lost its connection to the display ") != nullptr;
    return dispatching || xServerLost || xPipeBroken;
}

const char* FieldText(const GLogField* fields, gsize count, const char* key) {
    for (gsize i = 0; i < count; ++i) {
        if (strcmp(fields[i].key, key) == 0 && fields[i].length == -1) {
            return static_cast<const char*>(fields[i].value);
        }
    }
    return nullptr;
}

// GTK's warnings and notes (a dialog without a parent window, no accessibility bus) are for
// developers, not for the person reading the report; only errors get through. This writer is
// also where GDK's lost-display messages are caught.
GLogWriterOutput WriteErrorsOnly(GLogLevelFlags level, const GLogField* fields, gsize count,
                                 gpointer data) {
    const char* domain = FieldText(fields, count, "GLIB_DOMAIN");
    if (IsDisplayLost(domain, FieldText(fields, count, "MESSAGE"))) EndIfDisplayLost();
    if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) == 0) return G_LOG_WRITER_HANDLED;
    return g_log_writer_default(level, fields, count, data);
}

// Another client destroyed the dialog's window (xdotool windowclose, a window manager's close
// by force). GTK would destroy the dialog inside gtk_dialog_run, tearing down a widget whose
// window is already gone (GTK criticals), and leave a freed dialog behind. Taken as a dismissal
// instead: with one button, every way of closing the box means OK.
gboolean CloseDestroyedWindow(GtkWidget* dialog, GdkEvent*, gpointer windowGone) {
    *static_cast<bool*>(windowGone) = true;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    return TRUE;  // handled: GTK leaves the widget alone
}

// Dismissed, or never shown: a lost display is no longer this program's to answer.
void Disarm() {
    lineOnLoss.clear();
    XSetIOErrorHandler(handlerAfterDialog);
}

void HandOverStartupId(GdkDisplay* display) {
    if (startupId.empty()) return;
    if (GDK_IS_X11_DISPLAY(display)) {
        gdk_x11_display_set_startup_notification_id(display, startupId.c_str());
    } else if (GDK_IS_WAYLAND_DISPLAY(display)) {
        gdk_wayland_display_set_startup_notification_id(display, startupId.c_str());
    }
}

void RunDialog(const char* caption, const char* text) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                               GTK_BUTTONS_OK, "%s", text);
    gtk_window_set_title(GTK_WINDOW(dialog), caption);
    // Only X11 lets a client place its window or give it an icon. A Wayland compositor places
    // the window itself, and takes the icon from the desktop entry the app id names
    // ("cpureport"); there GTK would still load the theme's icon, about 2 MB for nothing.
    if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(dialog))) {
        gtk_window_set_icon_name(GTK_WINDOW(dialog), "cpureport");  // the installed theme icon
        gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);  // no owner to sit over
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    bool windowGone = false;
    g_signal_connect(dialog, "destroy-event", G_CALLBACK(CloseDestroyedWindow), &windowGone);
    // OK, Return, Escape and the close button all end it; with one button they all mean OK.
    gtk_dialog_run(GTK_DIALOG(dialog));
    Disarm();
    if (windowGone) return;  // nothing left on screen, and nothing GTK could tear down cleanly
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();  // take the window off screen now
}

}  // namespace

void PrepareGtkDialog() {
    // GDK's own switch: without it, opening the display probes GLX and loads Mesa, tens of MB
    // and tens of ms for a box that draws nothing with GL. A user's own GDK_GL stands.
    setenv("GDK_GL", "disable", 0);
    if (const char* id = getenv("DESKTOP_STARTUP_ID")) {
        startupId = id;
        unsetenv("DESKTOP_STARTUP_ID");
    }
    SettleAccessibilityBus();
}

bool ShowGtkDialog(const char* caption, const char* text) {
    if (!HasFreeDescriptors(DIALOG_DESCRIPTORS)) return false;  // GLib would abort on the way
    static bool writerSet = false;  // GLib takes a writer once per process
    if (!writerSet) g_log_set_writer_func(WriteErrorsOnly, nullptr, nullptr);
    writerSet = true;

    lineOnLoss = std::string(text) + "\n";
    // Xlib's default handler would end the process while XOpenDisplay is still talking to the
    // server; GDK puts its own in place once the display is open.
    handlerAfterDialog = XSetIOErrorHandler(EndOnLostXDisplay);
    if (!gdk_init_check(nullptr, nullptr)) {
        Disarm();
        return false;
    }
    handlerAfterDialog = XSetIOErrorHandler(EndOnLostXDisplay);  // ours in place of GDK's
    HandOverStartupId(gdk_display_get_default());
    // The accessibility bridge starts here, on the bus settled at the start.
    if (!gtk_init_check(nullptr, nullptr)) {
        Disarm();
        return false;
    }
    RunDialog(caption, text);
    return true;
}
