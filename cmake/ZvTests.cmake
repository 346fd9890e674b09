# zv_add_gtest(<target>)
# Registers a GoogleTest executable with CTest as a few shards, each one
# process running its share of the tests (GoogleTest's own sharding). A
# process per test spent more time starting sanitized binaries than testing.
# Run one test by hand with the binary and --gtest_filter.
set(ZV_TESTS_PER_SHARD 8 CACHE STRING "About how many tests one CTest shard runs")
set(ZV_SHARD_TIMEOUT 1500 CACHE STRING "Seconds one shard may take")

function(zv_add_gtest target)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(srcdir ${target} SOURCE_DIR)
  set(count 0)
  foreach(s ${srcs})
    if(NOT IS_ABSOLUTE ${s})
      set(s ${srcdir}/${s})
    endif()
    if(s MATCHES "\\.cpp$" AND EXISTS ${s})
      file(STRINGS ${s} hits REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[ \t]*\\(")
      list(LENGTH hits n)
      math(EXPR count "${count} + ${n}")
      # A parameterised suite runs once per value; count each instantiation as a few.
      file(STRINGS ${s} inst REGEX "INSTANTIATE_(TEST|TYPED_TEST)_SUITE_P")
      list(LENGTH inst ni)
      math(EXPR count "${count} + ${ni} * 3")
    endif()
  endforeach()
  math(EXPR shards "(${count} + ${ZV_TESTS_PER_SHARD} - 1) / ${ZV_TESTS_PER_SHARD}")
  if(shards LESS 1)
    set(shards 1)
  endif()
  math(EXPR last "${shards} - 1")
  foreach(i RANGE ${last})
    math(EXPR shown "${i} + 1")
    set(name "${target}:${shown}/${shards}")
    add_test(NAME ${name} COMMAND ${target})
    set_tests_properties(${name} PROPERTIES
      TIMEOUT ${ZV_SHARD_TIMEOUT}
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i};QT_QPA_PLATFORM=offscreen")
  endforeach()
endfunction()
