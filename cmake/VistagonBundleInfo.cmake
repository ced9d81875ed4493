# The bundle keys the application reads at start ("Info.json" beside the resource bundle). Endpoints stay empty in a
# developer's build, so nothing leaves the machine unless a release build names them.
set(VISTAGON_BUNDLE_IDENTIFIER "app.norvedal.vistagon" CACHE STRING "The application's identifier (its settings domain)")
set(VISTAGON_BUILD_NUMBER "1" CACHE STRING "The build number (CFBundleVersion), compared with the update feed's")
set(VISTAGON_COPYRIGHT "" CACHE STRING "The copyright line of the About window")
set(VISTAGON_SUPPORT_EMAIL "" CACHE STRING "Where Send Feedback mails go; empty hides the command")
set(VISTAGON_CRASH_REPORT_DSN "" CACHE STRING "The crash-report service's DSN; empty: no crash reports")
set(VISTAGON_CRASH_REPORT_ENVIRONMENT "production" CACHE STRING "The crash reports' environment name")
set(VISTAGON_USAGE_APP_ID "" CACHE STRING "The usage-signal service's app identifier; empty: no usage signals")
set(VISTAGON_USAGE_ENDPOINT "" CACHE STRING "The https URL usage signals are posted to")
set(VISTAGON_USAGE_SALT "6a1c0e9f27b84d53a0c4e2f18d7b93e5" CACHE STRING
  "32 lower-case hexadecimal digits mixed into the anonymous user's hash, the same for every copy of a release")
set(VISTAGON_UPDATE_FEED_URL "" CACHE STRING "The https URL of the update feed; empty: no update checks")
set(VISTAGON_UPDATE_PUBLIC_KEY "" CACHE STRING "Base64 of the raw Ed25519 public key that signs the update feed")

string(LENGTH "${VISTAGON_USAGE_SALT}" _salt_length)
if(NOT VISTAGON_USAGE_SALT MATCHES "^[0-9a-f]+$" OR NOT _salt_length EQUAL 32)
  message(FATAL_ERROR "VISTAGON_USAGE_SALT must be 32 lower-case hexadecimal digits, not \"${VISTAGON_USAGE_SALT}\".")
endif()

# Writes the keys as a JSON object to `file`; string(JSON) escapes every value.
function(vistagon_write_bundle_info file)
  set(_json "{}")
  foreach(_pair
      "CFBundleIdentifier=VISTAGON_BUNDLE_IDENTIFIER"
      "CFBundleShortVersionString=PROJECT_VERSION"
      "CFBundleVersion=VISTAGON_BUILD_NUMBER"
      "NSHumanReadableCopyright=VISTAGON_COPYRIGHT"
      "VistagonSupportEmail=VISTAGON_SUPPORT_EMAIL"
      "VistagonSentryDSN=VISTAGON_CRASH_REPORT_DSN"
      "VistagonSentryEnvironment=VISTAGON_CRASH_REPORT_ENVIRONMENT"
      "VistagonTelemetryDeckAppID=VISTAGON_USAGE_APP_ID"
      "VistagonUsageSignalsURL=VISTAGON_USAGE_ENDPOINT"
      "VistagonUsageSignalsSalt=VISTAGON_USAGE_SALT"
      "VistagonUpdateFeedURL=VISTAGON_UPDATE_FEED_URL"
      "VistagonUpdatePublicKey=VISTAGON_UPDATE_PUBLIC_KEY")
    string(REPLACE "=" ";" _parts "${_pair}")
    list(GET _parts 0 _key)
    list(GET _parts 1 _variable)
    # string(JSON SET) parses the text it is given: the value goes in as a quoted, escaped JSON string.
    set(_value "${${_variable}}")
    string(REPLACE "\\" "\\\\" _value "${_value}")
    string(REPLACE "\"" "\\\"" _value "${_value}")
    string(JSON _json SET "${_json}" "${_key}" "\"${_value}\"")
  endforeach()
  # Copied only when it changed, so an unchanged configuration leaves the file's time alone.
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/Info.json.new "${_json}\n")
  configure_file(${CMAKE_CURRENT_BINARY_DIR}/Info.json.new ${file} COPYONLY)
endfunction()
