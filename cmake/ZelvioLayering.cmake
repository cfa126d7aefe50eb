# The layering check: a test that fails when a file in src/ includes a header of a higher layer
# or of a sibling, or when a target links one. The layers are the table in cmake/layers.cmake;
# cmake/check_layers.cmake does the checking from a manifest that the configure step writes.

# Every build-system target defined in `dir` and the folders below it.
function(_zelvio_targets_below dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(child IN LISTS children)
        _zelvio_targets_below(${child} found)
        list(APPEND targets ${found})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The name a target has in the layer table: zelvio_<name>, or `app` for the program.
function(_zelvio_layer_name target out)
    set(name "")
    if(target STREQUAL "zelvio")
        set(name app)
    elseif(target MATCHES "^zelvio_(.+)$")
        set(name ${CMAKE_MATCH_1})
    endif()
    set(${out} ${name} PARENT_SCOPE)
endfunction()

# zelvio_write_layer_manifest(<file> <folder>...): for every target of ours built from src/,
# the files it compiles (relative to the source root), the folder that defines it and the
# targets of ours it links directly; and the folders of src/ in the order the build adds them.
function(zelvio_write_layer_manifest file)
    _zelvio_targets_below(${ZELVIO_SOURCE_ROOT}/src targets)
    set(text "# Written by the configure step for cmake/check_layers.cmake.\n")
    string(APPEND text "set(ZELVIO_SRC_FOLDERS \"${ARGN}\")\n")
    set(names)
    foreach(target IN LISTS targets)
        _zelvio_layer_name(${target} name)
        get_target_property(type ${target} TYPE)
        if(NOT name OR type STREQUAL "UTILITY")
            continue()
        endif()
        get_target_property(dir ${target} SOURCE_DIR)
        set(sources)
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(sources ${target} SOURCES)
            get_target_property(links ${target} LINK_LIBRARIES)
        else()
            get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
        endif()
        set(files)
        foreach(source IN LISTS sources)
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE)
            cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${ZELVIO_SOURCE_ROOT})
            if(source MATCHES "^src/.*\\.(h|cpp)$")
                list(APPEND files ${source})
            endif()
        endforeach()
        set(layered_links)
        foreach(link IN LISTS links)
            if(link MATCHES "^\\$<LINK_ONLY:(.+)>$")
                set(link ${CMAKE_MATCH_1})
            endif()
            _zelvio_layer_name("${link}" link_name)
            if(link_name AND TARGET ${link})
                list(APPEND layered_links ${link_name})
            endif()
        endforeach()
        cmake_path(RELATIVE_PATH dir BASE_DIRECTORY ${ZELVIO_SOURCE_ROOT})
        list(APPEND names ${name})
        string(APPEND text "set(ZELVIO_TARGET_${name}_DIR \"${dir}\")\n")
        string(APPEND text "set(ZELVIO_TARGET_${name}_FILES \"${files}\")\n")
        string(APPEND text "set(ZELVIO_TARGET_${name}_LINKS \"${layered_links}\")\n")
    endforeach()
    string(APPEND text "set(ZELVIO_TARGETS \"${names}\")\n")
    file(WRITE ${file} "${text}")
endfunction()

# zelvio_add_layering_test(): registers the check of this build's sources as the test
# `layering`, and the check's own test against a tree with known faults.
function(zelvio_add_layering_test)
    set(manifest ${CMAKE_BINARY_DIR}/layering/targets.cmake)
    add_test(NAME layering
        COMMAND ${CMAKE_COMMAND} -DROOT=${ZELVIO_SOURCE_ROOT} -DMANIFEST=${manifest}
                -P ${ZELVIO_SOURCE_ROOT}/cmake/check_layers.cmake)
    set(fixture ${ZELVIO_SOURCE_ROOT}/tests/fixtures/layering)
    add_test(NAME layering_finds_every_fault
        COMMAND ${CMAKE_COMMAND} -DROOT=${fixture} -DMANIFEST=${fixture}/targets.cmake
                -DEXPECTED=${fixture}/expected.txt
                -P ${ZELVIO_SOURCE_ROOT}/cmake/check_layers.cmake)
endfunction()
