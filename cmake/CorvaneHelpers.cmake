# Adds each listed folder; one that is missing (or has no CMakeLists.txt)
# is an error, so that a checkout without a part does not build quietly
# without it.
function(corvane_add_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      message(FATAL_ERROR "corvane: ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt is missing")
    endif()
    add_subdirectory(${dir})
  endforeach()
endfunction()

# Resolves an ON/OFF/AUTO switch of a part that needs `package`: ON requires
# it, AUTO builds the part only when the package is found. The switch is
# left ON or OFF in the calling scope.
macro(corvane_optional_part switch package what)
  if(WIN32)
    set(${switch} OFF)
  elseif(${switch} STREQUAL "AUTO")
    find_package(${package} QUIET)
    if(${package}_FOUND)
      set(${switch} ON)
    else()
      message(STATUS "corvane: ${package} not found, ${what} are not built")
      set(${switch} OFF)
    endif()
  elseif(${switch})
    find_package(${package} REQUIRED)
  endif()
endmacro()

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

# corvane_add_gtest(NAME <name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>])
# One test executable; every TEST becomes its own ctest case so that ctest -j
# spreads them over the cores. LABELS go on every case (scripts/test.sh
# chooses passes by them).
function(corvane_add_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  # One copy of the platform a process: a test that links mfcompat's objects
  # (mfcompat_internals) cannot also load libmfcompat.so through corvane.
  if("mfcompat_internals" IN_LIST T_LIBS)
    foreach(shared IN ITEMS corvane corvane_core mfcompat)
      if(shared IN_LIST T_LIBS)
        message(FATAL_ERROR "${T_NAME}: mfcompat_internals and ${shared} would put two copies of mfcompat in one process")
      endif()
    endforeach()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  # Copies of a test program run from other folders (rerunSelfIn): they
  # find the built libraries by the absolute build folder, not $ORIGIN.
  set_target_properties(${T_NAME} PROPERTIES BUILD_WITH_INSTALL_RPATH OFF)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} corvane_testcommon GTest::gtest GTest::gtest_main)
  if(T_LABELS)
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
  else()
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# corvane_label_gtests(TARGET <test program> MATCHING <regex> LABELS <labels...>)
# Labels the cases of a test program whose ctest names match. The names are
# known only once the program is built and listed, so the labels are set
# when ctest reads the list: call it after the program's gtest_discover_tests
# (corvane_add_gtest); it replaces the labels those cases had.
function(corvane_label_gtests)
  cmake_parse_arguments(L "" "TARGET;MATCHING" "LABELS" ${ARGN})
  string(MD5 key "${L_MATCHING};${L_LABELS}")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${L_TARGET}_labels_${key}.cmake)
  file(WRITE ${file}
    "foreach(name IN LISTS ${L_TARGET}_TESTS)\n"
    "  if(name MATCHES [==[${L_MATCHING}]==])\n"
    "    set_tests_properties(\"\${name}\" PROPERTIES LABELS \"${L_LABELS}\")\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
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
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/corvane
    PATH_VARS CORVANE_INSTALL_PRIVATEDIR)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/corvaneConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/corvaneConfig.cmake ${CMAKE_BINARY_DIR}/corvaneConfigVersion.cmake
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/corvane)
  # Relocatable: the prefix is found from the .pc file's own place, so an
  # install with --prefix (or a moved tree) still points at itself. A
  # distribution package (CORVANE_ABSOLUTE_RUNPATH) names its prefix, so
  # that pkg-config drops the system folders from the flags.
  if(CORVANE_ABSOLUTE_RUNPATH)
    set(CORVANE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  else()
    set(CORVANE_PC_PREFIX "\${pcfiledir}/..")
    string(REPLACE "/" ";" _libdir_parts "${CMAKE_INSTALL_LIBDIR}")
    foreach(_part IN LISTS _libdir_parts)
      string(APPEND CORVANE_PC_PREFIX "/..")
    endforeach()
  endif()
  # A host links libcorvane and, for the platform calls it makes itself
  # (message pumping, COM), libmfcompat, found at run time in the private
  # folder. The header includes mfcompat's headers and the C++ library's
  # alone; everything the two libraries stand on (FFmpeg, x264,
  # libjpeg-turbo, SDL2, zimg, krelm, kvr) is found by the loader through their
  # own entries, and no static libraries are installed: nothing more for
  # the host's flags.
  configure_file(${PROJECT_SOURCE_DIR}/cmake/corvane.pc.in ${CMAKE_BINARY_DIR}/corvane.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/corvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

# corvane_private_runpath(<target> <LIBRARY|PROGRAM>)
# The RUNPATH by which an installed target finds the private folder (and,
# for a program outside the loader's own folders, the public library). By
# default the entries are relative to the file ($ORIGIN), so an install
# tree can move; CORVANE_ABSOLUTE_RUNPATH names the folders by their
# absolute paths instead. $ORIGIN alone comes last: in the build tree every
# library is beside its caller in bin/.
function(corvane_private_runpath target kind)
  if(WIN32)
    return()
  endif()
  if(kind STREQUAL "PROGRAM")
    set(from ${CMAKE_INSTALL_FULL_BINDIR})
  else()
    set(from ${CMAKE_INSTALL_FULL_LIBDIR})
  endif()
  set(folders ${CORVANE_INSTALL_FULL_PRIVATEDIR})
  if(kind STREQUAL "PROGRAM" AND NOT CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_C_IMPLICIT_LINK_DIRECTORIES)
    list(APPEND folders ${CMAKE_INSTALL_FULL_LIBDIR})
  endif()
  set(runpath "")
  foreach(folder IN LISTS folders)
    if(CORVANE_ABSOLUTE_RUNPATH)
      list(APPEND runpath ${folder})
    else()
      file(RELATIVE_PATH relative ${from} ${folder})
      list(APPEND runpath "$ORIGIN/${relative}")
    endif()
  endforeach()
  if(NOT CORVANE_ABSOLUTE_RUNPATH)
    list(APPEND runpath "$ORIGIN")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${runpath}")
endfunction()

# The version macros of the public header must say the project's version: a
# host that tests them sees the library it links.
function(corvane_check_header_version header)
  file(STRINGS ${header} lines REGEX "^#define CORVANE_VERSION_(MAJOR|MINOR|PATCH|STRING) ")
  set(found "")
  foreach(part IN ITEMS MAJOR MINOR PATCH)
    string(REGEX MATCH "#define CORVANE_VERSION_${part} ([0-9]+)" _ "${lines}")
    list(APPEND found "${CMAKE_MATCH_1}")
  endforeach()
  string(REGEX MATCH "#define CORVANE_VERSION_STRING \"([^\"]*)\"" _ "${lines}")
  string(JOIN "." numbers ${found})
  if(NOT numbers STREQUAL PROJECT_VERSION OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "corvane: ${header} says version ${numbers} (\"${CMAKE_MATCH_1}\"), "
                        "the project is ${PROJECT_VERSION}: change both together")
  endif()
endfunction()
