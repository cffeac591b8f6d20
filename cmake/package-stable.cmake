# Run by CPack once it has made a package and before it copies it out, so
# that the same staged files make the same package on any file system.
#
# The archive generators add the staged files in the order the file system
# lists them, which differs between file systems and machines. A tarball or
# zip is made again here from the same staged files, in name order. Folders
# are left out: unpacking makes them from the files' paths.
#
# The .deb generator sorts its files itself, but its Installed-Size adds up
# what the file system reports for each folder (4 KiB on ext4, less on tmpfs
# or btrfs), and CPack offers no way to set it. The .deb is unpacked, given
# the size that dpkg's own tools would compute (each file's size in KiB,
# rounded up, and one for every other entry), and packed again by dpkg-deb,
# which takes its times from SOURCE_DATE_EPOCH.
if(CPACK_GENERATOR STREQUAL "DEB")
  foreach(package IN LISTS CPACK_PACKAGE_FILES)
    set(tree "${CPACK_TOPLEVEL_DIRECTORY}/deb-again")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${tree}" "${tree}/*")
    set(kib 0)
    foreach(entry IN LISTS entries)
      if(entry MATCHES "^DEBIAN(/|$)")
        continue()
      endif()
      if(IS_SYMLINK "${tree}/${entry}" OR IS_DIRECTORY "${tree}/${entry}")
        math(EXPR kib "${kib} + 1")
      else()
        file(SIZE "${tree}/${entry}" bytes)
        math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
      endif()
    endforeach()
    file(READ "${tree}/DEBIAN/control" control)
    if(NOT control MATCHES "\nInstalled-Size: [0-9]+\n")
      message(FATAL_ERROR "no Installed-Size in the control file of ${package}")
    endif()
    string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control "${control}")
    file(WRITE "${tree}/DEBIAN/control" "${control}")
    execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build "${tree}" "${package}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${tree}")
  endforeach()
  return()
endif()
if(NOT CPACK_GENERATOR MATCHES "^(TGZ|ZIP)$")
  return()
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${CPACK_TOPLEVEL_DIRECTORY}"
     "${CPACK_TEMPORARY_DIRECTORY}/*")
list(SORT files)
list(JOIN files "\n" listing)
set(list_file "${CPACK_TOPLEVEL_DIRECTORY}/sorted-files.txt")
file(WRITE "${list_file}" "${listing}\n")
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(how czf)
  set(format paxr)
else()
  set(how cf)
  set(format zip)
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E tar ${how} "${package}.sorted" --format=${format} "--files-from=${list_file}"
    WORKING_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}"
    COMMAND_ERROR_IS_FATAL ANY)
  file(RENAME "${package}.sorted" "${package}")
endforeach()
