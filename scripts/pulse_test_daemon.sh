#!/usr/bin/env bash
# Starts or stops the sound server the sound tests play into: a private PulseAudio daemon (no
# session, root allowed) with one null sink "pellux_test", reached at <folder>/run/native.
#   pulse_test_daemon.sh start <folder>    pulse_test_daemon.sh stop <folder>
# Start fails with the daemon's own log when it does not come up, so no sound test is skipped.
set -euo pipefail
action="$1"
folder="$2"
socket="$folder/run/native"
case "$action" in
start)
    if [ -f "$folder/pid" ] && kill -0 "$(cat "$folder/pid")" 2>/dev/null; then
        kill "$(cat "$folder/pid")" 2>/dev/null || true
        sleep 0.5
    fi
    rm -rf "$folder"
    mkdir -p "$folder/run" "$folder/state" "$folder/home"
    command -v pulseaudio > /dev/null || { echo "pulseaudio is not installed (packages.txt)"; exit 1; }
    command -v parec > /dev/null || { echo "parec is not installed (pulseaudio-utils)"; exit 1; }
    # The daemon runs in the background beyond this script; its pid is kept for stop.
    HOME="$folder/home" PULSE_RUNTIME_PATH="$folder/run" PULSE_STATE_PATH="$folder/state" \
        setsid pulseaudio --daemonize=no --system=false -n --use-pid-file=no --disallow-exit \
        --exit-idle-time=-1 --disable-shm=yes --log-target=stderr \
        --load="module-native-protocol-unix auth-anonymous=1 socket=$socket" \
        --load="module-null-sink sink_name=pellux_test rate=48000 channels=2" \
        > "$folder/daemon.log" 2>&1 < /dev/null &
    echo $! > "$folder/pid"
    for _ in $(seq 1 100); do
        if PULSE_SERVER="unix:$socket" pactl info > /dev/null 2>&1; then
            PULSE_SERVER="unix:$socket" pactl set-default-sink pellux_test
            echo "sound server ready at unix:$socket"
            exit 0
        fi
        if ! kill -0 "$(cat "$folder/pid")" 2>/dev/null; then break; fi
        sleep 0.1
    done
    echo "the test sound server did not start:"
    cat "$folder/daemon.log"
    exit 1
    ;;
stop)
    if [ -f "$folder/pid" ]; then
        kill "$(cat "$folder/pid")" 2>/dev/null || true
        rm -f "$folder/pid"
    fi
    ;;
*)
    echo "usage: $0 start|stop <folder>"
    exit 2
    ;;
esac
