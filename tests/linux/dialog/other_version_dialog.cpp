// A dialog module that another build made: the program must refuse it, by its build ID, before
// any of its code runs, so it needs no functions of its own. Its constructor, the first code a
// load would run, leaves a mark in the file that CPUREPORT_TEST_MARK names and ends the process
// with 1, the status of OK pressed.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

__attribute__((constructor)) void EndAtLoad() {
    const char* mark = getenv("CPUREPORT_TEST_MARK");
    if (mark != nullptr) close(open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    exit(1);
}

}  // namespace
