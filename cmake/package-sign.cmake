# Run by CPack for the Windows zip once it has staged (and stripped) the
# files, before it packs them: signs the staged provision.exe and
# provision-station.exe with Authenticode when scripts/package.sh was given a
# key, in a PKCS#12 file or on a PKCS#11 token (see there). Signing last,
# after stripping, keeps the signatures valid.
if(NOT CPACK_GENERATOR STREQUAL "ZIP")
  return()
endif()
set(pkcs12 "$ENV{PROVISION_SIGN_PKCS12}")
set(module "$ENV{PROVISION_SIGN_PKCS11_MODULE}")
if(pkcs12 STREQUAL "" AND module STREQUAL "")
  return()
endif()
find_program(OSSLSIGNCODE osslsigncode REQUIRED)
# The password or PIN is read from the file that scripts/package.sh wrote,
# never given on a command line that other users could read.
set(password)
if(NOT "$ENV{PROVISION_SIGN_PASSWORD_FILE}" STREQUAL "")
  set(password -readpass "$ENV{PROVISION_SIGN_PASSWORD_FILE}")
endif()
set(timestamp)
if(NOT "$ENV{PROVISION_SIGN_TIMESTAMP_URL}" STREQUAL "")
  set(timestamp -ts "$ENV{PROVISION_SIGN_TIMESTAMP_URL}")
endif()
file(GLOB_RECURSE staged "${CPACK_TEMPORARY_DIRECTORY}/*.exe")
foreach(program provision provision-station)
  set(exe ${staged})
  list(FILTER exe INCLUDE REGEX "/${program}\\.exe$")
  list(LENGTH exe count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one ${program}.exe to sign among the staged files, found: ${staged}")
  endif()
  # The name (-n) is what Windows shows as the signed program's
  # description. The key's URI is given quoted: its semicolons would split
  # a list.
  set(options ${password} -h sha256 -n ${program} ${timestamp} -in "${exe}" -out "${exe}.signed")
  if(NOT pkcs12 STREQUAL "")
    execute_process(COMMAND ${OSSLSIGNCODE} sign -pkcs12 "${pkcs12}" ${options} RESULT_VARIABLE rc)
  else()
    execute_process(COMMAND ${OSSLSIGNCODE} sign -pkcs11module "${module}" -key "$ENV{PROVISION_SIGN_KEY_URI}"
                            -certs "$ENV{PROVISION_SIGN_CERT}" ${options}
                    RESULT_VARIABLE rc)
  endif()
  if(NOT rc EQUAL 0)
    file(REMOVE "${exe}.signed")
    message(FATAL_ERROR "osslsigncode could not sign ${exe}")
  endif()
  file(RENAME "${exe}.signed" "${exe}")
  message(STATUS "signed ${exe}")
endforeach()
