// Compiled once for each link of the program, with the folder that link looks in.
#include "platform/linux/box/module_folder.h"

const char DIALOG_MODULE_FOLDER_FROM_PROGRAM[] = DIALOG_MODULE_FOLDER;
