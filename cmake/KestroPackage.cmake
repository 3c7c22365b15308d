# The Debian package (cpack -G DEB, driven by scripts/package): the bundle under
# /opt/brisvane-download, plus the system's menu entry, session-bus service, icon and the
# kestro-dl command.
#
# The system files are their own install component, left out of a plain `cmake --install`, so
# installing the bundle by hand to /opt or ~/.local/opt never writes below /usr.
set(KESTRO_PACKAGE_NAME "brisvane-download")
set(KESTRO_INSTALLED_BUNDLE "/opt/${KESTRO_PACKAGE_NAME}")
set(KESTRO_PACKAGE_COMMAND_LINK "${KESTRO_INSTALLED_BUNDLE}/Contents/Helpers/kestro-dl")
set(kestro_package_dir "${CMAKE_BINARY_DIR}/package-files")

# The version the bundle itself reports.
file(READ "${KESTRO_CONTENTS_DIR}/Info.json" kestro_info)
string(JSON KESTRO_PACKAGE_VERSION GET "${kestro_info}" CFBundleShortVersionString)

# The same file name as the per-user entry the application writes, so a user who has both sees
# one menu entry (the per-user one wins).
file(WRITE "${kestro_package_dir}/brisvane-download.desktop"
"[Desktop Entry]
Type=Application
Name=Brisvane Download
Comment=Download videos and audio from web pages
Exec=${KESTRO_INSTALLED_BUNDLE}/Contents/Linux/Kestro %u
Icon=brisvane-download
Terminal=false
Categories=Network;AudioVideo;Video;
Keywords=download;video;audio;yt-dlp;
MimeType=x-scheme-handler/kestro;
StartupNotify=true
")
# The session bus starts the application for a caller that has no display of its own (an agent
# client with a short environment), even before its first run wrote the per-user copy of this.
file(WRITE "${kestro_package_dir}/dev.kestro.Download.service"
"[D-BUS Service]
Name=dev.kestro.Download
Exec=${KESTRO_INSTALLED_BUNDLE}/Contents/Linux/Kestro --bus-activated
")
file(REMOVE "${kestro_package_dir}/kestro-dl")
file(CREATE_LINK "${KESTRO_PACKAGE_COMMAND_LINK}" "${kestro_package_dir}/kestro-dl" SYMBOLIC)
# Installing a bundle below /opt is what a package from outside the distribution does; it then
# has no place in the distribution's archive, which is what lintian's check is about. deno is
# the upstream binary as its npm package publishes it, with the libraries its makers link in.
file(WRITE "${kestro_package_dir}/lintian-overrides"
"# An add-on package: the relocatable bundle lives below /opt.
${KESTRO_PACKAGE_NAME}: dir-or-file-in-opt
# deno is copied as its makers publish it; lcms2 is linked into it upstream.
${KESTRO_PACKAGE_NAME}: embedded-library lcms2 [opt/${KESTRO_PACKAGE_NAME}/Contents/Helpers/deno]
")
# Debian wants the changelog and manual page compressed with gzip -9n.
set(kestro_maintainer "Brisvane Download developers <packages@kestro.dev>")
string(TIMESTAMP kestro_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${kestro_package_dir}/changelog"
"${KESTRO_PACKAGE_NAME} (${KESTRO_PACKAGE_VERSION}) stable; urgency=medium

  * Release ${KESTRO_PACKAGE_VERSION}.

 -- ${kestro_maintainer}  ${kestro_changelog_date}
")
foreach(pair IN ITEMS "${kestro_package_dir}/changelog:${kestro_package_dir}/changelog.gz"
                      "${CMAKE_SOURCE_DIR}/cmake/package/kestro-dl.1:${kestro_package_dir}/kestro-dl.1.gz")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 plain)
  list(GET pair 1 packed)
  execute_process(COMMAND gzip -9nc "${plain}" OUTPUT_FILE "${packed}" RESULT_VARIABLE kestro_gzip_result)
  if(NOT kestro_gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${plain}")
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/cmake/package/kestro-dl.1")

install(FILES "${kestro_package_dir}/brisvane-download.desktop"
  DESTINATION /usr/share/applications COMPONENT system EXCLUDE_FROM_ALL)
install(FILES "${kestro_package_dir}/dev.kestro.Download.service"
  DESTINATION /usr/share/dbus-1/services COMPONENT system EXCLUDE_FROM_ALL)
install(FILES "${CMAKE_SOURCE_DIR}/resources/icons/brisvane-download.svg"
  DESTINATION /usr/share/icons/hicolor/scalable/apps COMPONENT system EXCLUDE_FROM_ALL)
install(FILES "${kestro_package_dir}/kestro-dl"
  DESTINATION /usr/bin COMPONENT system EXCLUDE_FROM_ALL)
install(FILES "${KESTRO_NOTICES_FILE}" RENAME copyright
  DESTINATION "/usr/share/doc/${KESTRO_PACKAGE_NAME}" COMPONENT system EXCLUDE_FROM_ALL)
install(FILES "${kestro_package_dir}/changelog.gz"
  DESTINATION "/usr/share/doc/${KESTRO_PACKAGE_NAME}" COMPONENT system EXCLUDE_FROM_ALL)
install(FILES "${kestro_package_dir}/kestro-dl.1.gz"
  DESTINATION /usr/share/man/man1 COMPONENT system EXCLUDE_FROM_ALL)
install(FILES "${kestro_package_dir}/lintian-overrides" RENAME "${KESTRO_PACKAGE_NAME}"
  DESTINATION /usr/share/lintian/overrides COMPONENT system EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${KESTRO_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${KESTRO_PACKAGE_VERSION}")
set(CPACK_PACKAGE_VENDOR "Brisvane Download")
set(CPACK_PACKAGE_CONTACT "${kestro_maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "video and audio downloader for web pages")
# CPack puts the summary on the first line and indents this text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Brisvane Download keeps a queue of links to video and audio pages and downloads
them with yt-dlp and FFmpeg: a desktop application with a download list and
history, the kestro-dl command, a browser extension host and an MCP server for
AI agents.")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /opt)
# Both the bundle (relative to /opt) and the system files (absolute paths) go into the one package.
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
  "${CMAKE_BINARY_DIR};${PROJECT_NAME};system;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_THREADS 0)
# The libraries the programs link are computed by dpkg-shlibdeps; what the bundle starts by name
# is listed: the interpreter the engine plug-in was built for, the engine's Python libraries,
# FFmpeg (the bundle links Debian's ffmpeg and ffprobe) and xdg-open.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
math(EXPR kestro_python_next "${Python3_VERSION_MINOR} + 1")
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${kestro_python_next}), python3-certifi, python3-mutagen, python3-pycryptodome, python3-brotli, python3-websockets, ffmpeg, xdg-utils")
include(CPack)
