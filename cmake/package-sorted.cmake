# Run by CPack once it has made a package and before it copies it out. The
# archive generators add the staged files in the order the file system lists
# them, which differs between file systems and machines, so the same files
# could make different archives; the .deb generator sorts them itself. A
# tarball or zip is made again here from the same staged files, in name
# order. Folders are left out: unpacking makes them from the files' paths.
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
