# Every external library, found once. The Debian packages behind them are listed in
# scripts/install-deps.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gobject-2.0 gio-2.0 gio-unix-2.0)
pkg_check_modules(FYAML REQUIRED IMPORTED_TARGET libfyaml)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
# libgcrypt checks the beacons' signatures (the secret store loads it anyway); OpenSSL only signs
# in the tests and benchmarks.
pkg_check_modules(GCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

if(VOSTREL_GUI)
  pkg_check_modules(GTKMM REQUIRED IMPORTED_TARGET gtkmm-3.0)
  pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0 gdk-x11-3.0)
  pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
  pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
  pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
  pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0)
endif()

if(VOSTREL_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VOSTREL_BENCH)
  find_package(benchmark REQUIRED)
endif()

# The script helper (platform/services/script) runs JavaScriptCore, which needs no GTK.
pkg_check_modules(JSC REQUIRED IMPORTED_TARGET javascriptcoregtk-4.1)

# The phone hand-off's QR code (app/pages/subscription) is made without GTK.
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)

# The secret store adapter (platform/services/store) needs no GTK.
if(NOT TARGET PkgConfig::SECRET)
  pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
endif()

# Build-time generators (tools/) need nothing beyond the standard library of Debian's python3.
find_program(VOSTREL_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(VOSTREL_PYTHON3 python3 REQUIRED)
