# wxWidgets through wx-config, split in two imported targets:
#   wx::base - wxBase only (serial/, capture/, console tools)
#   wx::gui  - xrc, xml, core and base (ui/, app/)
find_program(WX_CONFIG NAMES wx-config REQUIRED)

function(_tarvik_wx_target name libs)
  execute_process(COMMAND ${WX_CONFIG} --cxxflags ${libs}
                  OUTPUT_VARIABLE _cflags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${WX_CONFIG} --libs ${libs}
                  OUTPUT_VARIABLE _libs OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(_cflags UNIX_COMMAND "${_cflags}")
  separate_arguments(_libs UNIX_COMMAND "${_libs}")
  set(_incs "")
  set(_defs "")
  set(_opts "")
  foreach(f IN LISTS _cflags)
    if(f MATCHES "^-I(.*)")
      list(APPEND _incs "${CMAKE_MATCH_1}")
    elseif(f MATCHES "^-D(.*)")
      list(APPEND _defs "${CMAKE_MATCH_1}")
    else()
      list(APPEND _opts "${f}")
    endif()
  endforeach()
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  # System includes: the toolkit's own headers are not ours to keep warning-free.
  target_include_directories(${name} SYSTEM INTERFACE ${_incs})
  target_compile_definitions(${name} INTERFACE ${_defs})
  target_compile_options(${name} INTERFACE ${_opts})
  target_link_libraries(${name} INTERFACE ${_libs})
endfunction()

_tarvik_wx_target(wx::base "base")
if(WIN32)
  # The static libraries do not bring their own dependencies: the resource
  # loader's handlers use the HTML library.
  _tarvik_wx_target(wx::gui "xrc,html,xml,core,base")
else()
  _tarvik_wx_target(wx::gui "xrc,xml,core,base")
endif()
