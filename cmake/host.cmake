# Native side: the packer and everything tested without Wine.
include(ExternalProject)
enable_testing()

# wimlib: the LZMS compressor of the packer and the reference in tests. Found
# directly: its pkg-config file asks for NTFS and FUSE headers we never use.
find_path(WIMLIB_INCLUDE_DIR wimlib.h REQUIRED)
find_library(WIMLIB_LIBRARY wim REQUIRED)
add_library(wimlib::wimlib INTERFACE IMPORTED)
target_include_directories(wimlib::wimlib INTERFACE ${WIMLIB_INCLUDE_DIR})
target_link_libraries(wimlib::wimlib INTERFACE ${WIMLIB_LIBRARY})
find_package(Threads REQUIRED)

add_subdirectory(${GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest's own sources trip GCC 12's -Wrestrict false positive; not our code.
foreach(target gtest gtest_main gmock gmock_main)
  target_compile_options(${target} PRIVATE -w)
endforeach()

# The portable part of the folders' libraries: the hooks' shipped answers,
# the package's container and LZMS decoder (knolva_lzms), the install's
# write plan and room (knolva_install_plan) and the uninstaller's removal
# order (knolva_removal_plan).
add_subdirectory(src/common)
add_subdirectory(src/package)
add_subdirectory(src/install)
add_subdirectory(src/uninstall)
add_subdirectory(tests/hooks)

add_subdirectory(tools)
add_subdirectory(tests/host/common)
add_subdirectory(tests/host/lzms)
add_subdirectory(tests/host/packer)
add_subdirectory(tests/host/install)
add_subdirectory(tests/host/uninstall)
add_subdirectory(tests/fuzz)
add_subdirectory(bench)

# The package folder that becomes the setup's PAYLOAD. Empty: the stand-in
# application that the Windows build makes.
set(KNOLVA_PAYLOAD_DIR "" CACHE PATH "Folder whose files the setup installs (default: the built stand-in application)")
set(KNOLVA_HOME_PAGE "https://k-nolva.example/" CACHE STRING "Home page shown in the list of installed programs")

# The release engineer's signing command: run once for each file to sign,
# with that file's path added as its last argument, signing it in place.
# Written for the Windows build into a file of its own (empty when unset),
# rewritten only when it changes: a change relinks and signs again, both ways.
set(KNOLVA_SIGN_COMMAND "" CACHE STRING
  "Shell command line that signs, in place, the file whose path is added as its last argument (empty: nothing is signed)")
set(KNOLVA_SIGN_FOLDER "" CACHE PATH "Folder the sign command runs in (scripts/build: the folder it was run from)")
mark_as_advanced(KNOLVA_SIGN_FOLDER)
set(KNOLVA_SIGN_SETTING ${CMAKE_BINARY_DIR}/sign-setting.txt)
set(sign_text "")
if(KNOLVA_SIGN_COMMAND)
  set(sign_folder ${KNOLVA_SIGN_FOLDER})
  if(NOT sign_folder)
    set(sign_folder ${CMAKE_SOURCE_DIR})
  endif()
  set(sign_text "${sign_folder}\n${KNOLVA_SIGN_COMMAND}\n")
endif()
set(old_sign_text "-")
if(EXISTS ${KNOLVA_SIGN_SETTING})
  file(READ ${KNOLVA_SIGN_SETTING} old_sign_text)
endif()
if(NOT old_sign_text STREQUAL sign_text)
  file(WRITE ${KNOLVA_SIGN_SETTING} "${sign_text}")
endif()

# Only this target of the Windows build, when set (the payload-folder test
# and the benchmark build just the setup, finished_setup).
set(KNOLVA_WINDOWS_TARGET "" CACHE STRING "Build only this target of the Windows side")
if(KNOLVA_WINDOWS_TARGET)
  set(windows_build_command BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target ${KNOLVA_WINDOWS_TARGET}
    --parallel)
endif()

# The payload-folder test below builds with this version too, and keeps that
# setup and its uninstaller here for the Windows side's tests of the version.
set(KNOLVA_OTHER_VERSION 2.3.4)
set(KNOLVA_OTHER_VERSION_DIR ${CMAKE_BINARY_DIR}/other-version)

# The check kit's second setup is built as the next version.
knolva_next_version("${KNOLVA_VERSION}")

set(KNOLVA_WIN_BINARY_DIR ${CMAKE_BINARY_DIR}/win)
ExternalProject_Add(windows
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${KNOLVA_WIN_BINARY_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DKNPK=$<TARGET_FILE:knpk>
    -DKNOLVA_PAYLOAD_DIR=${KNOLVA_PAYLOAD_DIR}
    -DKNOLVA_HOME_PAGE=${KNOLVA_HOME_PAGE}
    -DKNOLVA_VERSION=${KNOLVA_VERSION}
    -DKNOLVA_OUTPUT_DIR=${CMAKE_BINARY_DIR}
    -DKNOLVA_OTHER_VERSION=${KNOLVA_OTHER_VERSION}
    -DKNOLVA_OTHER_VERSION_DIR=${KNOLVA_OTHER_VERSION_DIR}
    -DKNOLVA_NEXT_VERSION=${KNOLVA_NEXT_VERSION}
    -DKNOLVA_SIGN_SETTING=${KNOLVA_SIGN_SETTING}
  ${windows_build_command}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  DEPENDS knpk)

# What scripts/demo shows, and nothing more: the packer, then the setup (its
# uninstaller inside) and the tools that capture the wizard, from the Windows
# build configured as above.
ExternalProject_Add_StepTargets(windows configure)
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
add_custom_target(setup_and_tools
  COMMAND ${CMAKE_COMMAND} --build ${KNOLVA_WIN_BINARY_DIR} --target setup_and_tools --parallel ${cores}
  DEPENDS knpk windows-configure
  VERBATIM)

# The check kit (tests/kit): a folder and a zip that a Windows machine runs
# with check.cmd, built on demand (scripts/build kit; the tests that run it
# build it first). Its second setup is this tree configured again as the next
# version, the setup alone (signed as the first); the Windows build lists the
# kit's other files.
if(NOT KNOLVA_WINDOWS_TARGET)
  set(next_dir ${CMAKE_BINARY_DIR}/win-next)
  ExternalProject_Add(windows_next
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${next_dir}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DKNPK=$<TARGET_FILE:knpk>
      -DKNOLVA_PAYLOAD_DIR=${KNOLVA_PAYLOAD_DIR}
      -DKNOLVA_HOME_PAGE=${KNOLVA_HOME_PAGE}
      -DKNOLVA_VERSION=${KNOLVA_NEXT_VERSION}
      -DKNOLVA_OUTPUT_DIR=${next_dir}/out
      -DKNOLVA_SIGN_SETTING=${KNOLVA_SIGN_SETTING}
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target finished_setup --parallel
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    EXCLUDE_FROM_ALL ON
    DEPENDS knpk)
  add_custom_target(check_kit
    COMMAND ${CMAKE_COMMAND} -DFILES=${KNOLVA_WIN_BINARY_DIR}/check-kit-files.txt
      -DNEXT_SETUP=${next_dir}/out/k-nolva-setup.exe -DKIT=${CMAKE_BINARY_DIR}/check-kit
      -DZIP=${CMAKE_BINARY_DIR}/check-kit.zip -P ${CMAKE_SOURCE_DIR}/tests/kit/assemble.cmake
    DEPENDS windows windows_next
    VERBATIM)
  # The tests that run the kit (tests/kit) require this fixture. COST: it
  # starts first, as the longest tests do (see tests/fuzz).
  add_test(NAME check_kit_built COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target check_kit)
  set_tests_properties(check_kit_built PROPERTIES FIXTURES_SETUP check_kit TIMEOUT 3600
    PROCESSORS 2 COST 300)
endif()

# The CI workflow that runs the kit on a hosted Windows runner, against the
# workflow schema (what it can check: keys, types, needs; not that the
# actions and the runner behave).
add_test(NAME workflow_valid
  COMMAND ${CMAKE_SOURCE_DIR}/tests/kit/validate_workflow.sh ${CMAKE_BINARY_DIR}/tools/action-validator
    ${CMAKE_SOURCE_DIR}/.github/workflows/windows-check.yml)
set_tests_properties(workflow_valid PROPERTIES TIMEOUT 300)

# Two builds of one commit, in different folders, give the same setup; the
# second, as scripts/demo builds, makes nothing the demo does not show.
add_test(NAME reproducible_setup
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-reproducible ${CMAKE_BINARY_DIR}/k-nolva-setup.exe
    -DKNOLVA_PAYLOAD_DIR=${KNOLVA_PAYLOAD_DIR} -DKNOLVA_HOME_PAGE=${KNOLVA_HOME_PAGE}
    -DKNOLVA_VERSION=${KNOLVA_VERSION})
# COST: the longest tests start first (see tests/fuzz).
set_tests_properties(reproducible_setup PROPERTIES TIMEOUT 1200 LABELS slow PROCESSORS 2 COST 90)
# A signature holds the time it was made: a signed build is not reproducible.
if(KNOLVA_SIGN_COMMAND)
  set_tests_properties(reproducible_setup PROPERTIES DISABLED TRUE)
endif()

# The signing step with the commands a release engineer writes, and those
# that must stop the build, on the stand-in KNolva.exe (never signed).
add_test(NAME sign_command COMMAND ${CMAKE_SOURCE_DIR}/tests/build/sign_file_test.sh ${CMAKE_SOURCE_DIR}
  ${KNOLVA_WIN_BINARY_DIR}/payload/KNolva.exe)

# A release engineer's round from a folder of their own and a version of
# their own, through scripts/build.
add_test(NAME payload_folder_rebuild
  COMMAND ${CMAKE_SOURCE_DIR}/tests/build/payload_folder_test.sh ${CMAKE_SOURCE_DIR} $<TARGET_FILE:knpk>
    ${KNOLVA_OTHER_VERSION} ${KNOLVA_OTHER_VERSION_DIR})
set_tests_properties(payload_folder_rebuild PROPERTIES TIMEOUT 1800 LABELS slow
  FIXTURES_SETUP other_version PROCESSORS 2 COST 150)

# Each folder's code includes only from the folders its library links; each
# file of the Windows tests sits in the folder of its kind.
add_test(NAME source_layers COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/build/check_layers.py
  ${CMAKE_SOURCE_DIR})

# The code is as clang-format lays it out under .clang-format.
add_test(NAME source_format COMMAND ${CMAKE_SOURCE_DIR}/tests/build/check_format.sh ${CMAKE_SOURCE_DIR})

# A version that Windows cannot hold stops the configure step, saying why.
add_test(NAME version_setting
  COMMAND ${CMAKE_SOURCE_DIR}/tests/build/version_setting_test.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(version_setting PROPERTIES TIMEOUT 600)

# One ctest run covers both builds: the Windows build's tests are pulled in
# as a subdirectory of this one.
file(WRITE ${CMAKE_BINARY_DIR}/windows-tests.cmake "subdirs(\"${KNOLVA_WIN_BINARY_DIR}\")\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/windows-tests.cmake)
