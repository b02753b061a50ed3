// What the program finds in the dialog module, by name. The program loads only the module built
// with it, known by its build ID before loading: what the functions take never differs.
#pragma once

// The module's exports, the only symbols it shows.
#define DIALOG_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

// The box the module has built; the program only hands it back.
struct PreparedBox;

// PrepareGtkBox, as the module exports it; called once, while the program measures.
DIALOG_MODULE_EXPORT PreparedBox* cpureport_prepare_dialog();
// ShowGtkBox, as the module exports it.
DIALOG_MODULE_EXPORT bool cpureport_show_dialog(PreparedBox* box, const char* caption,
                                                const char* text, const char* note,
                                                void (*shown)(void* context), void* context);

constexpr const char DIALOG_MODULE_PREPARE_SYMBOL[] = "cpureport_prepare_dialog";
constexpr const char DIALOG_MODULE_SHOW_SYMBOL[] = "cpureport_show_dialog";
using PrepareBoxFunction = decltype(&cpureport_prepare_dialog);
using ShowBoxFunction = decltype(&cpureport_show_dialog);
