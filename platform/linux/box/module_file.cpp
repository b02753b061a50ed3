#include "platform/linux/box/module_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t ROOT = 0;
// Never waits on what it opens (a FIFO, a device), and never takes a terminal as its own.
constexpr int OPEN_FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// The folder only as a place to open from: whatever is found there, even a symbolic link or a
// device, is not opened itself, and fstat then says what it is.
constexpr int FOLDER_FLAGS = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// What a failed open of PATH says.
std::string OpenFailed(const std::string& path, int error) {
    switch (error) {
    case ENOENT: return path + " is not installed";
    case ELOOP: return path + " is a symbolic link";
    default: return path + ": " + strerror(error);
    }
}

// Whether what DESCRIPTOR has open, at PATH, is of the file type KIND (S_IFREG, S_IFDIR), owned
// by root or OWNER and writable by neither its group nor others; WHY says where not.
bool Trusted(int descriptor, const std::string& path, mode_t kind, uid_t owner, std::string* why) {
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        *why = path + ": " + strerror(errno);
    } else if (S_ISLNK(status.st_mode)) {
        *why = path + " is a symbolic link";
    } else if ((status.st_mode & S_IFMT) != kind) {
        *why = path + (kind == S_IFDIR ? " is not a folder" : " is not a regular file");
    } else if (status.st_uid != ROOT && status.st_uid != owner) {
        *why = path + " is owned by user " + std::to_string(status.st_uid) +
               ", neither root nor the program's owner (user " + std::to_string(owner) + ")";
    } else if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *why = path + " is writable by its group or others";
    } else {
        return true;
    }
    return false;
}

}  // namespace

int OpenCheckedFile(const std::string& folder, const char* name, uid_t owner, std::string* why) {
    int folderDescriptor = open(folder.c_str(), FOLDER_FLAGS);
    if (folderDescriptor < 0) {
        *why = OpenFailed(folder, errno);
        return -1;
    }
    // The file is opened relative to the folder checked, not by its path again, which could
    // meanwhile lead elsewhere.
    bool folderTrusted = Trusted(folderDescriptor, folder, S_IFDIR, owner, why);
    int descriptor = folderTrusted ? openat(folderDescriptor, name, OPEN_FLAGS) : -1;
    int openError = errno;
    close(folderDescriptor);
    if (!folderTrusted) return -1;
    std::string path = folder + "/" + name;
    if (descriptor < 0) {
        *why = OpenFailed(path, openError);
        return -1;
    }
    if (!Trusted(descriptor, path, S_IFREG, owner, why)) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}
