# crv_test(NAME SOURCES... LIBS ...): one GoogleTest binary registered with CTest.
# Tests run with the source directory of the test as working directory so fixtures
# can be found by relative path.
function(crv_test name)
  if(NOT CRV_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    CRV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    CRV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# crv_package(TARGET [DEPS libs...] [TEST_DEPS libs...])
# One static library per package directory: every .cpp of the directory except
# *_test.cpp (one GoogleTest binary each, named TARGET_<file>), *_bench.cpp (Google
# Benchmark binaries, with CRV_BENCH), *_fuzz.cpp (libFuzzer targets, with CRV_FUZZ; in a
# test build a replay of their kept inputs, TARGET_<file>_replay) and *_main.cpp (programs,
# declared by the package itself).
function(crv_package target)
  cmake_parse_arguments(P "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "(_test|_bench|_fuzz|_main)\\.cpp$")
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${P_DEPS})
  else()
    # Header-only so far.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${P_DEPS})
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(t ${tests})
    get_filename_component(n ${t} NAME_WE)
    crv_test(${target}_${n} SOURCES ${t} LIBS ${target} ${P_TEST_DEPS})
  endforeach()

  if(CRV_BENCH)
    file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
    foreach(b ${benches})
      get_filename_component(n ${b} NAME_WE)
      add_executable(${target}_${n} ${b})
      target_link_libraries(${target}_${n} PRIVATE ${target} ${P_TEST_DEPS} benchmark::benchmark benchmark::benchmark_main)
    endforeach()
  endif()

  # Each fuzz target's entry function also runs without libFuzzer in the test build, over
  # the target's kept corpus (<name>_corpus/) and regression inputs (<name>_regressions/).
  if(CRV_TESTS)
    file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
    foreach(f ${fuzzers})
      get_filename_component(n ${f} NAME_WE)
      set(inputs "")
      foreach(kind corpus regressions)
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${n}_${kind})
          list(APPEND inputs ${n}_${kind})
        endif()
      endforeach()
      if(inputs)
        add_executable(${target}_${n}_replay ${f} ${CMAKE_SOURCE_DIR}/internal/platform/fuzzing/replay_main.cpp)
        target_link_libraries(${target}_${n}_replay PRIVATE ${target} ${P_TEST_DEPS})
        add_test(NAME ${target}_${n}_replay COMMAND ${target}_${n}_replay ${inputs}
                 WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
      endif()
    endforeach()
  endif()

  if(CRV_FUZZ)
    file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
    foreach(f ${fuzzers})
      get_filename_component(n ${f} NAME_WE)
      add_executable(${target}_${n} ${f})
      target_link_libraries(${target}_${n} PRIVATE ${target} ${P_TEST_DEPS})
      target_link_options(${target}_${n} PRIVATE -fsanitize=fuzzer)
    endforeach()
  endif()
endfunction()
