# Checks of what a release ships, run by ctest as
#   cmake -DCHECK=<name> -DBINARY=<built tool> ... -P packaging-checks.cmake
cmake_minimum_required(VERSION 3.25)

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

function(run_objdump out)
  execute_process(COMMAND ${OBJDUMP} ${ARGN} ${BINARY} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("${OBJDUMP} ${ARGN} failed on ${BINARY}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(CHECK STREQUAL "windows-resources")
  # The resource directory holds a version resource (type 16) and the
  # manifest (type 24) under the identifier that the loader reads (1).
  run_objdump(dump -p)
  foreach(type 000010 000018)
    if(NOT dump MATCHES "Entry: ID: 0x${type}, Value: 0x[0-9a-f]+\n[^\n]*Name Table[^\n]*\n[^\n]*Entry: ID: 0x000001,")
      fail("${BINARY} has no resource of type 0x${type} with the identifier 1")
    endif()
  endforeach()
  if(NOT dump MATCHES "Time/Date[ \t]+Thu Jan  1 00:00:00 1970")
    fail("${BINARY} carries a link time stamp")
  endif()

  # The version strings are UTF-16, each name followed by its value. Only
  # plain words are read: brackets and semicolons in the code's stray
  # strings would upset the list.
  file(STRINGS ${BINARY} strings ENCODING UTF-16LE REGEX "^[A-Za-z0-9 ._-]+$")
  set(expected
    "FileDescription=Provisions a controller device over its USB serial link"
    "FileVersion=${VERSION}" "ProductVersion=${VERSION}" "ProductName=provision"
    "OriginalFilename=provision.exe")
  foreach(pair IN LISTS expected)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 name)
    list(GET pair 1 value)
    list(FIND strings "${name}" at)
    if(at LESS 0)
      fail("${BINARY} has no ${name} in its version resource")
    endif()
    math(EXPR at "${at} + 1")
    list(GET strings ${at} found)
    if(NOT found STREQUAL value)
      fail("${BINARY}: ${name} is \"${found}\", expected \"${value}\"")
    endif()
  endforeach()

  file(STRINGS ${BINARY} manifest REGEX "requestedExecutionLevel|supportedOS")
  string(JOIN "\n" manifest ${manifest})
  if(NOT manifest MATCHES "level=\"asInvoker\"")
    fail("the manifest of ${BINARY} does not ask to run as the invoker")
  endif()
  if(NOT manifest MATCHES "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a")
    fail("the manifest of ${BINARY} does not name Windows 10 and 11")
  endif()

elseif(CHECK STREQUAL "linux-runtime")
  # Only the C library's own objects and the unwinder are loaded at run
  # time, and none of the C library's symbols is newer than the glibc the
  # README promises.
  run_objdump(dump -p)
  string(REGEX MATCHALL "NEEDED[ \t]+[^\n]+" needed "${dump}")
  foreach(entry IN LISTS needed)
    string(REGEX REPLACE "NEEDED[ \t]+" "" library "${entry}")
    if(NOT library MATCHES "^(libc|libm|ld-linux-x86-64|ld-linux-aarch64|libgcc_s)\\.so\\.[0-9]+$")
      fail("${BINARY} needs ${library}; only the C library and libgcc_s may stay shared")
    endif()
  endforeach()
  run_objdump(symbols -T)
  string(REGEX MATCHALL "GLIBC_[0-9]+\\.[0-9]+(\\.[0-9]+)?" versions "${symbols}")
  list(REMOVE_DUPLICATES versions)
  foreach(version IN LISTS versions)
    string(REPLACE "GLIBC_" "" number "${version}")
    if(number VERSION_GREATER GLIBC_FLOOR)
      fail("${BINARY} needs ${version}, newer than the glibc ${GLIBC_FLOOR} that the README names "
           "(name the new floor there and in cmake/packaging.cmake)")
    endif()
  endforeach()

elseif(CHECK STREQUAL "udev-rule")
  # This systemd's udevadm cannot check a rules file offline, so each rule is
  # held to udev's syntax here: comma-separated KEY, KEY{attribute} entries
  # with an operator and a quoted value.
  file(STRINGS ${SOURCE_DIR}/packaging/70-provision.rules lines)
  set(key "(SUBSYSTEMS?|ATTRS?|ENV|TAG|DRIVERS?|KERNEL|ACTION|MODE|GROUP|SYMLINK|RUN)(\\{[A-Za-z_][A-Za-z0-9_]*\\})?")
  set(entry "${key}(==|!=|=|\\+=|-=|:=)\"[^\"]*\"")
  set(rules 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*(#|$)")
      continue()
    endif()
    if(NOT line MATCHES "^${entry}(, ${entry})*$")
      fail("not a udev rule: ${line}")
    endif()
    math(EXPR rules "${rules} + 1")
    foreach(needed "ATTRS?\\{idVendor\\}==\"1a86\"" "ATTRS?\\{idProduct\\}==\"7523\""
                   "ENV\\{ID_MM_DEVICE_IGNORE\\}=\"1\"")
      if(NOT line MATCHES "${needed}")
        fail("the rule lacks ${needed}: ${line}")
      endif()
    endforeach()
  endforeach()
  file(STRINGS ${SOURCE_DIR}/packaging/70-provision.rules tty REGEX "^SUBSYSTEM==\"tty\".*TAG\\+=\"uaccess\"")
  if(NOT rules EQUAL 2 OR NOT tty)
    fail("expected a rule for the USB device and one giving the port to the seat's user")
  endif()

elseif(CHECK STREQUAL "install-layout")
  set(prefix ${BUILD_DIR}/install-check)
  file(REMOVE_RECURSE ${prefix})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                  OUTPUT_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("cmake --install failed")
  endif()
  if(WINDOWS)
    set(expected provision.exe README.md config.toml)
  else()
    set(expected bin/provision share/doc/provision/README.md share/doc/provision/examples/config.toml
                 lib/udev/rules.d/70-provision.rules)
  endif()
  file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
  list(SORT installed)
  list(SORT expected)
  file(REMOVE_RECURSE ${prefix})
  if(NOT installed STREQUAL expected)
    fail("installed: ${installed}\nexpected: ${expected}")
  endif()

else()
  fail("unknown check: ${CHECK}")
endif()
