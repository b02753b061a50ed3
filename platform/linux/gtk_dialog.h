#pragma once

// Settles what GDK and GTK's accessibility bridge read from the environment: called at the
// start, before any thread exists (setting the environment races with any thread reading it).
void PrepareGtkDialog();

// Shows a modal dialog titled `caption` with `text`, one OK button and no icon, and returns true
// once it is dismissed in any way. Returns false where no display can be opened, having shown
// nothing. Where the display is lost before the dialog is dismissed, the process ends in here:
// `text` is written on standard output as one line (status 0), or where that fails the reason on
// standard error (status 255).
bool ShowGtkDialog(const char* caption, const char* text);
