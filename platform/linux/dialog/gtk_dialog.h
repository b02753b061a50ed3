#pragma once

#include <gtk/gtk.h>

// Readies all the box needs before it is asked for, in the box's own process: settles what
// GDK and GTK's accessibility bridge read from the environment (while the process has one
// thread: setting the environment races with any thread reading it), then starts GTK and opens
// the display, which may hang or abort; the program, which holds the report, bounds that.
// Returns the box, built; null where GTK could not open the display, or not start on it.
GtkWidget* PrepareGtkBox();

// Shows `box` as a modal box titled `caption` with `text`, and under it, where `note` is not
// empty, that note in GTK's smaller secondary text, one OK button and no icon; calls
// `shown(context)` once it is on screen, and returns true once it is dismissed: OK, Return,
// Escape or the close button. False where it went away otherwise (hidden or destroyed by other
// code in the process).
bool ShowGtkBox(GtkWidget* box, const char* caption, const char* text, const char* note,
                void (*shown)(void* context), void* context);
