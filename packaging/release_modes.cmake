# The mode of every entry of a package follows from what it is: 0755 for
# folders and programs, 0644 for the rest, whatever the builder's umask made
# of them on disk (CPack packs the modes it finds, and a package installs
# them).
function(give_release_modes folder)
  execute_process(COMMAND chmod -R u=rwX,go=rX ${folder} COMMAND_ERROR_IS_FATAL ANY)
endfunction()
