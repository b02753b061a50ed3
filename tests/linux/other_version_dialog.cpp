// A dialog module built for another version of the program: the program must refuse it without
// calling anything in it.
#include <stdlib.h>

#include "platform/linux/dialog_module.h"

const char cpureport_dialog_version[] = "0.0.0-other";

void cpureport_prepare_dialog() {
    abort();
}

bool cpureport_show_dialog(const char*, const char*) {
    abort();
}
