#include "platform/linux/dialog_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/linux/dialog_module.h"

namespace {

// Relative to the program's own folder, as the build fixed them: where the package installs the
// module, then beside the program, where the build tree has it.
const char* const MODULE_FOLDERS[] = {DIALOG_MODULE_INSTALLED_FOLDER, "."};
// What the module needs that a system without a desktop may lack.
constexpr const char TOOLKIT_PACKAGE[] = "libgtk-3-0";

ShowDialogFunction showDialog = nullptr;

void SayNoBox(const std::string& why) {
    fprintf(stderr, "cpureport: printing the line, as there is no box: %s\n", why.c_str());
}

std::string ProgramFolder() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "";
    path[length] = '\0';
    char* lastSlash = strrchr(path, '/');
    if (lastSlash == nullptr) return "";
    *lastSlash = '\0';
    return path;
}

// The first of MODULE_FOLDERS that holds the module, resolved; empty where none does.
std::string FindModule(const std::string& programFolder) {
    for (const char* folder : MODULE_FOLDERS) {
        std::string path = programFolder + "/" + folder + "/" + DIALOG_MODULE_FILE;
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) != nullptr) return resolved;
    }
    return "";
}

}  // namespace

bool LoadDialogModule() {
    std::string programFolder = ProgramFolder();
    std::string path = programFolder.empty() ? "" : FindModule(programFolder);
    if (path.empty()) {
        SayNoBox("the dialog module " + std::string(DIALOG_MODULE_FILE) + " is not installed");
        return false;
    }
    // Once open, the module stays: GLib and GTK cannot be unloaded safely.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::string error = dlerror();
        // dlerror names the module first where the module itself is at fault, and the library
        // otherwise: GTK or one of its own.
        bool libraryMissing = error.compare(0, path.size(), path) != 0;
        SayNoBox(libraryMissing ? error + " (the box needs the package " + TOOLKIT_PACKAGE + ")"
                                : error);
        return false;
    }
    auto* version = static_cast<const char*>(dlsym(module, DIALOG_MODULE_VERSION_SYMBOL));
    if (version == nullptr || strcmp(version, CPUREPORT_VERSION) != 0) {
        SayNoBox(path + " is not version " CPUREPORT_VERSION "'s dialog module (it is " +
                 (version != nullptr ? "version " + std::string(version) : "unversioned") + ")");
        return false;
    }
    auto prepare =
        reinterpret_cast<PrepareDialogFunction>(dlsym(module, DIALOG_MODULE_PREPARE_SYMBOL));
    auto show = reinterpret_cast<ShowDialogFunction>(dlsym(module, DIALOG_MODULE_SHOW_SYMBOL));
    if (prepare == nullptr || show == nullptr) {
        SayNoBox(path + " lacks the functions of version " CPUREPORT_VERSION "'s dialog module");
        return false;
    }
    prepare();
    showDialog = show;
    return true;
}

bool ShowLoadedDialog(const char* caption, const char* text, void (*shown)()) {
    return showDialog != nullptr && showDialog(caption, text, shown);
}
