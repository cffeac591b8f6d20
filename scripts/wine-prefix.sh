#!/usr/bin/env bash
# Makes the project's Wine prefix once and keeps a persistent wineserver
# running, so that each run under Wine starts in tens of milliseconds.
# Sourced by wine-run.sh; exports WINEPREFIX and WINEDEBUG.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export WINEPREFIX=${WINEPREFIX:-$(cd "$here/.." && pwd)/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installers: nothing here needs them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
mkdir -p "$WINEPREFIX"

# Signal 0 only asks whether a server runs for this prefix.
server_running() { /usr/lib/wine/wineserver -k0 2>/dev/null; }

# The server writes system.reg only now and then, so a marker made after
# wineboot tells that the prefix is ready.
ready="$WINEPREFIX/.initialized"

if ! server_running || [ ! -f "$ready" ]; then
  (
    flock 9
    started=
    if ! server_running; then
      # Detached from the caller's streams: a server that holds a captured
      # pipe open makes ctest wait for it. Nor may it keep the lock's
      # descriptor, or every later caller waits for the server to end.
      setsid /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 9>&- &
      for _ in $(seq 100); do server_running && break; sleep 0.05; done
      started=1
    fi
    # wineboot makes the prefix the first time, and with every new server
    # starts the prefix's services (device drivers, plug and play), which stay
    # running. Started by the caller's program instead, they would hold its
    # captured output open, and ctest would wait for them to its timeout. Nor
    # may they hold the lock.
    if [ ! -f "$ready" ]; then
      /usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1 9>&- && touch "$ready"
    elif [ -n "$started" ]; then
      /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1 9>&-
    fi
  ) 9>"$WINEPREFIX/.lock"
fi
