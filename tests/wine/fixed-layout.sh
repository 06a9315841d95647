# Sourced first by every script that starts Wine processes: runs the calling script again with
# Linux's address-space randomisation off, for it and every process it starts.
#
# Debian's wine64 comes without Wine's preloader, so nothing reserves the addresses Wine must own
# before the loader's own heap grows. The loader is linked at 0x7d000000, and recent kernels
# (measured on 6.18) start its brk heap anywhere in the 1 GiB above it: about one start in
# several thousand the heap covers 0x7ffe0000, where Wine maps the shared user data, and the
# process ends at once with status 1 and, under WINEDEBUG=-all, no output ("failed to map the
# shared user data: c0000018" with err+virtual). Without randomisation the heap starts right
# after the loader.
# Where the system refuses the personality (some container profiles), the scripts run as they
# are, and Wine at least names that failure.
if [ -z "${ORVA_FIXED_LAYOUT:-}" ]; then
  export ORVA_FIXED_LAYOUT=1
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    exec setarch "$(uname -m)" -R bash "$0" "$@"
  fi
  export WINEDEBUG="${WINEDEBUG:--all},err+virtual"
fi
