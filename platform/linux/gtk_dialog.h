#pragma once

// Shows a modal dialog titled `caption` with `text`, one OK button and no icon, and returns once
// it is dismissed in any way. Returns false, having shown nothing, where no display can be opened.
bool ShowGtkDialog(const char* caption, const char* text);
