# Run by CPack once the files are staged, before it archives them: what would otherwise differ
# from one build of the same sources to the next is fixed here, so that anyone can rebuild the
# packages byte for byte.

# Every time stamp in the archives is SOURCE_DATE_EPOCH: the caller's, or the date of the last
# commit, or, in sources that are not a git checkout (a release tarball), the date of the
# changelog's newest entry, as dpkg-buildpackage takes it.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    file(REAL_PATH ${CPACK_CPUREPORT_SOURCE_DIR} source)
    # A checkout another user owns is still the sources' own (git refuses it by default).
    set(git git -c safe.directory=${source} -C ${source})
    execute_process(COMMAND ${git} rev-parse --show-toplevel
                    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE not_git ERROR_QUIET)
    # Only the sources' own repository: a tarball unpacked inside another checkout has none.
    if(NOT not_git AND top STREQUAL source)
        execute_process(COMMAND ${git} log -1 --format=%ct
                        OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    else()
        file(STRINGS ${source}/packaging/linux/changelog trailer REGEX "^ -- " LIMIT_COUNT 1)
        # " -- name <address>  Sun, 13 Dec 2026 12:00:00 +0000"
        if(trailer MATCHES ">  (.+)$")
            execute_process(COMMAND date --utc --date=${CMAKE_MATCH_1} +%s
                            OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        endif()
    endif()
    if(NOT epoch MATCHES "^[0-9]+$")
        message(FATAL_ERROR "No date for the packages' time stamps: set SOURCE_DATE_EPOCH")
    endif()
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
message(STATUS "Time stamps in the package: SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}")
# A zip's entries keep MS-DOS times, which are local: the same zone for every builder.
set(ENV{TZ} UTC)

# Directories as a package wants them, whatever the umask they were made under; every file's
# mode is given by its install rule already.
file(CHMOD_RECURSE ${CPACK_TEMPORARY_INSTALL_DIRECTORY} DIRECTORY_PERMISSIONS
     OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
