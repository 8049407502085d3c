# What both Windows programs carry in their resources: the application manifest, the version, and
# the program's icon, made from ui/emldatefix.svg at build time (rsvg-convert draws each size,
# icotool puts them in one .ico).
find_program(EMLDATEFIX_RSVG_CONVERT rsvg-convert)
find_program(EMLDATEFIX_ICOTOOL icotool)
if(NOT EMLDATEFIX_RSVG_CONVERT OR NOT EMLDATEFIX_ICOTOOL)
  message(FATAL_ERROR "The Windows programs' icon needs rsvg-convert (librsvg2-bin) and icotool "
                      "(icoutils): scripts/deps windows installs them.")
endif()

set(EMLDATEFIX_ICON_DIR ${CMAKE_BINARY_DIR}/icon)
set(EMLDATEFIX_ICO ${EMLDATEFIX_ICON_DIR}/emldatefix.ico)
set(icon_svg ${PROJECT_SOURCE_DIR}/ui/emldatefix.svg)
set(icon_commands)
set(icon_pngs)
foreach(size 16 24 32 48 64 256)
  list(APPEND icon_commands COMMAND ${EMLDATEFIX_RSVG_CONVERT} -w ${size} -h ${size}
       -o ${EMLDATEFIX_ICON_DIR}/${size}.png ${icon_svg})
  # The largest size is kept as PNG inside the .ico, as Windows expects of 256 pixels.
  if(size EQUAL 256)
    list(APPEND icon_pngs --raw=${EMLDATEFIX_ICON_DIR}/${size}.png)
  else()
    list(APPEND icon_pngs ${EMLDATEFIX_ICON_DIR}/${size}.png)
  endif()
endforeach()
add_custom_command(
  OUTPUT ${EMLDATEFIX_ICO}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${EMLDATEFIX_ICON_DIR}
  ${icon_commands}
  COMMAND ${EMLDATEFIX_ICOTOOL} --create -o ${EMLDATEFIX_ICO} ${icon_pngs}
  DEPENDS ${icon_svg}
  COMMENT "Making emldatefix.ico from emldatefix.svg"
  VERBATIM)
add_custom_target(emldatefix_windows_icon DEPENDS ${EMLDATEFIX_ICO})

# Adds the resource script `rc` to `target`. The script includes version.rc and refers to
# "emldatefix.manifest" and "emldatefix.ico", found through the include path.
function(emldatefix_add_windows_resources target rc)
  target_sources(${target} PRIVATE ${rc})
  target_compile_definitions(${target} PRIVATE
    EMLDATEFIX_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
    EMLDATEFIX_VERSION_MINOR=${PROJECT_VERSION_MINOR}
    EMLDATEFIX_VERSION_PATCH=${PROJECT_VERSION_PATCH}
  )
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}
                                               ${EMLDATEFIX_ICON_DIR})
  add_dependencies(${target} emldatefix_windows_icon)
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${EMLDATEFIX_ICO}
               ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/version.rc
               ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/emldatefix.manifest)
endfunction()
