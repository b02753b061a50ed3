#include "platform/linux/box/dialog_loader.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/linux/dialog/dialog_module.h"
#include "platform/linux/box/dialog_module_identity.h"
#include "platform/linux/box/display.h"
#include "platform/linux/box/elf_note.h"
#include "platform/linux/box/module_file.h"
#include "platform/linux/box/module_folder.h"
#include "platform/linux/text/printable.h"
#include "platform/linux/text/standard_output.h"
#include "platform/linux/text/verbose.h"

namespace {

// The program's own file, as the kernel knows it: its folder is where the module is looked for.
constexpr const char PROGRAM_LINK[] = "/proc/self/exe";
// There whenever /proc is mounted: what tells a /proc not mounted from a link not read.
constexpr const char PROC_SELF[] = "/proc/self";
// How a reason that the program's folder is not known begins.
constexpr const char LOOKED_FOR[] = "the dialog module is looked for from the program's folder, ";
// What the module needs that a system without a desktop may lack.
constexpr const char TOOLKIT_PACKAGE[] = "libgtk-3-0";

// The folder the program's file is in, and that file's owner, who with root is trusted to have
// put the module beside it; false, with WHY, where the kernel cannot say.
bool FindProgram(std::string* folder, uid_t* owner, std::string* why) {
    char path[PATH_MAX];
    ssize_t length = readlink(PROGRAM_LINK, path, sizeof path - 1);
    struct stat program;
    if (length <= 0 || stat(PROGRAM_LINK, &program) != 0) {
        int error = errno;
        *why = access(PROC_SELF, F_OK) != 0
                   ? std::string("/proc is not mounted, and the dialog module is found from the "
                                 "program's own file, ") + PROGRAM_LINK
                   : std::string("the program's own file, which the dialog module is found "
                                 "from, cannot be read at ") +
                         PROGRAM_LINK + ": " + strerror(error);
        return false;
    }
    path[length] = '\0';
    // Where the kernel started the dynamic loader as the program (ld.so PROGRAM), it loaded no
    // interpreter, and its own file is the loader's: the program's file is not known.
    if (getauxval(AT_BASE) == 0) {
        *why = std::string(LOOKED_FOR) + "which is not known: the program was started " +
               "through the dynamic loader (" + PROGRAM_LINK + " is " + path + ")";
        return false;
    }
    // A file no longer in any folder (removed since it was started), or never in one (a
    // memory file, /memfd:NAME): nothing beside it can be its module.
    char* lastSlash = strrchr(path, '/');
    if (program.st_nlink == 0 || lastSlash == nullptr) {
        *why = std::string(LOOKED_FOR) + "and the program's file (" + path +
               ") is in none: it was removed, or never was in one";
        return false;
    }
    *lastSlash = '\0';
    *folder = lastSlash == path ? "/" : path;
    *owner = program.st_uid;
    return true;
}

// The module, open, checked and identified as the one built with this program, before any of
// its code can run; -1 with WHY where it is not.
int OpenDialogModule(std::string* path, std::string* why) {
    std::string programFolder;
    uid_t owner;
    if (!FindProgram(&programFolder, &owner, why)) return -1;
    std::string folder = programFolder + DIALOG_MODULE_FOLDER_FROM_PROGRAM;
    *path = folder + "/" + DIALOG_MODULE_FILE;
    int module = OpenCheckedFile(folder, DIALOG_MODULE_FILE, owner, why);
    if (module < 0) return -1;
    std::string problem;
    std::string buildId = ReadBuildId(module, &problem);
    if (buildId.empty()) {
        *why = *path + " is not this program's dialog module: " + problem;
    } else if (buildId != DIALOG_MODULE_BUILD_ID) {
        *why = *path + " is not the dialog module built with this program (its build ID is " +
               buildId + ", not " + DIALOG_MODULE_BUILD_ID + ")";
    } else {
        return module;
    }
    close(module);
    return -1;
}

}  // namespace

std::string NoBox(const std::string& why) {
    return "there is no box: " + WithoutControls(why);
}

LoadedDialog LoadDialogModule(std::string* whyNot) {
    std::string path, why;
    int descriptor = OpenDialogModule(&path, &why);
    if (descriptor < 0) {
        *whyNot = NoBox(why);
        return LoadedDialog();
    }
    // Loaded through the descriptor checked, not by its path again, which could meanwhile lead
    // elsewhere. Once open, the module stays: GLib and GTK cannot be unloaded safely.
    std::string loaded = "/proc/self/fd/" + std::to_string(descriptor);
    void* module = dlopen(loaded.c_str(), RTLD_NOW | RTLD_LOCAL);
    close(descriptor);
    if (module == nullptr) {
        std::string error = dlerror();
        // dlerror names the module first where the module itself is at fault, and the library
        // otherwise: GTK or one of its own.
        bool libraryMissing = error.compare(0, loaded.size(), loaded) != 0;
        *whyNot = NoBox(libraryMissing
                            ? error + " (the box needs the package " + TOOLKIT_PACKAGE + ")"
                            : path + error.substr(loaded.size()));
        return LoadedDialog();
    }
    auto prepare =
        reinterpret_cast<PrepareBoxFunction>(dlsym(module, DIALOG_MODULE_PREPARE_SYMBOL));
    auto show = reinterpret_cast<ShowBoxFunction>(dlsym(module, DIALOG_MODULE_SHOW_SYMBOL));
    if (prepare == nullptr || show == nullptr) {
        *whyNot = NoBox(path + " lacks the dialog module's functions");
        return LoadedDialog();
    }
    VerboseNote("box: dialog module %s, build ID %s", path.c_str(), DIALOG_MODULE_BUILD_ID);
    // GDK says nothing of why it could not open the display; the display named is what there
    // is to say.
    PreparedBox* box = prepare();
    if (box == nullptr) {
        *whyNot = NoBox("GTK could not open the display: " + NamedDisplay());
        return LoadedDialog();
    }
    return LoadedDialog{show, box};
}
