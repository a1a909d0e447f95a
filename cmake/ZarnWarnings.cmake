# A warning in our own code fails the build: every file of src/, tests/ and bench/ compiles with
# -Werror, in whichever target compiles it. JUCE's files never get it. Several of our targets
# compile JUCE's module sources beside ours (the plug-in, the VST3 host test, the processor under
# ThreadSanitizer; see cmake/juce), so the flag is set on our source files, not on the targets.
# Headers are not compiled on their own: a warning in one of ours stops the first of our files
# that includes it.

# The folders of the checkout whose files are our own code.
set (zarnOwnSourceFolders src tests bench)

# Every target defined in dir and the folders below it.
function (zarn_targets_below dir result)
    get_property (targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property (subdirectories DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach (subdirectory IN LISTS subdirectories)
        zarn_targets_below ("${subdirectory}" below)
        list (APPEND targets ${below})
    endforeach()
    set (${result} ${targets} PARENT_SCOPE)
endfunction()

# Call once, after every target is defined.
function (zarn_own_warnings_are_errors)
    set (ownFolders)
    foreach (folder IN LISTS zarnOwnSourceFolders)
        list (APPEND ownFolders "${CMAKE_SOURCE_DIR}/${folder}")
    endforeach()

    zarn_targets_below ("${CMAKE_SOURCE_DIR}" targets)
    foreach (target IN LISTS targets)
        get_target_property (sources ${target} SOURCES)
        if (NOT sources)
            continue()
        endif()
        get_target_property (targetFolder ${target} SOURCE_DIR)
        set (ownSources)
        foreach (source IN LISTS sources)
            if (source MATCHES "^\\$<") # generated lists, such as another target's objects
                continue()
            endif()
            cmake_path (ABSOLUTE_PATH source BASE_DIRECTORY "${targetFolder}" NORMALIZE OUTPUT_VARIABLE path)
            foreach (folder IN LISTS ownFolders)
                cmake_path (IS_PREFIX folder "${path}" NORMALIZE isOwn)
                if (isOwn)
                    list (APPEND ownSources "${path}")
                    break()
                endif()
            endforeach()
        endforeach()
        # A file may be compiled by several targets of one folder; it takes the flag once.
        foreach (source IN LISTS ownSources)
            get_property (options SOURCE "${source}" TARGET_DIRECTORY ${target} PROPERTY COMPILE_OPTIONS)
            if (NOT "-Werror" IN_LIST options)
                set_property (SOURCE "${source}" TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -Werror)
            endif()
        endforeach()
    endforeach()
endfunction()
