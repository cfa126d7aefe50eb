# Helpers shared by every folder's CMakeLists.txt.

set(ZELVIO_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# Sources of the given folders (relative to the current one): every .cpp and .h in them.
function(zelvio_glob_sources out)
    set(result)
    foreach(dir IN LISTS ARGN)
        file(GLOB found CONFIGURE_DEPENDS
            ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h)
        list(APPEND result ${found})
    endforeach()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# zelvio_add_library(<name> [SOURCES ...] [DIRS ...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library whose headers are included as "<folder>/<file>.h" from src/. DIRS adds
# every .cpp/.h of those folders, so a new file needs no edit here.
function(zelvio_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DIRS;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    zelvio_glob_sources(globbed ${ARG_DIRS})
    set(all ${ARG_SOURCES} ${globbed})
    list(FILTER all INCLUDE REGEX "\\.cpp$")
    if(NOT all)
        # A folder whose code has not arrived yet: nothing to compile, but linkable.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${ZELVIO_SOURCE_ROOT}/src)
        target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_LIBS})
        return()
    endif()
    add_library(${name} STATIC ${ARG_SOURCES} ${globbed})
    target_include_directories(${name} PUBLIC ${ZELVIO_SOURCE_ROOT}/src)
    target_compile_options(${name} PRIVATE ${ZELVIO_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# zelvio_add_test(<name> [SOURCES ...] [DIRS ...] LIBS ... [TIMEOUT seconds] [LABELS ...] [SERIAL]
#                 [SCREEN file])
# One GoogleTest executable, run offscreen with a private HOME and XDG folders
# (the shared test main sets those up before any test runs). SCREEN names the offscreen
# platform's configuration (its screens) instead of its 800x600 default screen.
function(zelvio_add_test name)
    cmake_parse_arguments(ARG "SERIAL" "TIMEOUT;SCREEN" "SOURCES;DIRS;LIBS;LABELS" ${ARGN})
    set(platform offscreen)
    if(ARG_SCREEN)
        set(platform "offscreen:configfile=${ARG_SCREEN}")
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    zelvio_glob_sources(globbed ${ARG_DIRS})
    set(all ${ARG_SOURCES} ${globbed})
    list(FILTER all INCLUDE REGEX "\\.cpp$")
    if(NOT all)
        return()
    endif()
    set(label_property)
    if(ARG_LABELS)
        set(label_property LABELS ${ARG_LABELS})
    endif()
    if(ARG_SERIAL)
        list(APPEND label_property RUN_SERIAL TRUE)
    endif()
    add_executable(${name} ${ARG_SOURCES} ${globbed})
    target_compile_options(${name} PRIVATE ${ZELVIO_WARNINGS})
    target_link_libraries(${name} PRIVATE zelvio_test_support ${ARG_LIBS} GTest::gtest GTest::gmock)
    target_compile_definitions(${name} PRIVATE
        ZELVIO_SOURCE_DIR="${ZELVIO_SOURCE_ROOT}"
        ZELVIO_FIXTURES_DIR="${ZELVIO_SOURCE_ROOT}/tests/fixtures"
        ZELVIO_BINARY_DIR="${CMAKE_BINARY_DIR}")
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        # The labels come before ENVIRONMENT: its list reaches set_tests_properties as separate
        # words, so nothing after it would be read as a property of its own.
        PROPERTIES TIMEOUT ${ARG_TIMEOUT}
                   ${label_property}
                   ENVIRONMENT "QT_QPA_PLATFORM=${platform};QT_LOGGING_RULES=ai.zelvio.*.debug=false")
endfunction()

# zelvio_add_bench(<name> SOURCES ... LIBS ...)
function(zelvio_add_bench name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# zelvio_add_fuzzer(<name> SOURCES ... LIBS ...)
# A libFuzzer target; scripts/run-fuzz runs every one of them for a short time in `make test`.
function(zelvio_add_fuzzer name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
    set_property(GLOBAL APPEND PROPERTY ZELVIO_FUZZERS ${name})
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/ZelvioLayering.cmake)
