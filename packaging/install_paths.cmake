# Where an installation under PREFIX keeps its configuration, state and logs: the system's own
# /etc and /var for the prefix /usr (as GNUInstallDirs has it), PREFIX/etc and PREFIX/var
# otherwise.
function(kvr_installation_paths prefix)
  if(prefix STREQUAL "/usr")
    set(sysconf /etc)
    set(localstate /var)
  else()
    set(sysconf ${prefix}/etc)
    set(localstate ${prefix}/var)
  endif()
  set(KVR_SYSCONF_DIR ${sysconf} PARENT_SCOPE)
  set(KVR_CONFIG_DIR ${sysconf}/kvr PARENT_SCOPE)
  set(KVR_STATE_DIR ${localstate}/lib/kvr PARENT_SCOPE)
  set(KVR_LOG_DIR ${localstate}/log/kvr PARENT_SCOPE)
endfunction()
