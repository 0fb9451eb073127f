# Debian packages through CPack (./run package, or cpack -G DEB in a build
# folder): qorvan-client for players, and qorvan-host, the development host,
# in a package of its own so that it lands on no player's PATH. Install rules
# that name no component (the overlay font, the icon) belong to the client;
# the top-level CMakeLists.txt sets that default before adding the folders.

# The AppStream metadata software centres read. The release date honours
# SOURCE_DATE_EPOCH, so a reproducible build gets a fixed one.
string(TIMESTAMP QORVAN_RELEASE_DATE "%Y-%m-%d" UTC)
set(metainfo_file "${PROJECT_BINARY_DIR}/packaging/org.qorvan.client.metainfo.xml")
configure_file("${PROJECT_SOURCE_DIR}/packaging/org.qorvan.client.metainfo.xml.in" "${metainfo_file}" @ONLY)
install(FILES "${metainfo_file}" DESTINATION share/metainfo COMPONENT client)

# Each package's licence, in Debian's machine-readable copyright format.
install(FILES "${PROJECT_SOURCE_DIR}/packaging/client.copyright" DESTINATION share/doc/qorvan-client
        RENAME copyright COMPONENT client)
install(FILES "${PROJECT_SOURCE_DIR}/packaging/host.copyright" DESTINATION share/doc/qorvan-host
        RENAME copyright COMPONENT host)

set(QORVAN_PACKAGE_MAINTAINER "The Qorvan client developers <maintainers@qorvan.invalid>"
    CACHE STRING "The Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qorvan)
set(CPACK_PACKAGE_VENDOR "The Qorvan client developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${QORVAN_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
# Players get the binaries without debugging sections. The exported symbols
# (the dynamic symbol table) stay, so crash reports still name functions.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client host)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg-shlibdeps turns the libraries the programs link into Depends.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME qorvan-client)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION games)
# The client plays through a PulseAudio server (PipeWire's serves too).
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse")
# The first line is the synopsis; CPack indents the others as Debian wants.
set(CPACK_DEBIAN_CLIENT_DESCRIPTION
    "Play games streamed from the Qorvan service
The desktop client of the Qorvan cloud game-streaming service. It follows
qorvan:// links from the service's web site, starts the game, shows its
video in a window or full screen, plays its sound and sends keyboard,
mouse and gamepad input back to the game.")

set(CPACK_DEBIAN_HOST_PACKAGE_NAME qorvan-host)
set(CPACK_DEBIAN_HOST_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_HOST_DESCRIPTION
    "Reference streaming host for developing the Qorvan client
A development and test host that speaks the Qorvan client's protocols: an
HTTPS JSON-RPC lobby, a launcher link, and a game server and a render
server that stream a synthetic animated scene with a generated soundtrack.
It is not needed to play games.")

include(CPack)
