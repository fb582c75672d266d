# Shared by the scripts in this folder: installing what is missing.

# Runs a command as root: directly when we are root, else through sudo.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

# Installs the Debian packages given that are not installed yet.
install_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        "${missing[@]}"
}

# What building and running the program needs.
BUILD_PACKAGES=(cmake make g++ pkg-config libmosquitto-dev libinih-dev libssl-dev)
RUN_PACKAGES=(mosquitto mosquitto-clients)
TEST_PACKAGES=(libgtest-dev tmux openssl)
