# Checks of what a release ships, run by ctest as
#   cmake -DCHECK=<name> -DTOOL=<built provision> -DSTATION=<built provision-station> ...
#         -P packaging-checks.cmake
# A check of a binary looks at each program in turn, as BINARY.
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

function(check_windows_resources)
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
  get_filename_component(program ${BINARY} NAME_WE)
  if(program STREQUAL "provision")
    set(description "Provisions a controller device over its USB serial link")
  else()
    set(description "Provisions every controller device plugged in at a bench and records each result")
  endif()
  set(expected
    "FileDescription=${description}" "FileVersion=${VERSION}" "ProductVersion=${VERSION}"
    "ProductName=provision" "InternalName=${program}" "OriginalFilename=${program}.exe")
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

  file(STRINGS ${BINARY} manifest REGEX "assemblyIdentity|requestedExecutionLevel|supportedOS")
  string(JOIN "\n" manifest ${manifest})
  if(NOT manifest MATCHES "level=\"asInvoker\"")
    fail("the manifest of ${BINARY} does not ask to run as the invoker")
  endif()
  if(NOT manifest MATCHES "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a")
    fail("the manifest of ${BINARY} does not name Windows 10 and 11")
  endif()
  if(NOT manifest MATCHES "assemblyIdentity [^>]*name=\"${program}\"")
    fail("the manifest of ${BINARY} does not name it ${program}")
  endif()
endfunction()

function(check_linux_runtime)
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
  # Loaded by a kernel with pages of up to 64 KiB, such as a Raspberry Pi
  # 5's (16 KiB), each segment must be aligned to at least a page.
  if(ARCH STREQUAL "aarch64")
    string(REGEX MATCHALL "LOAD off[^\n]*align 2\\*\\*[0-9]+" segments "${dump}")
    foreach(segment IN LISTS segments)
      string(REGEX REPLACE ".*\\*\\*" "" bits "${segment}")
      if(bits LESS 16)
        fail("${BINARY} has a segment aligned to 2**${bits}, too little for 64 KiB pages")
      endif()
    endforeach()
    if(NOT segments)
      fail("no loadable segment in ${BINARY}")
    endif()
  endif()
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
  # The .deb depends on libgcc-s1 as new as the newest unwinder symbol.
  string(REGEX MATCHALL "\\(GCC_[0-9.]+\\)" versions "${symbols}")
  list(REMOVE_DUPLICATES versions)
  foreach(version IN LISTS versions)
    string(REGEX REPLACE "[()]|GCC_" "" number "${version}")
    if(number VERSION_GREATER LIBGCC_FLOOR)
      fail("${BINARY} needs libgcc_s's GCC_${number}, newer than the ${LIBGCC_FLOOR} that the .deb "
           "depends on (raise PROVISION_LIBGCC_FLOOR in cmake/packaging.cmake)")
    endif()
  endforeach()
endfunction()

function(check_windows_hardening)
  # Windows places the tool at a random, high address (ASLR with 64-bit
  # entropy, which needs the base relocations) and never runs its data (DEP).
  run_objdump(dump -p -h)
  foreach(flag HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT)
    if(NOT dump MATCHES "DllCharacteristics[^\n]*\n([ \t]+[A-Z_]+\n)*[ \t]+${flag}\n")
      fail("${BINARY} lacks ${flag} in its DllCharacteristics")
    endif()
  endforeach()
  if(NOT dump MATCHES "\n *[0-9]+ \\.reloc ")
    fail("${BINARY} has no base relocations, so Windows cannot move it")
  endif()
  # The stack protector's runtime is linked in and the tool's functions call
  # it when a canary was overwritten.
  run_objdump(code -d)
  string(REGEX MATCHALL "call +[0-9a-f]+ <__stack_chk_fail>" calls "${code}")
  list(LENGTH calls count)
  if(count EQUAL 0)
    fail("no function of ${BINARY} checks a stack canary")
  endif()
endfunction()

function(check_linux_hardening)
  # Debian's checker, but for control-flow protection, whose mark the linker
  # drops from every program: Debian 12's C library start-up files carry none
  # (nor GCC's arm64 runtime, nor does the checker know arm64). The tool's own
  # objects must carry it. Stack clash protection shows only in functions with
  # a frame of a page or more, which the tool may not have: the checker then
  # says "unknown" and passes.
  find_program(HARDENING_CHECK hardening-check)
  if(NOT HARDENING_CHECK)
    fail("hardening-check (Debian's devscripts) is not installed; scripts/install-deps.sh installs it")
  endif()
  execute_process(COMMAND ${HARDENING_CHECK} --nocfprotection ${BINARY}
                  OUTPUT_VARIABLE report ERROR_VARIABLE errors RESULT_VARIABLE rc)
  message("${report}")
  if(NOT rc EQUAL 0)
    fail("${BINARY} is not hardened as Debian's packages are")
  endif()
  if(ARCH STREQUAL "x86_64")
    set(mark "x86 feature: IBT, SHSTK")
  else()
    set(mark "AArch64 feature: BTI, PAC")
  endif()
  file(STRINGS ${BINARY}.map own REGEX "^LOAD [^/ ][^ ]*\\.(o|a)$")
  list(LENGTH own count)
  if(count EQUAL 0)
    fail("the link map ${BINARY}.map names none of the tool's own objects")
  endif()
  foreach(entry IN LISTS own)
    string(REGEX REPLACE "^LOAD " "" object "${entry}")
    execute_process(COMMAND ${READELF} -n ${BUILD_DIR}/${object} OUTPUT_VARIABLE notes RESULT_VARIABLE rc)
    # An archive shows one note per member that has code.
    string(REGEX MATCHALL "Properties: [^\n]*" marks "${notes}")
    list(FILTER marks EXCLUDE REGEX "${mark}$")
    if(NOT rc EQUAL 0 OR NOT notes MATCHES "${mark}" OR marks)
      fail("${object} is not built with control-flow protection (${mark})")
    endif()
  endforeach()
endfunction()

function(check_notices)
  # Every file that the linker took from outside the project belongs to a
  # component that THIRD-PARTY-NOTICES.txt names for this binary, so that no
  # third-party code ships without its licence.
  file(READ ${SOURCE_DIR}/packaging/THIRD-PARTY-NOTICES.txt notices)
  # The list is headed by the names of the binaries that it is for, joined
  # by "and", and the platform: "provision and provision-station (Linux, ...)".
  get_filename_component(file ${BINARY} NAME)
  if(WINDOWS)
    set(platform Windows)
  else()
    set(platform Linux)
  endif()
  string(REGEX MATCHALL "\n[^ \n][^\n]* \\(${platform}[^\n]*" headings "${notices}")
  set(heading)
  foreach(candidate IN LISTS headings)
    string(REGEX REPLACE "^\n| \\(.*$" "" names "${candidate}")
    string(REPLACE " and " ";" names "${names}")
    if(file IN_LIST names)
      string(SUBSTRING "${candidate}" 1 -1 heading)
      break()
    endif()
  endforeach()
  if(NOT heading)
    fail("THIRD-PARTY-NOTICES.txt has no list for ${file} (${platform}...)")
  endif()
  string(FIND "${notices}" "\n${heading}" at)
  string(SUBSTRING "${notices}" ${at} -1 contents)
  string(FIND "${contents}" "\n\n" end)
  string(SUBSTRING "${contents}" 0 ${end} contents)

  file(STRINGS ${BINARY}.map linked REGEX "^(/[^ (]+\\.a\\(|LOAD /[^ ]+\\.o$)")
  set(components)
  foreach(entry IN LISTS linked)
    string(REGEX REPLACE "^LOAD |\\(.*$" "" path "${entry}")
    get_filename_component(name ${path} NAME)
    if(name MATCHES "^(lib(stdc\\+\\+|supc\\+\\+|gcc|gcc_eh|ssp|ssp_nonshared)\\.a|crt(begin|end)S?\\.o)$")
      set(component "1. GCC runtime libraries")
    elseif(WINDOWS AND name STREQUAL "libpthread.a")
      set(component "3. winpthreads")
    elseif(path MATCHES "/x86_64-w64-mingw32/lib/[^/]+$")
      set(component "2. MinGW-w64 runtime")
    elseif(name MATCHES "^((S?crt1|crti|crtn)\\.o|libc_nonshared\\.a)$")
      set(component "4. GNU C Library start-up files")
    else()
      fail("${path} is linked into ${BINARY}, but THIRD-PARTY-NOTICES.txt and this check do not know it")
    endif()
    list(APPEND components "${component}")
  endforeach()
  list(REMOVE_DUPLICATES components)
  foreach(component IN LISTS components)
    string(REPLACE "+" "\\+" pattern "${component}")
    string(REPLACE "." "\\." pattern "${pattern}")
    if(NOT contents MATCHES "\n +${pattern}" OR NOT notices MATCHES "\n${pattern}\n---")
      fail("${BINARY} holds the ${component}, but THIRD-PARTY-NOTICES.txt does not list it under "
           "\"${heading}\" with a section of its own")
    endif()
  endforeach()
  message("linked in: ${components}")
endfunction()

set(per_binary windows-resources linux-runtime windows-hardening linux-hardening notices)
if(CHECK IN_LIST per_binary)
  string(REPLACE "-" "_" name "${CHECK}")
  foreach(BINARY IN ITEMS "${TOOL}" "${STATION}")
    cmake_language(CALL check_${name})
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
elseif(CHECK STREQUAL "changelog")
  # The newest release that CHANGELOG.md names is the one being built, and
  # Debian's tools read the changelog made from it.
  if(NOT RELEASE_VERSION STREQUAL VERSION)
    fail("CHANGELOG.md begins with ${RELEASE_VERSION}, but project() says ${VERSION}: add its section")
  endif()
  if(NOT WINDOWS)
    execute_process(COMMAND dpkg-parsechangelog -l ${BUILD_DIR}/packaging/changelog -S Version
                    OUTPUT_VARIABLE parsed ERROR_VARIABLE errors RESULT_VARIABLE rc
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0 OR NOT errors STREQUAL "" OR NOT parsed STREQUAL VERSION)
      fail("dpkg-parsechangelog reads version \"${parsed}\" from the Debian changelog: ${errors}")
    endif()
  endif()
elseif(CHECK STREQUAL "manual-page")
  # man's own warnings (groff's, with Debian's settings) for each page as
  # installed, and the sections that each must have.
  set(sections_provision NAME SYNOPSIS DESCRIPTION OPTIONS CONFIGURATION "STANDARD OUTPUT" "STANDARD ERROR"
      "EXIT STATUS" FILES "SSH, HEADLESS MACHINES AND SERVICES" EXAMPLES TROUBLESHOOTING)
  set(sections_provision-station NAME SYNOPSIS DESCRIPTION OPTIONS "RESULTS FILE" "STANDARD OUTPUT"
      "STANDARD ERROR" "EXIT STATUS" SERVICE FILES "SEE ALSO")
  foreach(program provision provision-station)
    set(page ${BUILD_DIR}/packaging/${program}.1.gz)
    execute_process(COMMAND man --warnings -E UTF-8 -l -Tutf8 -Z ${page}
                    OUTPUT_VARIABLE typeset ERROR_VARIABLE warnings RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
      fail("man warns about ${program}.1:\n${warnings}")
    endif()
    foreach(section IN LISTS sections_${program})
      execute_process(COMMAND zgrep -qx "\\.SH ${section}" ${page} RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        fail("${program}.1 has no section ${section}")
      endif()
    endforeach()
  endforeach()
elseif(CHECK STREQUAL "lintian")
  # The .deb as CPack makes it from this build, through Debian's checker.
  set(out ${BUILD_DIR}/lintian-check)
  file(REMOVE_RECURSE ${out})
  execute_process(COMMAND cpack -G DEB -B ${out} --config ${BUILD_DIR}/CPackConfig.cmake
                  OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE rc)
  file(GLOB deb ${out}/*.deb)
  if(NOT rc EQUAL 0 OR NOT deb)
    fail("cpack made no .deb:\n${log}")
  endif()
  execute_process(COMMAND lintian --fail-on error,warning -I --tag-display-limit 0 ${deb}
                  OUTPUT_VARIABLE report ERROR_VARIABLE errors RESULT_VARIABLE rc)
  file(REMOVE_RECURSE ${out})
  message("lintian ${deb}:\n${report}")
  if(NOT rc EQUAL 0)
    fail("lintian finds errors or warnings in the .deb:\n${report}${errors}")
  endif()
  # Information too counts (a missing hardening feature is only that), but
  # for words that lintian's speller pieces together from the binary's
  # strings: the compiler stores short texts side by side, or inside
  # instructions, so that "must be fol" and "lowed by" read "folllowed". A
  # word that a source file holds is a real misspelling.
  string(REGEX MATCHALL "[^\n]+" tags "${report}")
  foreach(tag IN LISTS tags)
    if(tag MATCHES "^I: [^ ]+ spelling-error-in-binary ([^ ]+) ")
      set(word ${CMAKE_MATCH_1})
      execute_process(COMMAND grep -rqw -- "${word}" ${SOURCE_DIR}/src RESULT_VARIABLE found)
      if(found EQUAL 0)
        fail("the sources misspell \"${word}\": ${tag}")
      endif()
    else()
      fail("lintian: ${tag}")
    endif()
  endforeach()
elseif(CHECK STREQUAL "service-unit")
  # The example unit as the packages install it, through systemd's own
  # checker: its ExecStart names the program where the .deb puts it, which
  # here is the installed copy, and its Documentation names the installed
  # manual page.
  find_program(SYSTEMD_ANALYZE systemd-analyze)
  if(NOT SYSTEMD_ANALYZE)
    fail("systemd-analyze (Debian's systemd) is not installed; scripts/install-deps.sh installs it")
  endif()
  set(prefix ${BUILD_DIR}/service-check)
  file(REMOVE_RECURSE ${prefix})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                  OUTPUT_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("cmake --install failed")
  endif()
  file(READ ${prefix}/share/doc/provision/examples/provision-station.service unit)
  foreach(line "ExecStart=/usr/bin/provision-station " "WorkingDirectory=/var/lib/provision-station\n"
               "SupplementaryGroups=dialout\n" "Restart=on-failure\n")
    string(FIND "${unit}" "\n${line}" at)
    if(at LESS 0)
      fail("provision-station.service has no line beginning ${line}")
    endif()
  endforeach()
  string(REPLACE "ExecStart=/usr/bin/" "ExecStart=${prefix}/bin/" unit "${unit}")
  file(MAKE_DIRECTORY ${prefix}/verify)
  file(WRITE ${prefix}/verify/provision-station.service "${unit}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env MANPATH=${prefix}/share/man
                          ${SYSTEMD_ANALYZE} verify ${prefix}/verify/provision-station.service
                  OUTPUT_VARIABLE report ERROR_VARIABLE report RESULT_VARIABLE rc)
  file(REMOVE_RECURSE ${prefix})
  if(NOT rc EQUAL 0 OR NOT report STREQUAL "")
    fail("systemd-analyze verify finds fault with provision-station.service:\n${report}")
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
    set(guide README.txt)
    set(example config.example.toml)
    set(expected provision.exe provision-station.exe CHANGELOG.md LICENSE.txt THIRD-PARTY-NOTICES.txt)
  else()
    set(guide share/doc/provision/README)
    set(example share/doc/provision/examples/config.example.toml)
    set(expected bin/provision bin/provision-station lib/udev/rules.d/70-provision.rules
        share/man/man1/provision.1.gz share/man/man1/provision-station.1.gz)
    foreach(doc copyright changelog.gz THIRD-PARTY-NOTICES.txt examples/provision-station.service)
      list(APPEND expected share/doc/provision/${doc})
    endforeach()
  endif()
  list(APPEND expected ${guide} ${example})
  file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
  set(text)
  set(bytes)
  if(EXISTS ${prefix}/${guide})
    file(READ ${prefix}/${guide} text)
    # Read as text, a file loses its CRs: the line ends are read as bytes,
    # in hex, each followed by a blank.
    file(READ ${prefix}/${guide} bytes HEX)
    string(REGEX REPLACE "(..)" "\\1 " bytes "${bytes}")
  endif()
  file(REMOVE_RECURSE ${prefix})
  list(SORT installed)
  list(SORT expected)
  # A config.toml anywhere in a package is one that the tool may pick up and
  # send to a real device before anybody has edited it.
  set(ready ${installed})
  list(FILTER ready INCLUDE REGEX "(^|/)config\\.toml$")
  if(ready)
    fail("the packages hold ${ready}, which the tool would send as it is: ship the example as "
         "config.example.toml")
  endif()
  if(NOT installed STREQUAL expected)
    fail("installed: ${installed}\nexpected: ${expected}")
  endif()

  # The guide: CR LF line ends in the zip, where Windows' editors read it,
  # and LF alone elsewhere. It tells where the package puts the example.
  if(WINDOWS)
    string(REPLACE "0d 0a " "" alone "${bytes}")
    if(alone MATCHES "(^| )0[ad] " OR NOT bytes MATCHES "0d 0a $")
      fail("${guide} must end every line with CR LF and hold no LF or CR alone")
    endif()
  elseif(bytes MATCHES "(^| )0d " OR NOT bytes MATCHES "0a $")
    fail("${guide} must end its lines with LF alone")
  endif()
  string(FIND "${text}" "${example}" at)
  if(at LESS 0)
    fail("${guide} does not say where the example is: ${example}")
  endif()

else()
  fail("unknown check: ${CHECK}")
endif()
