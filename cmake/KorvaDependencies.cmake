# One place that finds every Debian package the project builds against.
# `./korva deps` installs them; targets only name the imported targets below.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)

pkg_check_modules(JSONC REQUIRED IMPORTED_TARGET json-c)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(GEOGRAPHICLIB REQUIRED IMPORTED_TARGET geographiclib)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo)
pkg_check_modules(EGL REQUIRED IMPORTED_TARGET egl)
pkg_check_modules(GLESV2 REQUIRED IMPORTED_TARGET glesv2)
pkg_check_modules(GLU REQUIRED IMPORTED_TARGET glu)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# The desktop window (platform/ui/window); xvfb-run gives its tests a display.
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
find_program(KORVA_XVFB_RUN xvfb-run)
find_package(nanopb CONFIG REQUIRED)

if(KORVA_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # Tests check the messages datagen writes against protoc's raw decoding.
  find_program(KORVA_PROTOC protoc REQUIRED)
endif()
if(KORVA_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  # The reference decoder of the map-block benchmark.
  find_package(Protobuf REQUIRED)
endif()
