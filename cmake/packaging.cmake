# What a release ships: where `cmake --install` puts the tool and its files,
# the Windows version resource and manifest, the link options that make the
# shipped binary self-contained and the same from any build folder, and the
# packages that CPack makes (scripts/package.sh runs it all).
#
# Included at the end of the top-level CMakeLists.txt, once provision exists.

include(GNUInstallDirs)

set(PROVISION_DESCRIPTION "Provisions a controller device over its USB serial link")

# The newest glibc symbol version that the Linux binary may need. The README
# names it as the oldest glibc the tool runs on; a test keeps the two honest.
set(PROVISION_GLIBC_FLOOR 2.34)

# --- The shipped binary ----------------------------------------------------

if(WIN32)
  enable_language(RC)
  # The linker stamps the PE header with the link time unless told not to.
  target_link_options(provision PRIVATE -Wl,--no-insert-timestamp)

  # Version information (what Explorer's properties and installers read)
  # and the manifest: no elevation, and the Windows versions the tool knows,
  # so that Windows gives it their behaviour instead of an older one's.
  set(PROVISION_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/packaging/provision.exe.manifest)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/../packaging/provision.exe.manifest.in ${PROVISION_MANIFEST} @ONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/../packaging/provision.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/packaging/provision.rc @ONLY)
  target_sources(provision PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/packaging/provision.rc)
  set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/packaging/provision.rc APPEND PROPERTY
    OBJECT_DEPENDS ${PROVISION_MANIFEST})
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
  target_link_options(provision PRIVATE -static-libstdc++ -Wl,--gc-sections)
endif()

# --- Install layout --------------------------------------------------------

if(WIN32)
  # One folder that the user unpacks and runs the tool in.
  install(TARGETS provision RUNTIME DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/examples/config.toml DESTINATION .)
else()
  # Below 73 for the uaccess tag to take effect, and before ModemManager's
  # rules. udev reads lib/udev/rules.d under /usr and /usr/local alike.
  set(PROVISION_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING
      "Folder, relative to the install prefix, for the adapter's udev rule")
  install(TARGETS provision RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/examples/config.toml DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/70-provision.rules DESTINATION ${PROVISION_UDEV_RULES_DIR})
endif()

# --- Packages --------------------------------------------------------------

string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" provision_arch)
set(CPACK_PACKAGE_NAME provision)
set(CPACK_PACKAGE_VENDOR "The provision developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROVISION_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
# Archives and the .deb otherwise record when each file was staged.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-file-times.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-stable.cmake)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME provision-${PROJECT_VERSION}-windows-${provision_arch})
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PACKAGE_FILE_NAME provision-${PROJECT_VERSION}-linux-${provision_arch})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # dpkg takes a maintainer without an address.
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The provision developers")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # CPack puts the summary above this as the description's first line.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Reads config.toml from the working folder and sends it to the device
through its USB-to-serial adapter (1A86:7523), then relays what the device
answers. A udev rule lets the user at the seat open the adapter's port and
keeps ModemManager away from it.")
  # dpkg-shlibdeps computes the dependencies: with the C++ runtime linked
  # in, only the packages of the C library and of libgcc_s.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)

# --- Checks ----------------------------------------------------------------

if(PROVISION_TESTS)
  set(check ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:provision> -DOBJDUMP=${CMAKE_OBJDUMP}
      -DVERSION=${PROJECT_VERSION} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
      -DGLIBC_FLOOR=${PROVISION_GLIBC_FLOOR})
  if(WIN32)
    add_test(NAME Packaging.WindowsResources
      COMMAND ${check} -DCHECK=windows-resources -P ${CMAKE_CURRENT_LIST_DIR}/packaging-checks.cmake)
  else()
    if(provision_static_runtime)
      add_test(NAME Packaging.LinuxRuntime
        COMMAND ${check} -DCHECK=linux-runtime -P ${CMAKE_CURRENT_LIST_DIR}/packaging-checks.cmake)
    endif()
    add_test(NAME Packaging.UdevRule
      COMMAND ${check} -DCHECK=udev-rule -P ${CMAKE_CURRENT_LIST_DIR}/packaging-checks.cmake)
  endif()
  add_test(NAME Packaging.InstallLayout
    COMMAND ${check} -DCHECK=install-layout -DWINDOWS=${WIN32} -P ${CMAKE_CURRENT_LIST_DIR}/packaging-checks.cmake)
endif()
