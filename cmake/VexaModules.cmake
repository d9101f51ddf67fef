# vexa_add_module(<name> SOURCES <files...> [LIBS <targets...>])
# A module loaded on first use (platform/modules): <name>.so in the library
# folder of the build tree and of the install, exporting only what its code
# marks for export.
function(vexa_add_module name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} MODULE ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
    vexa_search_libraries_beside(${name})
    install(TARGETS ${name} LIBRARY DESTINATION ${VEXA_INSTALL_LIBRARYDIR}
        COMPONENT ${VEXA_COMPONENT_MAIN})
endfunction()
