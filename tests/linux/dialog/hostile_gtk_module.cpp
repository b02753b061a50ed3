// A GTK module (GTK_MODULES) that misbehaves inside the process it is loaded into, as a plug-in
// of the toolkit's might: only the box's process starts GTK, so only it is touched. What it does
// is named by HOSTILE_GTK_MODULE:
//   exit-1        ends the process with 1, the status of OK, as GTK starts;
//   stdout        writes a line to standard output as GTK starts, then lets the box be;
//   child         starts a child, then lets the box be;
//   setsid-child  starts a child that leaves the process group (setsid), keeping every
//                 descriptor (the display's connection among them), then lets the box be;
//   hang          starts a child, then never returns to GTK: the box never comes;
//   hide, destroy hides or destroys the box 400 ms after it is on screen;
//   say-garbage   writes a word of its own up the box's pipe once the box is on screen;
//   say-unended   writes more than the longest word there, with no newline to end it;
//   late-show     holds the box for 2 s as it is first shown (after the measurement);
//   end-after-box starts a child that keeps every descriptor (the box's pipe, the display's
//                 connection), then ends the process 400 ms after the box is on screen.
// A child it starts sleeps until it is killed, and its process id is written to the file that
// HOSTILE_GTK_MODULE_CHILD names.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

constexpr guint AFTER_SHOWN_MS = 400;
constexpr char GARBAGE[] = "garbage\n";
// Longer than the longest word the program takes (a word with its reason: up to PIPE_BUF).
const std::string UNENDED(PIPE_BUF + 1, 'u');
constexpr gulong LATE_SHOW_US = 2'000'000;

const char* Action() {
    const char* action = getenv("HOSTILE_GTK_MODULE");
    return action != nullptr ? action : "";
}

bool Is(const char* action) {
    return strcmp(Action(), action) == 0;
}

void StartSleepingChild(bool ownSession) {
    pid_t child = fork();
    if (child == 0) {
        if (ownSession) setsid();
        for (;;) pause();
    }
    const char* file = getenv("HOSTILE_GTK_MODULE_CHILD");
    if (file == nullptr || child < 0) return;
    FILE* out = fopen(file, "w");
    if (out == nullptr) return;
    fprintf(out, "%d\n", static_cast<int>(child));
    fclose(out);
}

// The box's pipe to the program: the one descriptor beyond the standard three that is the
// write end of a pipe.
void SayGarbage(const char* garbage) {
    for (int descriptor = STDERR_FILENO + 1; descriptor < 1024; ++descriptor) {
        struct stat status;
        int flags = fcntl(descriptor, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) != O_WRONLY || fstat(descriptor, &status) != 0 ||
            !S_ISFIFO(status.st_mode)) {
            continue;
        }
        ssize_t written = write(descriptor, garbage, strlen(garbage));
        (void)written;
    }
}

gboolean AfterShown(gpointer window) {
    if (Is("hide")) gtk_widget_hide(GTK_WIDGET(window));
    if (Is("destroy")) gtk_widget_destroy(GTK_WIDGET(window));
    if (Is("say-garbage")) SayGarbage(GARBAGE);
    if (Is("say-unended")) SayGarbage(UNENDED.c_str());
    if (Is("end-after-box")) _exit(0);
    return G_SOURCE_REMOVE;
}

// The box's window gets its caption just before it is shown, once the program has measured.
gboolean OnShown(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
    GObject* widget = G_OBJECT(g_value_get_object(&values[0]));
    if (!GTK_IS_WINDOW(widget) || gtk_window_get_title(GTK_WINDOW(widget)) == nullptr) {
        return TRUE;
    }
    g_usleep(LATE_SHOW_US);
    return FALSE;  // once
}

gboolean OnMapped(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
    GObject* widget = G_OBJECT(g_value_get_object(&values[0]));
    if (GTK_IS_WINDOW(widget)) {
        g_timeout_add(AFTER_SHOWN_MS, AfterShown, widget);
        return FALSE;  // once
    }
    return TRUE;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void gtk_module_init(int*, char***) {
    if (Is("exit-1")) exit(1);
    if (Is("stdout")) {
        printf("written by a GTK module to standard output\n");
        fflush(stdout);
    }
    if (Is("child") || Is("hang") || Is("end-after-box")) StartSleepingChild(false);
    if (Is("setsid-child")) StartSleepingChild(true);
    if (Is("hang")) {
        for (;;) pause();
    }
    g_type_class_ref(GTK_TYPE_WIDGET);  // its signals exist once its class does
    g_signal_add_emission_hook(g_signal_lookup("map-event", GTK_TYPE_WIDGET), 0, OnMapped,
                               nullptr, nullptr);
    if (Is("late-show")) {
        g_signal_add_emission_hook(g_signal_lookup("show", GTK_TYPE_WIDGET), 0, OnShown,
                                   nullptr, nullptr);
    }
}
