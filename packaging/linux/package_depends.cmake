# Read by CPack as it makes each package. The .deb's dependencies, read off its binaries as
# dpkg-shlibdeps reads them, but apart: what the program itself links is what the package
# Depends on, and what only the dialog module needs (GTK and all it brings) is Recommended, so
# that a system without a desktop takes none of it for printing the line.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()

# dpkg-shlibdeps wants to run where a source package's debian/control is.
set(work ${CPACK_PACKAGE_DIRECTORY}/shlibdeps)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/debian)
file(TOUCH ${work}/debian/control)
execute_process(
    COMMAND dpkg-shlibdeps -O -e${CPACK_CPUREPORT_PROGRAM}
            -dRecommends -e${CPACK_CPUREPORT_DIALOG_MODULE}
    WORKING_DIRECTORY ${work}
    OUTPUT_VARIABLE substvars ERROR_VARIABLE errors RESULT_VARIABLE failed)
file(REMOVE_RECURSE ${work})
if(failed)
    message(FATAL_ERROR "dpkg-shlibdeps failed: ${errors}")
endif()
# dpkg-shlibdeps leaves out of Recommends what Depends holds already.
string(REGEX MATCH "shlibs:Depends=([^\n]*)" _ "${substvars}")
set(depends "${CMAKE_MATCH_1}")
string(REGEX MATCH "shlibs:Recommends=([^\n]*)" _ "${substvars}")
set(recommends "${CMAKE_MATCH_1}")
if(NOT depends OR NOT recommends)
    message(FATAL_ERROR "dpkg-shlibdeps gave no Depends or no Recommends: ${substvars}")
endif()

# sd-bus, which the program opens rather than links, for RealtimeKit: the newest of the
# functions it calls (sd_bus_close_unref) came with libsystemd 241.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}, libsystemd0 (>= 241)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "${recommends}")
