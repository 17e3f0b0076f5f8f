# zelk_library(NAME DEPS dep...): one static library per source folder src/NAME, built from
# every .cpp in it. A folder without sources yet becomes an interface target so that the
# dependency graph can be declared before the code exists. EXCLUDE regex leaves out the
# sources whose path matches (the other platform's files, for one).
#
# A target sees only its own headers and those of what it links: each folder is exposed
# through an include root of its own (build/include/NAME/NAME -> src/NAME), which reaches
# the users of the target through the PUBLIC link, so an include of a layer that is not
# linked does not compile.
function(zelk_include_root name out)
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${name})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${name} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

function(zelk_library name)
  cmake_parse_arguments(ARG "" "EXCLUDE" "DEPS;SYSTEM" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  set(target zelk_${name})
  zelk_include_root(${name} root)
  if(sources)
    add_library(${target} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} ${root})
  target_link_libraries(${target} ${scope} ${ARG_DEPS} ${ARG_SYSTEM})
  set_property(GLOBAL APPEND PROPERTY ZELK_LAYERS "${name}:${ARG_DEPS}")
endfunction()

# zelk_tests(FOLDER LIBS lib... SUPPORT support...): the unit tests of one folder
# (*_test.cpp) form one executable; end-to-end tests (*_e2e_test.cpp) form another,
# labelled "e2e", which knows where the built proxy is. SUPPORT names the half of the test
# support the folder uses (tests/CMakeLists.txt); a folder without it links none. The
# folder's own headers (fakes of its layer) are included as "FOLDER/name.h".
function(zelk_tests folder)
  cmake_parse_arguments(ARG "" "" "LIBS;SUPPORT" ${ARGN})
  set(own ${CMAKE_BINARY_DIR}/include/tests/${folder})
  file(MAKE_DIRECTORY ${own})
  if(NOT EXISTS ${own}/${folder})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${own}/${folder} SYMBOLIC)
  endif()
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB e2e CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_e2e_test.cpp)
  # Tests of one platform's behaviour: name_posix_test.cpp and name_win32_test.cpp.
  if(WIN32)
    list(FILTER all EXCLUDE REGEX "_posix_test\\.cpp$")
  else()
    list(FILTER all EXCLUDE REGEX "_win32_test\\.cpp$")
  endif()
  set(unit ${all})
  if(e2e)
    list(REMOVE_ITEM unit ${e2e})
  endif()
  if(unit)
    add_executable(${folder}_tests ${unit})
    target_link_libraries(${folder}_tests PRIVATE ${ARG_LIBS} ${ARG_SUPPORT} GTest::gtest_main)
    target_include_directories(${folder}_tests PRIVATE ${own})
    set_target_properties(${folder}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    if(CMAKE_CROSSCOMPILING)
      # Run through the emulator (wine) as one test per program: starting it once per
      # test case would cost more than the tests.
      add_test(NAME ${folder}_tests COMMAND ${folder}_tests)
      set_tests_properties(${folder}_tests PROPERTIES LABELS unit)
    else()
      gtest_discover_tests(${folder}_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
    endif()
  endif()
  # The end-to-end tests drive the program with POSIX processes and signals; the Windows
  # program is tested end to end by scripts/windows_e2e.sh instead.
  if(e2e AND NOT WIN32)
    add_executable(${folder}_e2e_tests ${e2e})
    target_link_libraries(${folder}_e2e_tests PRIVATE ${ARG_LIBS} ${ARG_SUPPORT} GTest::gtest_main)
    target_include_directories(${folder}_e2e_tests PRIVATE ${own})
    set_target_properties(${folder}_e2e_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_dependencies(${folder}_e2e_tests zelk)
    gtest_discover_tests(${folder}_e2e_tests PROPERTIES LABELS e2e DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
