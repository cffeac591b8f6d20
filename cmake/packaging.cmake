# What a release ships: where `cmake --install` puts the two programs and
# their files, the Windows version resources and manifests, the link options
# that make the shipped binaries self-contained and the same from any build
# folder, and the packages that CPack makes (scripts/package.sh runs it all).
#
# Included at the end of the top-level CMakeLists.txt, once provision and
# provision-station exist.

include(GNUInstallDirs)

set(PROVISION_DESCRIPTION "Provisions a controller device over its USB serial link")

# The programs that ship, each with the description that its version
# resource gives (plain words: a test reads them back).
set(provision_programs provision provision-station)
set(provision_description_provision "${PROVISION_DESCRIPTION}")
set(provision_description_provision-station
    "Provisions every controller device plugged in at a bench and records each result")

# Who makes the release. scripts/package.sh sets these from its environment
# (PROVISION_MAINTAINER, PROVISION_VENDOR, PROVISION_COPYRIGHT), and an
# unset one keeps the project's own placeholder below.
#  - The maintainer answers for the packages: the .deb's Maintainer, the
#    sign-off of its changelog and the copyright file's Upstream-Contact.
#  - The vendor is the Windows programs' CompanyName and the maker named in
#    the notices' heading.
#  - The copyright holder is named in the Windows programs' LegalCopyright.
# The placeholders name nobody who can be reached, so they go only where
# the packages always carried them: left at their defaults, the packages are
# byte for byte those of earlier releases.
set(provision_placeholder_maker "The provision developers")
set(PROVISION_MAINTAINER "${provision_placeholder_maker} <provision@example.org>" CACHE STRING
    "Name and address of the packages' maintainer, as \"Name <address>\"")
set(PROVISION_VENDOR "${provision_placeholder_maker}" CACHE STRING
    "Who makes the release: CompanyName of the Windows programs")
set(PROVISION_COPYRIGHT "${provision_placeholder_maker}" CACHE STRING
    "Copyright holder named in the Windows programs' LegalCopyright")
if(NOT PROVISION_MAINTAINER MATCHES "^[^<>\n]+ <[^<>@ \n]+@[^<>@ \n]+>$")
  message(FATAL_ERROR "PROVISION_MAINTAINER reads \"Name <address>\", not \"${PROVISION_MAINTAINER}\"")
endif()

# The newest glibc symbol version that the Linux binaries may need, on x86-64
# and arm64 alike, and the newest libgcc_s one. The README names the first as
# the oldest glibc the tool runs on; the .deb depends on both; a test keeps
# them honest.
set(PROVISION_GLIBC_FLOOR 2.34)
set(PROVISION_LIBGCC_FLOOR 4.2)

# --- The shipped binaries --------------------------------------------------

# The years of the copyright, as LICENSE gives them.
file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE provision_copyright_line REGEX "^Copyright \\(c\\) ")
if(NOT provision_copyright_line MATCHES "^Copyright \\(c\\) ([0-9][0-9, -]*[0-9]) ")
  message(FATAL_ERROR "LICENSE: no line \"Copyright (c) YEARS HOLDER\"")
endif()
set(provision_copyright_years ${CMAKE_MATCH_1})

if(WIN32)
  enable_language(RC)
  # The maker's lines of the version resources, only when a maker is named.
  # A resource string doubles its quotes.
  set(PROGRAM_COMPANY "")
  set(PROGRAM_COPYRIGHT "")
  if(NOT PROVISION_VENDOR STREQUAL provision_placeholder_maker)
    string(REPLACE "\"" "\"\"" value "${PROVISION_VENDOR}")
    set(PROGRAM_COMPANY "      VALUE \"CompanyName\", \"${value}\"\n")
  endif()
  if(NOT PROVISION_COPYRIGHT STREQUAL provision_placeholder_maker)
    string(REPLACE "\"" "\"\"" value "Copyright (c) ${provision_copyright_years} ${PROVISION_COPYRIGHT}")
    set(PROGRAM_COPYRIGHT "      VALUE \"LegalCopyright\", \"${value}\"\n")
  endif()
  foreach(PROGRAM IN LISTS provision_programs)
    # The linker stamps the PE header with the link time unless told not to.
    target_link_options(${PROGRAM} PRIVATE -Wl,--no-insert-timestamp)

    # Version information (what Explorer's properties and installers read)
    # and the manifest: no elevation, and the Windows versions the program
    # knows, so that Windows gives it their behaviour instead of an older
    # one's.
    set(PROGRAM_DESCRIPTION "${provision_description_${PROGRAM}}")
    set(PROGRAM_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/packaging/${PROGRAM}.exe.manifest)
    set(resources ${CMAKE_CURRENT_BINARY_DIR}/packaging/${PROGRAM}.rc)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/../packaging/program.exe.manifest.in ${PROGRAM_MANIFEST} @ONLY)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/../packaging/program.rc.in ${resources} @ONLY)
    target_sources(${PROGRAM} PRIVATE ${resources})
    set_property(SOURCE ${resources} APPEND PROPERTY OBJECT_DEPENDS ${PROGRAM_MANIFEST})
  endforeach()
elseif(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(provision_static_runtime ON)
  # The C++ runtime goes into the binary, so that it runs on any current
  # distribution whatever its libstdc++; the C library stays shared. Not
  # under the sanitizers, whose runtimes hook the shared C++ runtime.
  #
  # The unwinder stays shared too: libgcc_s is on every glibc system, which
  # loads it itself to cancel threads, and linked in it would call
  # _dl_find_object, new in glibc 2.35. --gc-sections drops what the tool
  # never calls from the linked-in runtime, among it std::random_device's
  # use of arc4random, new in glibc 2.36. Both keep the oldest glibc the tool
  # runs on at 2.34, the release whose __libc_start_main every program
  # linked here needs.
  foreach(program IN LISTS provision_programs)
    target_link_options(${program} PRIVATE -static-libstdc++ -Wl,--gc-sections)
  endforeach()
endif()
# What the linker put into each program, file by file: a test holds it
# against the third-party notices.
foreach(program IN LISTS provision_programs)
  target_link_options(${program} PRIVATE -Wl,-Map=$<TARGET_FILE:${program}>.map)
endforeach()

# --- Documents -------------------------------------------------------------

# The release that CHANGELOG.md names first: its date goes on the manual page.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${CMAKE_SOURCE_DIR}/packaging/provision.1.in
             ${CMAKE_SOURCE_DIR}/packaging/provision-station.1.in)
file(STRINGS ${CMAKE_SOURCE_DIR}/CHANGELOG.md provision_releases REGEX "^## ")
list(GET provision_releases 0 provision_release)
if(NOT provision_release MATCHES "^## ([^ ]+) - ([0-9-]+)$")
  message(FATAL_ERROR "CHANGELOG.md: the first section heading reads \"## VERSION - YYYY-MM-DD\"")
endif()
set(PROVISION_RELEASE_VERSION ${CMAKE_MATCH_1})
set(PROVISION_RELEASE_DATE ${CMAKE_MATCH_2})

# The technician's guide, plain text. In the zip it is README.txt with CR LF
# line ends, which every Windows editor shows as lines; configure_file writes
# them itself, the same bytes on any build machine.
set(provision_docs ${CMAKE_CURRENT_BINARY_DIR}/packaging)
if(WIN32)
  set(PROVISION_GUIDE ${provision_docs}/README.txt)
  set(provision_guide_newlines CRLF)
else()
  set(PROVISION_GUIDE ${provision_docs}/README)
  set(provision_guide_newlines UNIX)
endif()
configure_file(${CMAKE_SOURCE_DIR}/packaging/README.txt.in ${PROVISION_GUIDE} @ONLY
               NEWLINE_STYLE ${provision_guide_newlines})

# The copyright file and the notices, each as it is in packaging/ but for
# the maker: the copyright file gains an Upstream-Contact, the notices'
# heading names the vendor. Written only when they change, so that an
# install finds them up to date.
function(provision_write path content)
  set(old "")
  if(EXISTS ${path})
    file(READ ${path} old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE ${path} "${content}")
  endif()
endfunction()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE
             ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_SOURCE_DIR}/packaging/THIRD-PARTY-NOTICES.txt)
file(READ ${CMAKE_SOURCE_DIR}/packaging/copyright provision_copyright)
if(NOT PROVISION_MAINTAINER STREQUAL "${provision_placeholder_maker} <provision@example.org>")
  string(REPLACE "\nUpstream-Name: provision\n" "\nUpstream-Name: provision\nUpstream-Contact: ${PROVISION_MAINTAINER}\n"
                 provision_copyright "${provision_copyright}")
endif()
provision_write(${provision_docs}/copyright "${provision_copyright}")
file(READ ${CMAKE_SOURCE_DIR}/packaging/THIRD-PARTY-NOTICES.txt provision_notices)
if(NOT PROVISION_VENDOR STREQUAL provision_placeholder_maker)
  set(heading "provision from ${PROVISION_VENDOR}: third-party notices")
  string(LENGTH "${heading}" length)
  string(REPEAT "=" ${length} underline)
  string(REGEX REPLACE "^provision: third-party notices\n=+\n" "${heading}\n${underline}\n" provision_notices
                       "${provision_notices}")
endif()
provision_write(${provision_docs}/THIRD-PARTY-NOTICES.txt "${provision_notices}")

if(NOT WIN32)
  # The manual pages and Debian's changelog, compressed as Debian installs
  # them: at the highest level and without a name or time in the header.
  include(${CMAKE_CURRENT_LIST_DIR}/debian-changelog.cmake)
  foreach(program IN LISTS provision_programs)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/${program}.1.in ${provision_docs}/${program}.1 @ONLY)
  endforeach()
  provision_debian_changelog(${CMAKE_SOURCE_DIR}/CHANGELOG.md ${provision_docs}/changelog provision
                             "${PROVISION_MAINTAINER}")
  foreach(doc provision.1 provision-station.1 changelog)
    execute_process(COMMAND gzip -9nc ${provision_docs}/${doc} OUTPUT_FILE ${provision_docs}/${doc}.gz
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()

# --- Install layout --------------------------------------------------------

if(WIN32)
  # One folder that the user unpacks and runs the programs in; the texts end
  # in .txt, which Windows opens. The example is no config.toml, or the first
  # double-click would send its settings to a real device: the technician
  # copies it to config.toml and edits the copy.
  install(TARGETS ${provision_programs} RUNTIME DESTINATION .)
  install(FILES ${PROVISION_GUIDE} ${CMAKE_SOURCE_DIR}/CHANGELOG.md ${provision_docs}/THIRD-PARTY-NOTICES.txt
          DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES ${CMAKE_SOURCE_DIR}/examples/config.toml DESTINATION . RENAME config.example.toml)
else()
  # Below 73 for the uaccess tag to take effect, and before ModemManager's
  # rules. udev reads lib/udev/rules.d under /usr and /usr/local alike.
  set(PROVISION_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING
      "Folder, relative to the install prefix, for the adapter's udev rule")
  install(TARGETS ${provision_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Stripped as Debian strips: without the compilers' names either.
  foreach(program IN LISTS provision_programs)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\" COMMAND_ERROR_IS_FATAL ANY)
    endif()")
  endforeach()
  # Debian's documents: the guide, the licences in its machine-readable
  # copyright file, which holds the project's MIT licence too, and the
  # changelog. The example has the name it has in the zip, so that the guide
  # names one file on every system.
  install(FILES ${PROVISION_GUIDE} ${provision_docs}/copyright ${provision_docs}/THIRD-PARTY-NOTICES.txt
                ${provision_docs}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/examples/config.toml DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
          RENAME config.example.toml)
  # The station as a service on a headless bench: an example to copy and
  # adapt, never a unit that the package starts by itself.
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/provision-station.service
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  install(FILES ${provision_docs}/provision.1.gz ${provision_docs}/provision-station.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/70-provision.rules DESTINATION ${PROVISION_UDEV_RULES_DIR})
endif()

# --- Packages --------------------------------------------------------------

string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" provision_arch)
set(CPACK_PACKAGE_NAME provision)
set(CPACK_PACKAGE_VENDOR "${PROVISION_VENDOR}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROVISION_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
# The Windows build is signed when a certificate is given; archives and the
# .deb otherwise record when each file was staged.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-sign.cmake
                            ${CMAKE_CURRENT_LIST_DIR}/package-file-times.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-stable.cmake)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME provision-${PROJECT_VERSION}-windows-${provision_arch})
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PACKAGE_FILE_NAME provision-${PROJECT_VERSION}-linux-${provision_arch})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PROVISION_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # CPack puts the summary above this as the description's first line.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "provision reads config.toml from the working folder and sends it to the
device through its USB-to-serial adapter (1A86:7523), then relays what the
device answers. provision-station does the same for every device plugged in
at a bench, one after another or several at once, and records each result
in a CSV file. A udev rule lets the user at the seat open the adapter's port
and keeps ModemManager away from it.")
  # Named by hand, as dpkg-shlibdeps knows only the build machine's own
  # libraries, not a cross build's: with the C++ runtime linked in, only the
  # C library and libgcc_s, as new as the floors above (which a test checks
  # against the symbols the binary needs).
  if(provision_arch STREQUAL "x86_64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  elseif(provision_arch STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6 (>= ${PROVISION_GLIBC_FLOOR}), libgcc-s1 (>= ${PROVISION_LIBGCC_FLOOR})")
endif()
include(CPack)

# --- Checks ----------------------------------------------------------------

if(PROVISION_TESTS)
  set(check ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:provision> -DSTATION=$<TARGET_FILE:provision-station>
      -DOBJDUMP=${CMAKE_OBJDUMP}
      -DREADELF=${CMAKE_READELF} -DVERSION=${PROJECT_VERSION} -DBUILD_DIR=${CMAKE_BINARY_DIR}
      -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DGLIBC_FLOOR=${PROVISION_GLIBC_FLOOR}
      -DLIBGCC_FLOOR=${PROVISION_LIBGCC_FLOOR} -DRELEASE_VERSION=${PROVISION_RELEASE_VERSION}
      -DWINDOWS=${WIN32} -DARCH=${provision_arch})
  list(APPEND check -DGENERATOR=${CMAKE_GENERATOR} -DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE} -DRC=${CMAKE_RC_COMPILER})
  set(checks InstallLayout Changelog Identity)
  if(WIN32)
    list(APPEND checks WindowsResources WindowsHardening Notices)
  else()
    list(APPEND checks UdevRule ManualPage ServiceUnit)
    if(provision_static_runtime)
      # The release binaries as they ship, not as the sanitizers make them:
      # their libraries, their hardening, their notices and the Debian
      # package.
      list(APPEND checks LinuxRuntime LinuxHardening Notices Lintian)
    endif()
  endif()
  foreach(name IN LISTS checks)
    string(REGEX REPLACE "([a-z])([A-Z])" "\\1-\\2" check_name "${name}")
    string(TOLOWER "${check_name}" check_name)
    add_test(NAME Packaging.${name}
      COMMAND ${check} -DCHECK=${check_name} -P ${CMAKE_CURRENT_LIST_DIR}/packaging-checks.cmake)
  endforeach()
  if(TEST Packaging.Lintian)
    set_tests_properties(Packaging.Lintian PROPERTIES TIMEOUT 300)
  endif()
endif()
