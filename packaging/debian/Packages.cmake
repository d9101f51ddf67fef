# Two Debian packages from one build:
#   vexa-display-color      the system: service, engine, adapter, firmware
#                           tool, user commands, developer files, manual pages
#   vexa-display-color-sim  the embedded default panel: simulated graphics
#                           drivers and laptop, for trying the system without
#                           the vendor's display driver
# Build them with `cpack -G DEB` in the build folder, or scripts/package.

# The service's configuration is a conffile in /etc/vexa, kept across
# upgrades; the service finds it through a link beside its program. Installed
# under another prefix (the demo, tests) it goes to PREFIX/etc/vexa with a
# relative link, so the tree stays whole wherever it lies.
install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
        set(sysconfdir /etc/vexa)
    else()
        set(sysconfdir \${CMAKE_INSTALL_PREFIX}/etc/vexa)
    endif()
    file(INSTALL ${CMAKE_CURRENT_SOURCE_DIR}/TintoSvcConfiguration.ini DESTINATION \${sysconfdir})
    set(link \${CMAKE_INSTALL_PREFIX}/${VEXA_INSTALL_PROGRAMDIR}/TintoSvcConfiguration.ini)
    get_filename_component(link_dir \${link} DIRECTORY)
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
        set(target \${sysconfdir}/TintoSvcConfiguration.ini)
    else()
        file(RELATIVE_PATH target \${link_dir} \${sysconfdir}/TintoSvcConfiguration.ini)
    endif()
    file(MAKE_DIRECTORY \$ENV{DESTDIR}\${link_dir})
    file(CREATE_LINK \${target} \$ENV{DESTDIR}\${link} SYMBOLIC)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${link} -> \${target}\")"
    COMPONENT ${VEXA_COMPONENT_MAIN})

# Each package's changelog and copyright, where Debian keeps them.
set(changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
    COMMAND ${GZIP_PROGRAM} -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog > ${changelog_gz}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog)
add_custom_target(vexa_package_changelog ALL DEPENDS ${changelog_gz})
foreach(package vexa-display-color:${VEXA_COMPONENT_MAIN} vexa-display-color-sim:${VEXA_COMPONENT_SIM})
    string(REPLACE ":" ";" package ${package})
    list(GET package 0 name)
    list(GET package 1 component)
    install(FILES ${changelog_gz} ${CMAKE_CURRENT_SOURCE_DIR}/debian/copyright
        DESTINATION share/doc/${name} COMPONENT ${component})
endforeach()

set(CPACK_PACKAGE_NAME vexa-display-color)
set(CPACK_PACKAGE_VENDOR "Vexa")
set(CPACK_PACKAGE_CONTACT "Vexa Display Color Controller developers <display-color@vexa.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${VEXA_COMPONENT_MAIN} ${VEXA_COMPONENT_SIM})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vexa.example/display-color")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The system's own libraries live in its private folder; dpkg-shlibdeps finds
# them there instead of asking for a package that provides them
# (relative to the package's staging folder).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/${VEXA_INSTALL_LIBRARYDIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

set(CPACK_DEBIAN_MAIN_PACKAGE_NAME vexa-display-color)
set(CPACK_DEBIAN_MAIN_DESCRIPTION "keeps a laptop's built-in display colour-accurate
The Vexa Display Color Controller turns the panel's factory calibration
record, the chosen colour mode (Adobe RGB, sRGB, DCI-P3, Rec 709, SMPTE-C)
and the user's visual-mode adjustments into a colour correction and loads it
into the graphics hardware. The TintoSvc service re-applies the user's
settings at logon and lid-open and serves the maker's settings application
over a local socket, such as the vexa-color-settings window included here;
vexfw keeps a copy of the calibration record in UEFI
variables. Includes the colour engine and graphics adapter libraries with
their headers, pkg-config files and CMake package.")
set(CPACK_DEBIAN_MAIN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/prerm
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/postrm
    ${CMAKE_CURRENT_BINARY_DIR}/debian/conffiles)
set(CPACK_DEBIAN_MAIN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Lid-open re-application follows UPower's LidIsClosed.
set(CPACK_DEBIAN_MAIN_PACKAGE_RECOMMENDS "upower")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/conffiles "/etc/vexa/TintoSvcConfiguration.ini\n")

set(CPACK_DEBIAN_SIM_PACKAGE_NAME vexa-display-color-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_DEPENDS "vexa-display-color (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_SIM_DESCRIPTION "simulated laptop panel for trying the Vexa Display Color Controller
Install this package to try the system on a machine without the vendor's
display driver (the Intel graphics control object or NVAPI) or without a
laptop panel: simulated Intel and NVIDIA graphics drivers take the colour
corrections and keep what they are loaded with in files under
/run/vexa/display-sim, and vexa-simlaptop writes a simulated laptop's kernel
view (DMI model, internal eDP panel with its EDID) into a system root. On a
laptop with the vendor's driver, or with vexa-register-display's shims over
the real display, it is not needed.")

include(CPack)
