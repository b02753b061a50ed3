#pragma once

// Shows a modal dialog titled `caption` with `text`, one OK button and no icon, and returns true
// once it is dismissed in any way. Returns false where no display can be opened, having shown
// nothing, or where the display is lost before the dialog is dismissed.
bool ShowGtkDialog(const char* caption, const char* text);
