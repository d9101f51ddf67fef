# vexa_add_module(<name> SOURCES <files...> [LIBS <targets...>] [LOADS_MODULES])
# A module loaded on first use (platform/modules): <name>.so in the library
# folder of the build tree and of the install, exporting only what its code
# marks for export.
#
# Our modules link no shared library of ours (the program that loads one
# has those loaded already), so a module carries no library search path
# unless it loads modules of its own (LOADS_MODULES): platform/modules looks
# for them in the folders of that path. (A module that linked one of our
# shared libraries would need the path too.) Without one the loader takes a
# module's system libraries straight from its cache; with one it first tries
# each of them in the module's folder, and in that folder's
# hardware-capability subfolders, under the name the module was opened by.
function(vexa_add_module name)
    cmake_parse_arguments(ARG "LOADS_MODULES" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} MODULE ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
    if(ARG_LOADS_MODULES)
        vexa_search_libraries_beside(${name})
    else()
        set_target_properties(${name} PROPERTIES INSTALL_RPATH "")
    endif()
    install(TARGETS ${name} LIBRARY DESTINATION ${VEXA_INSTALL_LIBRARYDIR}
        COMPONENT ${VEXA_COMPONENT_MAIN})
endfunction()
