# Shared by the scripts in this folder: installing what is missing.

# Runs a command as root: directly when we are root, else through sudo.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

# Installs the Debian packages given that are not installed yet, without
# the packages they only recommend unless the first word is
# --with-recommends.  The one installer of all the scripts here.
install_packages() {
    local recommends=--no-install-recommends
    if [ "${1:-}" = --with-recommends ]; then
        recommends=
        shift
    fi
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $recommends \
        "${missing[@]}" </dev/null
}

# What building and running the program needs.
BUILD_PACKAGES=(cmake make g++ pkg-config libmosquitto-dev libinih-dev libssl-dev)
RUN_PACKAGES=(mosquitto mosquitto-clients)
TEST_PACKAGES=(libgtest-dev tmux openssl iproute2)
# Making the Debian package (dpkg-shlibdeps finds its dependencies) and
# checking its systemd unit (systemd-analyze).
PACKAGE_PACKAGES=(dpkg-dev systemd)
