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
    if ! server_running; then
      # Detached from the caller's streams: a server that holds a captured
      # pipe open makes ctest wait for it. Nor may it keep the lock's
      # descriptor, or every later caller waits for the server to end.
      setsid /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 9>&- &
      for _ in $(seq 100); do server_running && break; sleep 0.05; done
    fi
    if [ ! -f "$ready" ]; then
      # wineboot leaves services running; they must not hold the lock either.
      /usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1 9>&- && touch "$ready"
    fi
  ) 9>"$WINEPREFIX/.lock"
fi
