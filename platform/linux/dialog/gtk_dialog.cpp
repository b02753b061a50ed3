#include "platform/linux/dialog/gtk_dialog.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <string.h>

#include <string>

#include "platform/linux/dialog/accessibility_bus.h"

namespace {

// Text like the report's, to lay out and draw before the report comes: the theme, the fonts
// and their glyphs are then loaded while the program measures, rather than after.
constexpr char SAMPLE_TEXT[] = "GenuineIntel AuthenticAMD at 0123456789 MHz";

// GTK's warnings and notes (a dialog without a parent window, no accessibility bus) are for
// developers, not for the person reading the report; only errors get through.
GLogWriterOutput WriteErrorsOnly(GLogLevelFlags level, const GLogField* fields, gsize count,
                                 gpointer data) {
    if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) == 0) return G_LOG_WRITER_HANDLED;
    return g_log_writer_default(level, fields, count, data);
}

// Another client destroyed the box's window (xdotool windowclose, a window manager's close
// by force). GTK would destroy the dialog inside gtk_dialog_run, tearing down a widget whose
// window is already gone (GTK criticals), and leave a freed box behind. Taken as a dismissal
// instead: with one button, every way of closing the box means OK.
gboolean CloseDestroyedWindow(GtkWidget* widget, GdkEvent*, gpointer windowGone) {
    *static_cast<bool*>(windowGone) = true;
    gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
    return TRUE;  // handled: GTK leaves the widget alone
}

// Told once the box is on screen: on X11 when the server has mapped the window; on Wayland,
// where the compositor tells a client no such thing, once GTK has drawn and committed the
// window's first frame, which is when the compositor shows it.
struct ShownWatch {
    void (*shown)(void* context) = nullptr;
    void* context = nullptr;
    gulong painted = 0;
};

void SayShown(ShownWatch* watch) {
    if (watch->shown == nullptr) return;
    watch->shown(watch->context);
    watch->shown = nullptr;
}

void OnFirstFrame(GdkFrameClock* clock, gpointer data) {
    auto* watch = static_cast<ShownWatch*>(data);
    g_signal_handler_disconnect(clock, watch->painted);
    gdk_display_flush(gdk_display_get_default());  // GDK's commit, sent rather than queued
    SayShown(watch);
}

gboolean OnMapped(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* watch = static_cast<ShownWatch*>(data);
    if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(widget))) {
        SayShown(watch);
    } else if (watch->painted == 0) {
        // Connected after GDK's own, which commits the frame.
        watch->painted = g_signal_connect_after(gtk_widget_get_frame_clock(widget), "after-paint",
                                                G_CALLBACK(OnFirstFrame), watch);
    }
    return FALSE;
}

void HandOverStartupId(GdkDisplay* display, const std::string& startupId) {
    if (startupId.empty()) return;
    if (GDK_IS_X11_DISPLAY(display)) {
        gdk_x11_display_set_startup_notification_id(display, startupId.c_str());
    } else if (GDK_IS_WAYLAND_DISPLAY(display)) {
        gdk_wayland_display_set_startup_notification_id(display, startupId.c_str());
    }
}

GtkWidget* BuildBox() {
    GtkWidget* built = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                              GTK_BUTTONS_OK, "%s", SAMPLE_TEXT);
    // Only X11 lets a client place its window or give it an icon. A Wayland compositor places
    // the window itself, and takes the icon from the desktop entry the app id names; there GTK
    // would still load the theme's icon, for nothing.
    if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(built))) {
        gtk_window_set_icon_name(GTK_WINDOW(built), CPUREPORT_APP_ID);  // the installed icon
        gtk_window_set_position(GTK_WINDOW(built), GTK_WIN_POS_CENTER);  // no owner to sit over
    }
    gtk_dialog_set_default_response(GTK_DIALOG(built), GTK_RESPONSE_OK);
    GtkRequisition size;
    gtk_widget_get_preferred_size(built, nullptr, &size);  // the theme and the layout
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cairo = cairo_create(surface);
    PangoLayout* layout = gtk_widget_create_pango_layout(built, SAMPLE_TEXT);
    pango_cairo_show_layout(cairo, layout);  // the glyphs
    g_object_unref(layout);
    cairo_destroy(cairo);
    cairo_surface_destroy(surface);
    return built;
}

// The note in GTK's secondary text, smaller, under the line; the line itself stays as it is
// without one (GTK would set it large and bold beside a secondary text).
void SetNote(GtkWidget* box, const char* note) {
    g_object_set(box, "secondary-text", *note != '\0' ? note : nullptr, nullptr);
    GList* labels = gtk_container_get_children(
        GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))));
    GList* line = labels;
    GList* under = line != nullptr ? line->next : nullptr;
    if (line != nullptr && GTK_IS_LABEL(line->data)) {
        gtk_label_set_attributes(GTK_LABEL(line->data), nullptr);
    }
    if (under != nullptr && GTK_IS_LABEL(under->data)) {
        PangoAttrList* smaller = pango_attr_list_new();
        pango_attr_list_insert(smaller, pango_attr_scale_new(PANGO_SCALE_SMALL));
        gtk_label_set_attributes(GTK_LABEL(under->data), smaller);
        pango_attr_list_unref(smaller);
    }
    g_list_free(labels);
}

void NoteDestroyed(GtkWidget*, gpointer destroyed) {
    *static_cast<bool*>(destroyed) = true;
}

}  // namespace

GtkWidget* PrepareGtkBox() {
    // GDK's own switch: without it, opening the display probes GLX and loads Mesa, time and
    // memory for a box that draws nothing with GL. A user's own GDK_GL stands.
    setenv("GDK_GL", "disable", 0);
    // The desktop's startup notification id (the launcher shows the program starting until the
    // window says it is there): GDK would take it out of the environment as it opens the
    // display; it is taken out now, while the process has one thread, and handed to the display.
    std::string startupId;
    if (const char* id = getenv("DESKTOP_STARTUP_ID")) {
        startupId = id;
        unsetenv("DESKTOP_STARTUP_ID");
    }
    SettleAccessibilityBus();
    g_log_set_writer_func(WriteErrorsOnly, nullptr, nullptr);
    // The window's app id on Wayland, its class on X11: the name of the desktop entry, by which
    // the desktop shows the entry's name and icon for it. GLib would take the program's name.
    g_set_prgname(CPUREPORT_APP_ID);
    if (!gdk_init_check(nullptr, nullptr)) return nullptr;
    HandOverStartupId(gdk_display_get_default(), startupId);
    // The accessibility bridge starts here, on the bus settled above.
    if (!gtk_init_check(nullptr, nullptr)) return nullptr;
    return BuildBox();
}

// OK and Return answer OK, Escape and the close button a delete event. Any other end of the
// run is code in the process (a GTK module) hiding or destroying the box, which nobody
// dismissed.
bool ShowGtkBox(GtkWidget* box, const char* caption, const char* text, const char* note,
                void (*shown)(void* context), void* context) {
    g_object_set(box, "text", text, nullptr);
    SetNote(box, note);
    gtk_window_set_title(GTK_WINDOW(box), caption);
    bool windowGone = false, destroyed = false;
    g_signal_connect(box, "destroy-event", G_CALLBACK(CloseDestroyedWindow), &windowGone);
    g_signal_connect(box, "destroy", G_CALLBACK(NoteDestroyed), &destroyed);
    ShownWatch watch;
    watch.shown = shown;
    watch.context = context;
    g_signal_connect(box, "map-event", G_CALLBACK(OnMapped), &watch);
    gint response = gtk_dialog_run(GTK_DIALOG(box));
    bool dismissed = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_DELETE_EVENT;
    // Where its window is gone, nothing is left on screen, and nothing GTK could tear down
    // cleanly; where the box was destroyed, it is freed.
    if (windowGone || destroyed) return dismissed;
    gtk_widget_destroy(box);
    while (gtk_events_pending()) gtk_main_iteration();  // take the window off screen now
    return dismissed;
}
