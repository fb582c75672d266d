#!/usr/bin/env bash
# scripts/run as a new user meets it on a Debian machine, with the real
# program and real brokers on loopback.  Usage: run_script_test.sh BINARY CASE
#
#   packaged       Debian's mosquitto.conf (localhost:1883) runs: scripts/run
#                  starts its own broker on another address, in private
#                  folders, with no password on any command line or in any
#                  environment, and the program connects, subscribes and
#                  quits on q with status 0.
#   every-address  a broker listens on every address and lets anyone in:
#                  scripts/run says so in one line and the program uses it.
#   every-closed   the same broker wants a password: scripts/run says so
#                  and ends non-zero without starting the program.
#   user-settings  the broker on every address, named in a settings file in
#                  $XDG_CONFIG_HOME/zemtomqtt: scripts/run starts no broker
#                  of its own and the program reads that file.
#
# Runs in a network namespace of its own where the system allows one, so
# that its brokers meet nobody else's; without one, only the packaged case
# runs, on 127.0.0.1 (exit 77: skipped).
set -euo pipefail
umask 077
binary=$1
case=$2
repo=$(cd "$(dirname "$0")/../.." && pwd)

if [ -z "${ZEMTO_TEST_NETNS:-}" ] && unshare -n true 2>/dev/null; then
    exec unshare -n -- env ZEMTO_TEST_NETNS=1 "$0" "$@"
fi
if [ -n "${ZEMTO_TEST_NETNS:-}" ]; then
    ip link set lo up
elif [ "$case" != packaged ]; then
    echo "no network namespace of its own (unshare -n): a broker on every address would meet other tests; skipped"
    exit 77
fi

fail() { echo "FAILED: $*" >&2; exit 1; }
if [ -e /etc/zemtomqtt/ZemtoMqtt.ini ]; then
    echo "/etc/zemtomqtt/ZemtoMqtt.ini exists on this machine and configures scripts/run; skipped"
    exit 77
fi
answers() { (exec 3<>"/dev/tcp/$1/1883") 2>/dev/null; }
# Waits up to 20 s for a line in the output.
wait_output() {
    local _
    for _ in $(seq 200); do
        grep -qF -- "$1" "$work/out" && return 0
        kill -0 "$run_pid" 2>/dev/null || break
        sleep 0.1
    done
    grep -qF -- "$1" "$work/out" || { cat "$work/out" >&2; fail "no '$1' in the output"; }
}

broker_user=$(id -un)
if [ "$(id -u)" -eq 0 ] && id mosquitto >/dev/null 2>&1; then
    broker_user=mosquitto
fi
work=$(mktemp -d /tmp/zemto-runtest.XXXXXX)
theirs=$(mktemp -d /tmp/zemto-theirs.XXXXXX)
chown "$broker_user": "$theirs"
their_pid=
run_pid=
watched_pid=
cleanup() {
    exec 4>&- 2>/dev/null || true
    if [ -n "$run_pid" ] && kill -0 "$run_pid" 2>/dev/null; then
        kill -- "-$run_pid" 2>/dev/null || true
        wait "$run_pid" 2>/dev/null || true
    fi
    if [ -n "$watched_pid" ]; then
        kill "$watched_pid" 2>/dev/null || true
        wait "$watched_pid" 2>/dev/null || true
    fi
    if [ -n "$their_pid" ]; then
        kill "$their_pid" 2>/dev/null || true
        wait "$their_pid" 2>/dev/null || true
    fi
    rm -rf -- "$work" "$theirs"
}
trap cleanup EXIT
# A home of the test's own: a settings file in the caller's would count.
export HOME=$work/home
unset XDG_CONFIG_HOME
mkdir "$HOME"

# ---- the broker that was there first -------------------------------------------

case $case in
packaged)
    # The packaged configuration, with its pid file, database and log moved
    # to a folder of the test's own instead of the system's.
    [ -f /etc/mosquitto/mosquitto.conf ] || fail "no /etc/mosquitto/mosquitto.conf: is Debian's mosquitto installed?"
    sed -e "s|^pid_file .*|pid_file $theirs/mosquitto.pid|" \
        -e "s|^persistence_location .*|persistence_location $theirs/|" \
        -e "s|^log_dest file .*|log_dest file $theirs/mosquitto.log|" \
        /etc/mosquitto/mosquitto.conf >"$theirs/mosquitto.conf"
    ! grep -q '^listener' "$theirs/mosquitto.conf" || fail "the packaged configuration names a listener"
    ;;
every-address | user-settings)
    printf 'listener 1883\nallow_anonymous true\nlog_dest file %s/mosquitto.log\n' "$theirs" >"$theirs/mosquitto.conf"
    ;;
every-closed)
    printf 'someone:%s\n' "$(head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')" >"$theirs/passwd"
    mosquitto_passwd -U "$theirs/passwd"
    printf 'listener 1883\nallow_anonymous false\npassword_file %s/passwd\nlog_dest file %s/mosquitto.log\n' \
        "$theirs" "$theirs" >"$theirs/mosquitto.conf"
    ;;
*) fail "unknown case $case" ;;
esac
chown -R "$broker_user": "$theirs"
if [ "$case" = packaged ] && [ -z "${ZEMTO_TEST_NETNS:-}" ] && answers 127.0.0.1; then
    echo "a broker already answers on 127.0.0.1:1883; the test runs beside it"
else
    mosquitto -c "$theirs/mosquitto.conf" </dev/null >"$work/theirs.out" 2>&1 &
    their_pid=$!
    for _ in $(seq 200); do
        answers 127.0.0.1 && break
        kill -0 "$their_pid" 2>/dev/null || { cat "$work/theirs.out" >&2; fail "the first broker did not start"; }
        sleep 0.1
    done
    answers 127.0.0.1 || fail "the first broker does not answer on 127.0.0.1:1883"
fi

# ---- scripts/run ------------------------------------------------------------------

device="RT${case:0:5}$$"
exe="pask-rt$$.exe"
mkfifo "$work/in"
if [ "$case" = user-settings ]; then
    # Its own file, read where the program looks: no broker of the script's.
    export XDG_CONFIG_HOME=$work/config
    mkdir -p "$XDG_CONFIG_HOME/zemtomqtt"
    printf '[broker]\nhost = 127.0.0.1\n' >"$XDG_CONFIG_HOME/zemtomqtt/ZemtoMqtt.ini"
fi
# A session of its own, so that the clean-up can end the script and the
# program it started together.
ZEMTO_BINARY=$binary setsid "$repo/scripts/run" "$device" "$exe" <"$work/in" >"$work/out" 2>&1 &
run_pid=$!
exec 4>"$work/in"

if [ "$case" = every-closed ]; then
    status=0
    wait "$run_pid" || status=$?
    run_pid=
    cat "$work/out"
    [ "$status" -ne 0 ] || fail "scripts/run ended with 0 although the broker refuses it"
    grep -q "does not let a client in without a password" "$work/out" || fail "no reason given"
    ! grep -q "^\[.*\] ZemtoMqtt $device" "$work/out" || fail "the program was started"
    echo "passed: $case"
    exit 0
fi

if [ "$case" = user-settings ]; then
    wait_output "mqtt: subscribed"
    grep -q "\] settings file: $XDG_CONFIG_HOME/zemtomqtt/ZemtoMqtt.ini\$" "$work/out" ||
        { cat "$work/out" >&2; fail "the program did not read the user's settings file"; }
    ! grep -q "^Local broker\|^scripts/run:" "$work/out" || { cat "$work/out" >&2; fail "scripts/run started a broker"; }
    printf q >&4
    status=0
    wait "$run_pid" || status=$?
    run_pid=
    cat "$work/out"
    [ "$status" -eq 0 ] || fail "scripts/run ended with $status"
    echo "passed: $case"
    exit 0
fi

wait_output "mqtt: subscribed"
settings=$(sed -n 's/.*; settings in \(.*\)\.$/\1/p' "$work/out")
[ -f "$settings" ] || { cat "$work/out" >&2; fail "no settings file named in the output"; }
host=$(sed -n 's/^host = //p' "$settings")

if [ "$case" = packaged ]; then
    address=$(sed -n 's/^Local broker on \(127\.[0-9.]*\) (log: .*/\1/p' "$work/out")
    log=$(sed -n 's/^Local broker on .* (log: \(.*\));.*/\1/p' "$work/out")
    [ -n "$address" ] || { cat "$work/out" >&2; fail "no local broker named"; }
    [ "$address" != 127.0.0.1 ] || fail "the local broker took the packaged broker's address"
    [ "$host" = "$address" ] || fail "the settings name $host, the broker runs on $address"
    ! grep -q "ZemtoMqtt" "$theirs/mosquitto.log" 2>/dev/null || fail "the program went to the packaged broker"
    # Private folders: the broker's owned by its user, nothing open to others.
    broker_dir=$(dirname "$log")
    [ "$(stat -c '%U %a' "$broker_dir")" = "$broker_user 700" ] ||
        fail "broker folder $broker_dir is $(stat -c '%U %a' "$broker_dir")"
    [ "$(stat -c '%a' "$(dirname "$settings")")" = 700 ] || fail "settings folder not private"
    open=$(find "$broker_dir" "$(dirname "$settings")" -perm /077)
    [ -z "$open" ] || fail "open to others: $open"
    [ "$(stat -c '%U' "$broker_dir/passwd")" = "$broker_user" ] || fail "password file not the broker's"
    # No password on any command line or in any environment (grep reads
    # it from a file, so as not to put it on its own).
    sed -n 's/^password = //p' "$settings" >"$work/secret"
    [ -s "$work/secret" ] || fail "no password in the settings"
    shown=$(grep -lF -f "$work/secret" /proc/[0-9]*/cmdline /proc/[0-9]*/environ 2>/dev/null || true)
    [ -z "$shown" ] || fail "the password shows in $shown"
    ! grep -qF -f "$work/secret" "$work/out" || fail "the password shows in the output"
    # The remote side's commands as printed work; with the watched program
    # running, the link report keeps the program going.
    cp "$(command -v sleep)" "$work/$exe"
    "$work/$exe" 600 &
    watched_pid=$!
    link=$(grep -F "mosquitto_pub -t kobrel/device/$device/link -m true" "$work/out" | sed 's/^ *//')
    [ -n "$link" ] || fail "no link command printed"
    eval "$link"
    wait_output "mqtt: link = true"
    kill -0 "$watched_pid" 2>/dev/null || fail "the watched program was ended"
    # While the link is up the keyboard is not read: down again, for the q.
    eval "${link% true} false"
    wait_output "mqtt: link = false"
else
    [ "$host" = 127.0.0.1 ] || fail "the settings name $host, not the broker on every address"
    [ "$(grep -c '^scripts/run:' "$work/out")" = 1 ] || { cat "$work/out" >&2; fail "not one line about the broker"; }
    grep -q '^scripts/run: a broker already listens on port 1883 of every loopback address' "$work/out" ||
        fail "does not say why it uses the broker there"
    # The client identifier starts with the device id's letters and digits.
    id_start="${device//[^0-9A-Za-z]/}"
    grep -q " as ${id_start:0:12}" "$theirs/mosquitto.log" || fail "the broker on every address has not seen the program"
fi

printf q >&4
status=0
for _ in $(seq 200); do
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$run_pid" 2>/dev/null && { cat "$work/out" >&2; fail "the program did not end on q"; }
wait "$run_pid" || status=$?
run_pid=
cat "$work/out"
[ "$status" -eq 0 ] || fail "scripts/run ended with $status"
grep -q "quit key press!" "$work/out" || fail "no quit line"
[ ! -e "$settings" ] || fail "settings file left behind"
if [ "$case" = packaged ]; then
    [ ! -e "$broker_dir" ] || fail "broker folder left behind"
    ! answers "$address" || fail "the local broker still runs"
    answers 127.0.0.1 || fail "the packaged broker was stopped"
fi
echo "passed: $case"
