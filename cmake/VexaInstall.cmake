# Install layout (relative to the install prefix; /usr for the Debian package):
#
#   lib/vexa/bin/        TintoSvc, vexfw, vexgpucmd and the tools. The engine and
#                        the service find DisplayColorProfile.bin, Golden_<model>.bin
#                        and TintoSvcConfiguration.ini beside their executable, so
#                        the programs share this one folder.
#   lib/vexa/lib/        libvexhue.so.1, libvexgpu.so.1, libvexacom.so (RUNPATH
#                        $ORIGIN/../lib from the programs, $ORIGIN from the
#                        libraries and the modules that load modules)
#   lib/vexa/lib/vexa-drivers/  simulated graphics drivers (sim package)
#   bin/                 links to the user commands (vexacolor, tintoctl, vexareg)
#   include/vexa/        vexhue.h, vexgpu.h and the interface types they use
#   lib/<arch>/pkgconfig/   vexhue.pc, vexgpu.pc
#   lib/<arch>/cmake/Vexa/  find_package(Vexa): Vexa::vexhue, Vexa::vexgpu
#   share/man/           manual pages
#   /etc/vexa/           TintoSvcConfiguration.ini, linked from lib/vexa/bin
#                        (PREFIX/etc/vexa for a prefix other than /usr)
set(VEXA_INSTALL_PROGRAMDIR lib/vexa/bin)
set(VEXA_INSTALL_LIBRARYDIR lib/vexa/lib)
set(VEXA_INSTALL_DRIVERDIR lib/vexa/lib/vexa-drivers)
set(VEXA_INSTALL_INCLUDEDIR include/vexa)
if(CMAKE_LIBRARY_ARCHITECTURE)
    set(VEXA_INSTALL_ARCHLIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
    set(VEXA_INSTALL_ARCHLIBDIR lib)
endif()
set(VEXA_INSTALL_PKGCONFIGDIR ${VEXA_INSTALL_ARCHLIBDIR}/pkgconfig)
set(VEXA_INSTALL_CMAKEDIR ${VEXA_INSTALL_ARCHLIBDIR}/cmake/Vexa)
set(VEXA_INSTALL_MANDIR share/man)
# The package's components: the system itself, and the simulated laptop with
# its graphics drivers for trying the system without hardware.
set(VEXA_COMPONENT_MAIN main)
set(VEXA_COMPONENT_SIM sim)

# Installs a relative symbolic link LINK (relative to the prefix) pointing at
# TARGET (relative to the prefix), so a tree installed or unpacked anywhere
# stays whole.
function(vexa_install_link target link component)
    get_filename_component(link_dir ${link} DIRECTORY)
    file(RELATIVE_PATH relative /${link_dir} /${target})
    install(CODE "
        set(dest \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${link}\")
        get_filename_component(dest_dir \"\${dest}\" DIRECTORY)
        file(MAKE_DIRECTORY \"\${dest_dir}\")
        file(CREATE_LINK \"${relative}\" \"\${dest}\" SYMBOLIC)
        message(STATUS \"Installing: \${dest} -> ${relative}\")"
        COMPONENT ${component})
endfunction()

# A user command: the program in the program folder and a link in bin/.
function(vexa_install_user_command target component)
    install(TARGETS ${target} RUNTIME DESTINATION ${VEXA_INSTALL_PROGRAMDIR} COMPONENT ${component})
    vexa_install_link(${VEXA_INSTALL_PROGRAMDIR}/${target} bin/${target} ${component})
endfunction()
