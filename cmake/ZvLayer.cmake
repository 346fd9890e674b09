# zv_add_layer(<target> [QT] DEPS <libs...>)
# One library per layer folder from every .cpp in it. Tests: every
# tests/*.cpp goes into <target>_tests (GoogleTest); every tests/tools/*.cpp
# becomes a small executable the tests may start, found through ZV_TEST_TOOLS_DIR.
option(ZV_PCH "Precompile the headers most units include" ON)
# Test programs whose layer opts in (UNITY_TESTS) compile their tests a few
# files to a unit: each test file parses the same heavy headers again.
option(ZV_UNITY "Compile the test files of opted-in layers in batches" ON)
set(ZV_UNITY_BATCH 6 CACHE STRING "Test files per batch in a unity build")
# The standard headers nearly every unit parses; Qt and GoogleTest ones on top
# for the window layers and the tests, whose units spend most of their
# compile time in these headers.
set(ZV_PCH_STD <algorithm> <atomic> <chrono> <cstdint> <cstring> <functional> <map> <memory>
  <mutex> <optional> <string> <string_view> <unordered_map> <vector>)
set(ZV_PCH_QT <QApplication> <QCheckBox> <QComboBox> <QGroupBox> <QHBoxLayout> <QKeyEvent>
  <QLabel> <QLineEdit> <QMenu> <QPainter> <QPushButton> <QRadioButton> <QStyle> <QTimer>
  <QVBoxLayout> <QWidget>)
set(ZV_PCH_TEST <filesystem> <fstream> <thread> <gtest/gtest.h>)

# The compiler cache keeps precompiled-header compiles only when told that the
# header's macros and time stamps may be trusted.
if(ZV_PCH AND CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache$")
  foreach(lang C CXX)
    set(CMAKE_${lang}_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CMAKE_${lang}_COMPILER_LAUNCHER})
  endforeach()
endif()

function(zv_precompile target qt test)
  if(NOT ZV_PCH)
    return()
  endif()
  set(h ${ZV_PCH_STD})
  if(qt)
    list(APPEND h ${ZV_PCH_QT})
  endif()
  if(test)
    list(APPEND h ${ZV_PCH_TEST})
    if(qt)
      list(APPEND h <QTest>)
    endif()
  endif()
  target_precompile_headers(${target} PRIVATE ${h})
endfunction()

function(zv_add_layer target)
  cmake_parse_arguments(L "QT;UNITY_TESTS" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    # A layer whose first unit has not landed yet still links.
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
    file(WRITE ${empty} "")
    set(srcs ${empty})
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${target} PUBLIC ${L_DEPS} Threads::Threads)
  if(L_QT)
    set_target_properties(${target} PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC ON)
  endif()
  zv_precompile(${target} "${L_QT}" OFF)
  # Benchmarks: every bench/*.cpp is a program outside the default build and
  # the test run, built by the "benchmarks" target.
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
  foreach(b ${benches})
    get_filename_component(bn ${b} NAME_WE)
    add_executable(${bn} EXCLUDE_FROM_ALL ${b})
    target_link_libraries(${bn} PRIVATE ${target} benchmark::benchmark)
    target_include_directories(${bn} PRIVATE ${CMAKE_SOURCE_DIR}/testsupport)
    set_target_properties(${bn} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    add_dependencies(benchmarks ${bn})
  endforeach()
  if(ZV_BUILD_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    file(GLOB tools CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/tools/*.cpp)
    set(tooldir ${CMAKE_CURRENT_BINARY_DIR}/tools)
    set(tooltargets)
    foreach(t ${tools})
      get_filename_component(tn ${t} NAME_WE)
      add_executable(${target}_${tn} ${t})
      target_link_libraries(${target}_${tn} PRIVATE ${target} ${L_TEST_DEPS})
      set_target_properties(${target}_${tn} PROPERTIES OUTPUT_NAME ${tn} RUNTIME_OUTPUT_DIRECTORY ${tooldir})
      if(L_QT)
        set_target_properties(${target}_${tn} PROPERTIES AUTOMOC ON)
      endif()
      list(APPEND tooltargets ${target}_${tn})
    endforeach()
    file(GLOB tsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(tsrcs)
      add_executable(${target}_tests ${tsrcs})
      target_link_libraries(${target}_tests PRIVATE ${target} ${L_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
      target_include_directories(${target}_tests PRIVATE ${CMAKE_SOURCE_DIR}/testsupport)
      target_compile_definitions(${target}_tests PRIVATE
        ZV_TEST_TOOLS_DIR="${tooldir}"
        ZV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
      if(L_QT)
        set_target_properties(${target}_tests PROPERTIES AUTOMOC ON)
      endif()
      if(tooltargets)
        add_dependencies(${target}_tests ${tooltargets})
      endif()
      zv_precompile(${target}_tests "${L_QT}" ON)
      if(ZV_UNITY AND L_UNITY_TESTS)
        set_target_properties(${target}_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZV_UNITY_BATCH})
      endif()
      zv_add_gtest(${target}_tests)
    endif()
  endif()
endfunction()
