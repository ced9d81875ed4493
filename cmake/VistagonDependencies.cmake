# Outside libraries, all from Debian packages that scripts/install-dependencies installs.
find_package(Threads REQUIRED)
set(Boost_NO_WARN_NEW_VERSIONS ON)
find_package(Boost 1.81 EXACT REQUIRED COMPONENTS url)
find_package(OpenSSL 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
# FFmpeg's own libraries decode frames of MP4 and QuickTime files in process.
pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libavutil)
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)

add_library(vistagon_boost INTERFACE)
target_link_libraries(vistagon_boost INTERFACE Boost::headers Boost::url Threads::Threads)
# The listening output plays on PulseAudio (PipeWire serves the same protocol).
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(AVAHI REQUIRED IMPORTED_TARGET avahi-client)
# The pairing invitation's QR code.
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
