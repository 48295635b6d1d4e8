# The Debian package: `cpack -G DEB` in the build directory, or scripts/package.
set(CPACK_PACKAGE_NAME tarnpixel)
set(CPACK_PACKAGE_VENDOR "The Tarnpixel developers")
set(CPACK_PACKAGE_CONTACT "${TARNPIXEL_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "http://tarnpixel.org/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tray tool that grabs an area of the screen and publishes it")
set(CPACK_PACKAGE_DESCRIPTION
    "Tarnpixel waits in the system tray of an X11 or Wayland desktop. Choose
“Выделить область” from its menu, drag a rectangle on the darkened
screen, draw freehand marks on the picture and send it: the picture is
saved as JPEG, posted to the upload server over HTTP or HTTPS, and the link the
server answers is placed on the clipboard.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link come from dpkg-shlibdeps; Qt's X11 and Wayland platform
# plugins are loaded at run time, so no linker sees them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-wayland")
# A Wayland session's picture: grim on wlroots desktops, the screenshot portal elsewhere.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "grim, xdg-desktop-portal")
# An https upload address checks the server's certificate against the system's store.
if(TARNPIXEL_UPLOAD_URL MATCHES "^[Hh][Tt][Tt][Pp][Ss]://")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ca-certificates")
endif()

include(CPack)
