# Windows side: the setup executable, the stand-in payload and the tests that
# run under Wine. Configured from the native build (cmake/host.cmake).
enable_language(RC)
enable_testing()

if(NOT KNPK)
  message(FATAL_ERROR "KNPK (the packer built by the native side) is required; configure from the top level")
endif()
set(KNOLVA_OUTPUT_DIR ${CMAKE_BINARY_DIR} CACHE PATH "Where k-nolva-setup.exe is copied")

# Static runtime: the setup must start on a Windows that has only system DLLs.
# No timestamps in the PE headers, so two builds of one commit are identical.
add_link_options(-static -Wl,--no-insert-timestamp -Wl,--gc-sections)
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffunction-sections;-fdata-sections>")
# A release is optimised for size: every download of the setup carries its
# code, and past the decoder nothing in it is hot. The LZMS decoder, where an
# install spends its time, keeps -O3 (below).
add_compile_options("$<$<AND:$<CONFIG:Release>,$<COMPILE_LANGUAGE:C,CXX>>:-Os>")
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} --codepage=65001")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run)

add_subdirectory(tests/fixtures/standin)

# Signing, with the build setting KNOLVA_SIGN_COMMAND that the native side
# writes into the file KNOLVA_SIGN_SETTING (empty when unset): the build's
# Uninstall.exe right after it links (src/uninstall), and the finished setup,
# KNOLVA_FINISHED_SETUP, from the image KNOLVA_SETUP_EXE that the tests take
# apart (src/driver). A changed setting signs both again, or stops signing
# them. A signing that fails removes the file it signed and the finished
# setup, so nothing unsigned or half-signed is taken for the build's, and
# the next build signs again.
set(KNOLVA_SIGN_SETTING "" CACHE FILEPATH "The sign command's file, written by the native side")
set(KNOLVA_SIGN_FILE ${CMAKE_SOURCE_DIR}/cmake/sign_file.sh)
set(KNOLVA_FINISHED_SETUP ${KNOLVA_OUTPUT_DIR}/k-nolva-setup.exe)

# The version in each form the setup and the uninstaller carry it, all from
# the setting KNOLVA_VERSION (checked and split in CMakeLists.txt).
set(KNOLVA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(KNOLVA_VERSION_HEADER ${KNOLVA_GENERATED_DIR}/knolva_version.h)
configure_file(src/common/knolva_version.h.in ${KNOLVA_VERSION_HEADER} @ONLY)
foreach(manifest setup uninstall)
  configure_file(resources/${manifest}.manifest.in ${KNOLVA_GENERATED_DIR}/${manifest}.manifest @ONLY)
endforeach()

# A library per folder; the link rules are the layers. common is shared by
# both programs; package, install, wizard and driver make the setup;
# uninstall makes the uninstaller over common alone.
add_subdirectory(src/common)
add_subdirectory(src/package)
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/package/lzms_decoder.cpp
  DIRECTORY src/package PROPERTIES COMPILE_OPTIONS "$<$<CONFIG:Release>:-O3>")
add_subdirectory(src/install)
add_subdirectory(src/wizard)
add_subdirectory(src/uninstall)

# The package: the payload folder packed at build time. The packer runs on
# every build, since no list of dependencies sees a file deleted or renamed
# (and file names may hold ';', '$' or '#'); it compares a fingerprint of the
# folder with the last run's and leaves an unchanged package untouched, so an
# unchanged folder relinks nothing.
if(KNOLVA_PAYLOAD_DIR)
  set(payload_dir ${KNOLVA_PAYLOAD_DIR})
else()
  set(payload_dir ${CMAKE_BINARY_DIR}/payload)
endif()
# The uninstaller a payload folder gets when it brings none of its own.
set(KNOLVA_BUILD_UNINSTALLER knolva_uninstaller)
set(KNOLVA_PAYLOAD_FILE ${CMAKE_BINARY_DIR}/payload.lzms)
add_custom_target(payload
  COMMAND ${KNPK} pack --quiet --skip-unchanged
    --require KNolva.exe --require Uninstall.exe
    --default Uninstall.exe=$<TARGET_FILE:${KNOLVA_BUILD_UNINSTALLER}>
    ${payload_dir} ${KNOLVA_PAYLOAD_FILE}
  BYPRODUCTS ${KNOLVA_PAYLOAD_FILE}
  COMMENT "Packing ${payload_dir}"
  VERBATIM)
add_dependencies(payload knolva_standin knolva_app_tree ${KNOLVA_BUILD_UNINSTALLER})
# Its SHA-256, a resource of its own that the setup checks before decompressing.
# Rewritten only when it changes, so an unchanged package relinks nothing.
set(KNOLVA_PAYLOAD_DIGEST_RC ${CMAKE_BINARY_DIR}/payload_digest.rc)
add_custom_command(TARGET payload POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DPAYLOAD=${KNOLVA_PAYLOAD_FILE} -DOUTPUT=${KNOLVA_PAYLOAD_DIGEST_RC}
    -P ${CMAKE_SOURCE_DIR}/cmake/payload_digest.cmake
  BYPRODUCTS ${KNOLVA_PAYLOAD_DIGEST_RC}
  VERBATIM)
configure_file(resources/payload.rc.in ${CMAKE_BINARY_DIR}/payload.rc @ONLY)

set(KNOLVA_SETUP_EXE ${CMAKE_BINARY_DIR}/k-nolva-setup.exe)
add_subdirectory(src/driver)
# The linker's map of the setup, for what each library brings into it (the
# benchmark sums it; bench/README.md).
target_link_options(k-nolva-setup PRIVATE -Wl,-Map=${CMAKE_BINARY_DIR}/k-nolva-setup.map)

# Tests under Wine. Each test gets its own prefix, cloned from a template that
# is made once per ctest run.
set(KNOLVA_WINE_TEMPLATE ${CMAKE_BINARY_DIR}/wine-template)
add_test(NAME wine_prefix_template
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/make-wine-template ${KNOLVA_WINE_TEMPLATE})
set_tests_properties(wine_prefix_template PROPERTIES FIXTURES_SETUP wine)

add_subdirectory(${GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest's own sources trip GCC 12's -Wrestrict false positive; not our code.
foreach(target gtest gtest_main gmock gmock_main)
  target_compile_options(${target} PRIVATE -w)
endforeach()
add_subdirectory(tests/win)

# What scripts/demo shows: the setup (its uninstaller inside) and the tools
# that capture the wizard (scripts/wizard-screenshots).
add_custom_target(setup_and_tools)
add_dependencies(setup_and_tools finished_setup knolva_uninstaller wizard_preview dialog_driver)
