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
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} --codepage=65001")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run)

add_subdirectory(tests/fixtures/standin)

# The version in each form the setup and the uninstaller carry it, all from
# the setting KNOLVA_VERSION (checked and split in CMakeLists.txt).
set(KNOLVA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(KNOLVA_VERSION_HEADER ${KNOLVA_GENERATED_DIR}/knolva_version.h)
configure_file(src/common/knolva_version.h.in ${KNOLVA_VERSION_HEADER} @ONLY)
foreach(manifest setup uninstall)
  configure_file(resources/${manifest}.manifest.in ${KNOLVA_GENERATED_DIR}/${manifest}.manifest @ONLY)
endforeach()

# The library that both the setup and its tests link: everything but wWinMain.
add_library(knolva_setup_lib STATIC
  src/common/localized_text.cpp
  src/common/install_cells.cpp
  src/common/temp_folder.cpp
  src/common/pause.cpp
  src/common/install_lock.cpp
  src/package/container.cpp
  src/package/integrity.cpp
  src/package/lzms_buffer.cpp
  src/package/lzms_decoder.cpp
  src/package/package.cpp
  src/install/install.cpp
  src/install/file_writer.cpp
  src/install/known_folders.cpp
  src/install/running_product.cpp
  src/install/registration.cpp
  src/install/shortcuts.cpp
  src/driver/command_line.cpp
  src/driver/temp_cleanup.cpp
  src/driver/setup_main.cpp
  src/wizard/install_worker.cpp
  src/wizard/wizard.cpp
  src/wizard/wizard_callback.cpp
  src/wizard/wizard_step.cpp)
target_include_directories(knolva_setup_lib PUBLIC src ${KNOLVA_GENERATED_DIR})
target_compile_definitions(knolva_setup_lib PRIVATE "KNOLVA_HOME_PAGE=L\"${KNOLVA_HOME_PAGE}\"")
target_link_libraries(knolva_setup_lib PUBLIC ole32 shell32 user32 advapi32 uuid)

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

add_executable(k-nolva-setup WIN32 src/driver/main.cpp src/driver/terminate_handler.cpp
  resources/setup.rc)
target_include_directories(k-nolva-setup PRIVATE ${CMAKE_BINARY_DIR}) # the generated payload.rc
target_link_libraries(k-nolva-setup PRIVATE knolva_setup_lib)
target_link_options(k-nolva-setup PRIVATE -municode) # wWinMain
set_source_files_properties(resources/setup.rc PROPERTIES
  OBJECT_DEPENDS "${KNOLVA_PAYLOAD_FILE};${KNOLVA_PAYLOAD_DIGEST_RC};${CMAKE_BINARY_DIR}/payload.rc;${KNOLVA_GENERATED_DIR}/setup.manifest;${KNOLVA_VERSION_HEADER};${CMAKE_SOURCE_DIR}/resources/icon/knolva.ico")
add_dependencies(k-nolva-setup payload)
# The linked file keeps its symbols and the runtime's debug sections for
# debugging; the shipped k-nolva-setup.exe is the same image without them.
set_target_properties(k-nolva-setup PROPERTIES OUTPUT_NAME k-nolva-setup-unstripped)
set(KNOLVA_SETUP_EXE ${CMAKE_BINARY_DIR}/k-nolva-setup.exe)
# strip stamps the PE header with the time unless told a fixed one.
add_custom_command(TARGET k-nolva-setup POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
    ${CMAKE_STRIP} --strip-all -o ${KNOLVA_SETUP_EXE} $<TARGET_FILE:k-nolva-setup>
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KNOLVA_SETUP_EXE} ${KNOLVA_OUTPUT_DIR}/k-nolva-setup.exe
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:k-nolva-setup>
    ${KNOLVA_OUTPUT_DIR}/k-nolva-setup-unstripped.exe)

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
