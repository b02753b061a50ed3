# Run by CPack once it has made the packages. A .deb is an ar archive whose three members
# (debian-binary, control.tar, data.tar) CPack writes with the modes the builder's umask gave
# their files; here each becomes 0644, as dpkg-deb writes them.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.deb$")
        continue()
    endif()
    file(SIZE ${package} package_size)
    set(mode_file ${package}.mode)
    file(WRITE ${mode_file} "100644  ")  # the header's mode field: octal, padded to 8 bytes
    set(header 8)  # after the archive's "!<arch>\n"
    while(header LESS package_size)
        # A member's header: name (16 bytes), mtime (12), uid (6), gid (6), mode (8), size (10).
        file(READ ${package} fields OFFSET ${header} LIMIT 60)
        string(SUBSTRING "${fields}" 48 10 member_size)
        string(STRIP "${member_size}" member_size)
        math(EXPR mode_offset "${header} + 40")
        execute_process(COMMAND dd of=${package} bs=1 seek=${mode_offset} conv=notrunc status=none
                        INPUT_FILE ${mode_file} RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "Could not set the modes in ${package}")
        endif()
        math(EXPR header "${header} + 60 + ${member_size} + ${member_size} % 2")  # 2-byte aligned
    endwhile()
    file(REMOVE ${mode_file})
endforeach()
