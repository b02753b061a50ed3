# Run by the build once the dialog module is linked: writes OUTPUT, a source that defines
# DIALOG_MODULE_BUILD_ID as the module's build ID, read with READELF.
# Usage: cmake -DREADELF=... -DMODULE=... -DOUTPUT=... -P module_identity.cmake
execute_process(COMMAND ${READELF} --notes --wide ${MODULE}
                OUTPUT_VARIABLE notes RESULT_VARIABLE failed ERROR_VARIABLE errors)
if(failed OR NOT notes MATCHES "Build ID: ([0-9a-f]+)")
    message(FATAL_ERROR "No build ID in ${MODULE}: ${errors}")
endif()
set(content "// Written by the build (module_identity.cmake) from the dialog module it linked.
#include \"platform/linux/box/dialog_module_identity.h\"

const char DIALOG_MODULE_BUILD_ID[] = \"${CMAKE_MATCH_1}\";
")
file(WRITE ${OUTPUT} "${content}")
