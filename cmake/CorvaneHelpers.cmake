# Adds each listed folder that has a CMakeLists.txt (folders appear as the
# subsystems are built).
function(corvane_add_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt (one
# folder per area in tests/ and bench/).
function(corvane_add_area_folders)
  file(GLOB _dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(dir IN LISTS _dirs)
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# corvane_add_gtest(NAME <name> SOURCES <files...> [LIBS <targets...>])
# One test executable; every TEST becomes its own ctest case so that ctest -j
# spreads them over the cores.
function(corvane_add_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  # Copies of a test program run from other folders (rerunSelfIn): they
  # find the built libraries by the absolute build folder, not $ORIGIN.
  set_target_properties(${T_NAME} PROPERTIES BUILD_WITH_INSTALL_RPATH OFF)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} corvane_testcommon GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60)
endfunction()

function(corvane_install_package)
  if(WIN32 OR NOT TARGET corvane)
    return()
  endif()
  include(CMakePackageConfigHelpers)
  install(EXPORT corvaneTargets NAMESPACE corvane::
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/corvane)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/corvaneConfig.cmake.in
    ${CMAKE_BINARY_DIR}/corvaneConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/corvane)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/corvaneConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/corvaneConfig.cmake ${CMAKE_BINARY_DIR}/corvaneConfigVersion.cmake
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/corvane)
  # Relocatable: the prefix is found from the .pc file's own place, so an
  # install with --prefix (or a moved tree) still points at itself.
  set(CORVANE_PC_PREFIX "\${pcfiledir}/..")
  string(REPLACE "/" ";" _libdir_parts "${CMAKE_INSTALL_LIBDIR}")
  foreach(_part IN LISTS _libdir_parts)
    string(APPEND CORVANE_PC_PREFIX "/..")
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/corvane.pc.in ${CMAKE_BINARY_DIR}/corvane.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/corvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
