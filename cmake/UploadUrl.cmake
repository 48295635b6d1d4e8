# The upload address the program is built for: http or https, a host, an optional port and a
# path, as the program's own parser takes them, and nothing that would break the C string it
# becomes (no quote, backslash, semicolon or dollar). Refused when configuring rather than at
# the first send. Runs as a script for its test:
#   cmake -DTARNPIXEL_UPLOAD_URL=... -P cmake/UploadUrl.cmake
function(tarnpixel_check_upload_url url)
  set(host "[A-Za-z0-9._-]+")
  set(port "[0-9][0-9]?[0-9]?[0-9]?[0-9]?")
  set(path "/[A-Za-z0-9._~!&()*+,=:@/?%-]*")
  string(CONCAT refused "TARNPIXEL_UPLOAD_URL \"${url}\" is not an address the program can post to: "
                "it takes http://host[:port]/path or https://host[:port]/path")
  if(NOT url MATCHES "^[hH][tT][tT][pP][sS]?://${host}(:(${port}))?${path}$")
    message(FATAL_ERROR "${refused}")
  endif()
  if(NOT "${CMAKE_MATCH_2}" STREQUAL "" AND (CMAKE_MATCH_2 LESS 1 OR CMAKE_MATCH_2 GREATER 65535))
    message(FATAL_ERROR "${refused}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  tarnpixel_check_upload_url("${TARNPIXEL_UPLOAD_URL}")
endif()
