# Build helpers shared by every folder of the project.

include_guard(GLOBAL)

if(QX_SANITIZE)
    add_compile_options(-fsanitize=${QX_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=${QX_SANITIZE})
endif()

# libFuzzer's coverage instrumentation on all code; the fuzz targets link the fuzzer itself.
# Clang does not know some of GCC's analysis attributes that the code carries.
if(QX_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link -Wno-unknown-attributes)
endif()

# Warnings as errors for the project's own code.
function(qx_warnings target)
    get_target_property(kind ${target} TYPE)
    if(kind STREQUAL "INTERFACE_LIBRARY")
        return()
    endif()
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Werror -Wno-unused-parameter -Wno-missing-field-initializers)
endfunction()

# The folder label of the current source directory: its path below the project root,
# without a trailing "tests" (platform/kernel/tests -> platform/kernel).
function(qx_folder_label out)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "/tests$" "" rel "${rel}")
    if(rel STREQUAL "tests")
        set(rel "tests")
    endif()
    set(${out} "${rel}" PARENT_SCOPE)
endfunction()

# qx_add_library(name [INTERFACE] SOURCES ... DEPS ... [PUBLIC_DEPS ...])
function(qx_add_library name)
    cmake_parse_arguments(A "INTERFACE" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
    if(A_INTERFACE)
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${A_DEPS} ${A_PUBLIC_DEPS})
    else()
        add_library(${name} STATIC ${A_SOURCES})
        target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} PRIVATE ${A_DEPS} PUBLIC ${A_PUBLIC_DEPS})
        qx_warnings(${name})
    endif()
endfunction()

# qx_add_executable(name SOURCES ... DEPS ...)
function(qx_add_executable name)
    cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${A_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${A_DEPS})
    qx_warnings(${name})
endfunction()

# qx_add_test(name SOURCES ... DEPS ... [TIMEOUT seconds])
# One GoogleTest executable; every test in it carries the folder's label.
function(qx_add_test name)
    cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
    if(NOT A_TIMEOUT)
        set(A_TIMEOUT 300)
    endif()
    qx_folder_label(label)
    add_executable(${name} ${A_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${A_DEPS} qx_test_main GTest::gmock GTest::gtest)
    qx_warnings(${name})
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS "${label}" TIMEOUT ${A_TIMEOUT})
endfunction()

# qx_add_bench(name SOURCES ... DEPS ...)
function(qx_add_bench name)
    cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${A_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark_main)
    qx_warnings(${name})
endfunction()

if(QX_BUILD_TESTS)
    include(GoogleTest)
endif()

# qx_add_resources(target SCRIPT file.rc FUNCTION name [INCLUDES folder...] [DEPENDS file...])
# Compiles the resource script with quintara-rc at build time and adds the generated source
# to the target: it defines `std::span<const unsigned char> name()` over the compiled
# resources, for the image's registration (platform::win32::Image::resources). DEPENDS names
# files the script reads that the build makes.
function(qx_add_resources target)
    cmake_parse_arguments(A "" "SCRIPT;FUNCTION" "INCLUDES;DEPENDS" ${ARGN})
    get_filename_component(script ${A_SCRIPT} ABSOLUTE)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${A_FUNCTION}_resources.cpp)
    set(includes)
    foreach(dir ${A_INCLUDES})
        get_filename_component(dir ${dir} ABSOLUTE)
        list(APPEND includes -I ${dir})
    endforeach()
    add_custom_command(
        OUTPUT ${out}
        COMMAND quintara-rc ${includes} --cpp ${out} --function ${A_FUNCTION}
                --depfile ${out}.d ${script}
        DEPENDS quintara-rc ${script} ${A_DEPENDS}
        DEPFILE ${out}.d
        COMMENT "Compiling resources ${A_SCRIPT}"
        VERBATIM)
    target_sources(${target} PRIVATE ${out})
endfunction()

# Program images mapped once per process: qx_add_image, qx_image_host.
include(${CMAKE_CURRENT_LIST_DIR}/Images.cmake)
