#!/bin/sh
# secret_service_session.sh DAEMON TEST [ARGS...], run inside dbus-run-session.
# Starts gnome-keyring with a fresh HOME and an unlocked login collection, and runs TEST only once
# that daemon owns the Secret Service name on this bus and answers for an unlocked default
# collection. Asked any earlier, the bus would activate a second, empty daemon of its own, one with
# no default collection.
set -u
daemon=$1
shift
: "${DBUS_SESSION_BUS_ADDRESS:?run this inside dbus-run-session}"
export DBUS_SESSION_BUS_ADDRESS

HOME=$(mktemp -d) || exit 1
export HOME KYT_PRIVATE_DBUS=1
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    n=0
    while kill -0 "$pid" 2>/dev/null && [ "$n" -lt 50 ]; do
      sleep 0.1
      n=$((n + 1))
    done
    kill -9 "$pid" 2>/dev/null
  fi
  rm -rf "$HOME"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

printf %s kyt >"$HOME/password"
"$daemon" --foreground --unlock --components=secrets <"$HOME/password" >"$HOME/out" 2>&1 &
pid=$!

call() {
  timeout 5 dbus-send --session --print-reply --reply-timeout=2000 "$@" 2>/dev/null
}

# Ready: our daemon owns the name (so no call from here on can activate another) and the default
# alias leads to an unlocked collection.
ready() {
  call --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.secrets | grep -q 'boolean true' || return 1
  owner=$(call --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets |
    sed -n 's/^ *uint32 \([0-9]*\)$/\1/p')
  [ "$owner" = "$pid" ] || return 1
  collection=$(call --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.ReadAlias string:default |
    sed -n 's/^ *object path "\(\/org\/freedesktop\/secrets\/collection\/[^"]*\)"$/\1/p')
  [ -n "$collection" ] || return 1
  call --dest=org.freedesktop.secrets "$collection" org.freedesktop.DBus.Properties.Get \
    string:org.freedesktop.Secret.Collection string:Locked | grep -q 'boolean false'
}

deadline=$(($(date +%s) + 30))
until ready; do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "gnome-keyring-daemon exited before it was ready:" >&2
    cat "$HOME/out" >&2
    pid=
    exit 1
  fi
  if [ "$(date +%s)" -ge "$deadline" ]; then
    echo "gnome-keyring-daemon not ready in 30 s (name owned by pid ${owner:-none})" >&2
    cat "$HOME/out" >&2
    exit 1
  fi
  sleep 0.05
done

"$@"
