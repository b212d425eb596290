# Network serial ports (rfc2217://HOST:PORT): part of the core, so that the
# factory from a port's name reaches them. Nothing links the socket code in
# that does not use these operations.
target_sources(velmo_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/rfc2217_port_kind.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rfc2217_protocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rfc2217_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rfc2217_url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rfc2217_serial_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tcp_socket.cpp)
if(WIN32)
  target_sources(velmo_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tcp_socket_win32.cpp)
  target_link_libraries(velmo_core PUBLIC ws2_32)
else()
  target_sources(velmo_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tcp_socket_posix.cpp)
endif()
