# Sourced by scripts/test and scripts/package: the compiler and linker flags Debian builds its
# packages with (fortified functions, stack protector, read-only relocations bound at start), so
# the tree the tests run on is built the way the package is. CMake reads them from the
# environment when it configures a new build tree.
# use_debian_build_flags [--reproducible]: --reproducible keeps the file prefix map that makes
# a package's bytes independent of the source folder (it also makes a debugger look for sources
# relative to the tree, so a working tree goes without it).
use_debian_build_flags() {
  export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
  local cflags cxxflags cppflags
  cflags=$(dpkg-buildflags --get CFLAGS)
  cxxflags=$(dpkg-buildflags --get CXXFLAGS)
  cppflags=$(dpkg-buildflags --get CPPFLAGS)
  if [ "${1:-}" != --reproducible ]; then
    cflags=$(printf '%s' "$cflags" | sed 's/-ffile-prefix-map=[^ ]*//g')
    cxxflags=$(printf '%s' "$cxxflags" | sed 's/-ffile-prefix-map=[^ ]*//g')
  fi
  export CFLAGS="$cflags $cppflags" CXXFLAGS="$cxxflags $cppflags"
  LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
  export LDFLAGS
}
