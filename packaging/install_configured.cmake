# Run at install time (cmake --install, cpack): writes the files that name installed paths
# for the prefix actually installed to, so that `--prefix DIR` gives a tree that runs as it is.
# The caller sets KVR_TEMPLATE_DIR, KVR_STAGING_DIR, KVR_PARAMETER_TABLE and the relative
# GNUInstallDirs directories.
include(${CMAKE_CURRENT_LIST_DIR}/install_paths.cmake)
kvr_installation_paths("${CMAKE_INSTALL_PREFIX}")
set(KVR_BIN_DIR ${CMAKE_INSTALL_PREFIX}/${KVR_INSTALL_BINDIR})
set(KVR_LIBRARY_DIR ${CMAKE_INSTALL_PREFIX}/${KVR_INSTALL_LIBRARY_DIR})
set(KVR_WEB_DIR ${CMAKE_INSTALL_PREFIX}/${KVR_INSTALL_WEB_DIR})

# Configured into the build tree first, so that file(INSTALL) applies DESTDIR, reports the file
# and lists it in the install manifest as for every other file.
function(kvr_install_configured template directory name)
  # Staged by destination, so that installs to other prefixes at the same time keep apart.
  set(staged ${KVR_STAGING_DIR}${directory}/${name})
  configure_file(${KVR_TEMPLATE_DIR}/${template} ${staged} @ONLY)
  file(INSTALL ${staged} DESTINATION ${directory}
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

kvr_install_configured(kvr-webhost.conf.in ${KVR_CONFIG_DIR} kvr-webhost.conf)
kvr_install_configured(registry.reg.in ${KVR_CONFIG_DIR} registry.reg)
kvr_install_configured(logrotate.in ${KVR_SYSCONF_DIR}/logrotate.d kvr-webhost)
kvr_install_configured(kvr-webhost.service.in ${CMAKE_INSTALL_PREFIX}/lib/systemd/system
                       kvr-webhost.service)
file(INSTALL ${KVR_PARAMETER_TABLE} DESTINATION ${KVR_CONFIG_DIR}
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(MAKE_DIRECTORY $ENV{DESTDIR}${KVR_STATE_DIR} $ENV{DESTDIR}${KVR_LOG_DIR})
