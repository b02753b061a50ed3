// The dialog module's exports; everything else in it stays hidden from the program.
#include "platform/linux/dialog_module.h"
#include "platform/linux/gtk_dialog.h"

#include <glib.h>

namespace {

void DoNothing(gpointer, gpointer) {}

}  // namespace

// GLib's shared thread pool, which GTK's start uses, gives its workers the scheduling of the
// thread that made the first such pool. Made later, that thread would be real-time, which only
// it was granted (RealtimeKit grants a thread, not a process): every worker would fail to take
// it, with a GLib critical. Made now, before the measurement raises the priority, the workers
// run as ordinary threads.
void cpureport_prepare_dialog() {
    PrepareGtkDialog();  // first: it sets the environment, which no thread may be reading yet
    g_thread_pool_free(g_thread_pool_new(DoNothing, nullptr, 1, FALSE, nullptr), TRUE, FALSE);
}

bool cpureport_show_dialog(const char* caption, const char* text) {
    return ShowGtkDialog(caption, text);
}
