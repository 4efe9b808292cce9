# Sourced by .ci/run and the CI steps: installs those of the Debian
# packages named that are not installed yet, as root, quietly; without
# their recommended packages unless --with-recommends comes first.
#   install_missing_packages [--with-recommends] PACKAGE...
install_missing_packages() {
  local package recommends=--no-install-recommends missing=()
  if [ "${1:-}" = --with-recommends ]; then
    recommends=--install-recommends
    shift
  fi
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ "${#missing[@]}" -gt 0 ] || return 0
  echo "-- installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=900 update -qq
  apt-get -o DPkg::Lock::Timeout=900 install -y -qq "$recommends" "${missing[@]}" >/dev/null
}
