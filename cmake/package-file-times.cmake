# Run by CPack once it has staged the files and before it packs them. The
# staged files carry the time they were installed, which the archives record;
# with SOURCE_DATE_EPOCH set (scripts/package.sh sets it to the last commit's
# time) every staged file and folder gets that time instead.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  return()
endif()
if(NOT IS_DIRECTORY "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
  message(FATAL_ERROR "no staging folder to set the file times in")
endif()
execute_process(
  COMMAND find "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
  COMMAND_ERROR_IS_FATAL ANY)
