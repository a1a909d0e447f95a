# Every folder of src/, tests/ and bench/ names its own files in a sources.cmake beside them, so a
# new file is one line in its own folder's list. A list names files relative to its folder:
#
#   zarn_sources (DSP     Engine.cpp RealFft.cpp)       code that needs no JUCE (zarn_dsp)
#   zarn_sources (PLUGIN  Transport.cpp)                code that needs JUCE (the plug-in's shared code)
#   zarn_sources (DSP_TESTS ... PLUGIN_TESTS ... TSAN_TESTS ...)
#   zarn_sources (DSP_BENCH ... BENCH ...)
#   zarn_sources (GALLERY ... GALLERY_TESTS ...)       the window's gallery scenes and their checks
#
# Header-only files need no entry. The targets are built from these lists:
#   ZARN_DSP_SOURCES        zarn_dsp, and again inside the sanitizer test programs
#   ZARN_PLUGIN_SOURCES     the plug-in target zarn
#   ZARN_DSP_TESTS          zarn_dsp_tests, and zarn_asan_tests under AddressSanitizer
#   ZARN_PLUGIN_TESTS       zarn_tests (the plug-in's code, headless)
#   ZARN_TSAN_TESTS         zarn_tsan_tests (lock-free code under ThreadSanitizer)
#   ZARN_DSP_BENCH_SOURCES  zarn_dsp_bench;  ZARN_BENCH_SOURCES  zarn_bench
#   ZARN_GALLERY_SOURCES    zarn_gallery;  ZARN_GALLERY_TESTS  zarn_gallery_tests (tests/ui)
#   ZARN_DSP_BENCH_PKGCONFIG  pkg-config modules zarn_dsp_bench links (comparison libraries)

set (zarnSourceKinds DSP PLUGIN DSP_TESTS PLUGIN_TESTS TSAN_TESTS DSP_BENCH BENCH GALLERY GALLERY_TESTS)
set (zarnSourceListOf_DSP ZARN_DSP_SOURCES)
set (zarnSourceListOf_PLUGIN ZARN_PLUGIN_SOURCES)
set (zarnSourceListOf_DSP_TESTS ZARN_DSP_TESTS)
set (zarnSourceListOf_PLUGIN_TESTS ZARN_PLUGIN_TESTS)
set (zarnSourceListOf_TSAN_TESTS ZARN_TSAN_TESTS)
set (zarnSourceListOf_DSP_BENCH ZARN_DSP_BENCH_SOURCES)
set (zarnSourceListOf_BENCH ZARN_BENCH_SOURCES)
set (zarnSourceListOf_GALLERY ZARN_GALLERY_SOURCES)
set (zarnSourceListOf_GALLERY_TESTS ZARN_GALLERY_TESTS)

foreach (kind IN LISTS zarnSourceKinds)
    set (${zarnSourceListOf_${kind}})
endforeach()
set (ZARN_DSP_BENCH_PKGCONFIG)

function (zarn_sources)
    cmake_parse_arguments (PARSE_ARGV 0 arg "" "" "${zarnSourceKinds}")
    if (arg_UNPARSED_ARGUMENTS)
        message (FATAL_ERROR "${CMAKE_CURRENT_LIST_FILE}: '${arg_UNPARSED_ARGUMENTS}' comes before "
                             "a list name (one of ${zarnSourceKinds})")
    endif()
    foreach (kind IN LISTS zarnSourceKinds)
        set (listName ${zarnSourceListOf_${kind}})
        foreach (file IN LISTS arg_${kind})
            set (path "${CMAKE_CURRENT_LIST_DIR}/${file}")
            if (NOT EXISTS "${path}")
                message (FATAL_ERROR "${CMAKE_CURRENT_LIST_FILE} names ${file}, which does not exist")
            endif()
            list (APPEND ${listName} "${path}")
        endforeach()
        set (${listName} ${${listName}} PARENT_SCOPE)
    endforeach()
endfunction()

set (ZARN_SKIP_SOURCE_LISTS "" CACHE STRING
     "Folders whose sources.cmake to leave out (work in progress), e.g. clock")

# Reads every folder's list. Folders named in ZARN_SKIP_SOURCE_LISTS are left out in src/, tests/
# and bench/ alike.
function (zarn_read_source_lists)
    set (skipped)
    foreach (tree src tests bench)
        file (GLOB_RECURSE lists CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${tree}/sources.cmake")
        list (SORT lists)
        foreach (sourceList IN LISTS lists)
            file (RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}/${tree}" "${sourceList}")
            string (REGEX REPLACE "/.*" "" folder "${relative}")
            if (folder IN_LIST ZARN_SKIP_SOURCE_LISTS)
                list (APPEND skipped "${tree}/${folder}")
            else()
                include ("${sourceList}")
            endif()
        endforeach()
    endforeach()

    # A source file that no list names is not built: say so, so it is not forgotten.
    set (listed ${ZARN_DSP_SOURCES} ${ZARN_PLUGIN_SOURCES} ${ZARN_DSP_TESTS} ${ZARN_PLUGIN_TESTS}
                ${ZARN_TSAN_TESTS} ${ZARN_DSP_BENCH_SOURCES} ${ZARN_BENCH_SOURCES}
                ${ZARN_GALLERY_SOURCES} ${ZARN_GALLERY_TESTS} ${ARGN})
    file (GLOB_RECURSE allSources CONFIGURE_DEPENDS
          "${CMAKE_SOURCE_DIR}/src/*.cpp" "${CMAKE_SOURCE_DIR}/tests/*.cpp" "${CMAKE_SOURCE_DIR}/bench/*.cpp")
    foreach (file IN LISTS allSources)
        file (RELATIVE_PATH relative "${CMAKE_SOURCE_DIR}" "${file}")
        string (REGEX MATCH "^[^/]+/[^/]+" folder "${relative}")
        if (NOT file IN_LIST listed AND NOT folder IN_LIST skipped)
            message (WARNING "${relative} is named in no sources.cmake, so it is not built")
        endif()
    endforeach()

    foreach (kind IN LISTS zarnSourceKinds)
        set (${zarnSourceListOf_${kind}} ${${zarnSourceListOf_${kind}}} PARENT_SCOPE)
    endforeach()
    set (ZARN_DSP_BENCH_PKGCONFIG ${ZARN_DSP_BENCH_PKGCONFIG} PARENT_SCOPE)
endfunction()
