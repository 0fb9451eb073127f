# One static library per src/ folder, named qorvan_<folder>. Sources are the
# folder's .cpp files, so adding a file needs no edit here.
function(qorvan_add_library name)
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    add_library(qorvan_${name} STATIC ${sources})
    target_include_directories(qorvan_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    qorvan_set_warnings(qorvan_${name})
endfunction()

# One test program per tests/ folder, run by CTest.
# RESOURCE_LOCK <name>: tests of programs naming the same lock never run at
# the same time (ctest -j), for tests that need the processor in real time.
# RUN_ALONE <test names>: these tests run with no other test beside them,
# for measurements a busy processor would spoil.
# LABELS <label>:<regex> ...: the tests whose names match get the CTest label
# (ctest -L / -LE), for the runs that leave a kind of test out:
#   timing   needs the processor at full speed (real-time sound or streams)
#   frame-rate  counts decoded frames, so needs host and client streaming
#               at full rate (not under TSan)
#   long     takes minutes under a sanitizer
#   signals  ends its process by a fatal signal, which TSan reports itself
# A test takes one label.
function(qorvan_add_test_program name)
    cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "LIBRARIES;RUN_ALONE;LABELS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    # While working on one piece, -DQORVAN_TEST_SOURCES_MATCHING=<regex>
    # builds only the test files whose names match.
    if(QORVAN_TEST_SOURCES_MATCHING)
        list(FILTER sources INCLUDE REGEX "${QORVAN_TEST_SOURCES_MATCHING}")
        if(NOT sources)
            return()
        endif()
    endif()
    add_executable(${name} ${sources})
    qorvan_set_warnings(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} qorvan_test_support GTest::gtest GTest::gmock
                                          GTest::gtest_main)
    set(properties TIMEOUT 120)
    if(ARG_RESOURCE_LOCK)
        list(APPEND properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES ${properties})
    if(ARG_RUN_ALONE OR ARG_LABELS)
        # The tests are only known once the program has listed them, so the
        # properties are set by a file CTest reads after the discovered list
        # (which leaves the names in ${name}_TESTS).
        set(properties_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
        # CTest passes over names it does not know (a filtered build).
        set(lines "")
        foreach(test IN LISTS ARG_RUN_ALONE)
            string(APPEND lines "set_tests_properties(\"${test}\" PROPERTIES RUN_SERIAL TRUE)\n")
        endforeach()
        foreach(entry IN LISTS ARG_LABELS)
            string(FIND "${entry}" ":" colon)
            string(SUBSTRING "${entry}" 0 ${colon} label)
            math(EXPR start "${colon} + 1")
            string(SUBSTRING "${entry}" ${start} -1 pattern)
            # The pattern is written into a quoted argument of the file.
            string(REPLACE "\\" "\\\\" pattern "${pattern}")
            string(APPEND lines "foreach(test IN LISTS ${name}_TESTS)\n"
                                "    if(test MATCHES \"${pattern}\")\n"
                                "        set_tests_properties(\"\${test}\" PROPERTIES LABELS ${label})\n"
                                "    endif()\n"
                                "endforeach()\n")
        endforeach()
        file(WRITE "${properties_file}" "${lines}")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${properties_file}")
    endif()
endfunction()
