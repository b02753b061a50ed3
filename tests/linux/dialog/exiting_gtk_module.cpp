// A GTK module (GTK_MODULES) that ends the process it is loaded into, with status 1, the status
// of OK, as GTK starts: a plug-in of the toolkit's that fails on its own. Only the box's process
// starts GTK, so only it ends.
#include <stdlib.h>

extern "C" __attribute__((visibility("default"))) void gtk_module_init(int*, char***) {
    exit(1);
}
