#!/bin/busybox sh
# The test guest's first process. It mounts the kernel's file systems, loads
# the USB serial drivers and then serves the host's commands on the serial
# console, one a line:
#
#   run ID COMMAND   runs COMMAND in a shell; answers "@out ID LINE" for each
#                    line it printed, then "@rc ID STATUS"
#
# Commands may call start_job (below), which runs a program in the
# background and streams what it prints as it comes:
#   @log NAME LINE     a line of its standard error
#   @rel NAME LINE     a line of its standard output
#   @exit NAME STATUS  it ended (its last lines may follow)
#   @end NAME STREAM   that stream (log or rel) is closed
export PATH=/usr/bin:/bin:/sbin
if [ "$1" != serve ]; then
  /bin/busybox --install -s /bin
  mount -t proc proc /proc
  mount -t sysfs sysfs /sys
  mount -t devtmpfs devtmpfs /dev
  mount -t tmpfs tmpfs /tmp
  mount -t tmpfs tmpfs /run
  mkdir -p /run/lock /var
  ln -s /run/lock /var/lock
  exec </dev/ttyS0 >/dev/ttyS0 2>&1
  stty raw -echo
  for module in $(cat /lib/modules/load); do
    insmod "/lib/modules/$module.ko" || echo "@fail insmod $module"
  done
  # The commands are served by a child: every program that the jobs leave
  # behind ends up a child of this first process, whose signals would cut
  # the server's writes to the console short.
  /bin/sh /init serve
  poweroff -f
fi

# start_job NAME FOLDER PROGRAM [ARGUMENT...]
start_job() {
  name=$1 dir=$2
  shift 2
  mkfifo "/tmp/$name.log" "/tmp/$name.rel"
  (while IFS= read -r l; do printf '@log %s %s\n' "$name" "$l"; done <"/tmp/$name.log"
   printf '@end %s log\n' "$name") >/dev/ttyS0 &
  (while IFS= read -r l; do printf '@rel %s %s\n' "$name" "$l"; done <"/tmp/$name.rel"
   printf '@end %s rel\n' "$name") >/dev/ttyS0 &
  (
    cd "$dir" || exit
    "$@" </dev/null >"/tmp/$name.rel" 2>"/tmp/$name.log" &
    echo $! >"/tmp/$name.pid"
    wait $!
    printf '@exit %s %s\n' "$name" "$?"
  ) >/dev/ttyS0 &
  while [ ! -s "/tmp/$name.pid" ]; do usleep 10000; done
}

# stop_job NAME: ends the job's program.
stop_job() {
  kill "$(cat "/tmp/$1.pid")" 2>/dev/null
}

printf '@ready %s\n' "$(cut -d' ' -f1 /proc/uptime)"
while IFS= read -r line; do
  case "$line" in
    run\ *)
      rest=${line#run }
      id=${rest%% *}
      command=${rest#"$id" }
      (eval "$command") >/tmp/run.out 2>&1
      status=$?
      while IFS= read -r l; do printf '@out %s %s\n' "$id" "$l"; done </tmp/run.out
      printf '@rc %s %s\n' "$id" "$status"
      ;;
  esac
done
