# The skin folder gui/KavriCameraRes_en/ as the windows load it at run time: XML and PNG files
# are copied, every SVG drawing is rendered to a PNG of the same name (rsvg-convert, at the
# drawing's own size). The result is ${KC_SKIN_OUTPUT_DIR}, beside the KavriCamera executable;
# target kc_skins builds it. Another executable that needs the skins beside it links its own
# "gui" folder to ${KC_SKIN_OUTPUT_DIR}/.. (kc_link_skins).
find_program(RSVG_CONVERT rsvg-convert REQUIRED)

set(KC_SKIN_SOURCE_DIR ${PROJECT_SOURCE_DIR}/gui/KavriCameraRes_en)
set(KC_APP_OUTPUT_DIR ${PROJECT_BINARY_DIR}/app)
set(KC_SKIN_OUTPUT_DIR ${KC_APP_OUTPUT_DIR}/gui/KavriCameraRes_en)

file(GLOB_RECURSE _kc_skin_files CONFIGURE_DEPENDS RELATIVE ${KC_SKIN_SOURCE_DIR} ${KC_SKIN_SOURCE_DIR}/*)
set(_kc_skin_outputs)
foreach(rel ${_kc_skin_files})
  get_filename_component(_dir ${rel} DIRECTORY)
  get_filename_component(_ext ${rel} LAST_EXT)
  string(TOLOWER "${_ext}" _ext)
  if(_ext STREQUAL ".svg")
    get_filename_component(_stem ${rel} NAME_WLE)
    if(_dir)
      set(_out ${KC_SKIN_OUTPUT_DIR}/${_dir}/${_stem}.png)
    else()
      set(_out ${KC_SKIN_OUTPUT_DIR}/${_stem}.png)
    endif()
    get_filename_component(_outdir ${_out} DIRECTORY)
    add_custom_command(OUTPUT ${_out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_outdir}
      COMMAND ${RSVG_CONVERT} -o ${_out} ${KC_SKIN_SOURCE_DIR}/${rel}
      DEPENDS ${KC_SKIN_SOURCE_DIR}/${rel}
      COMMENT "Skin image ${rel}"
      VERBATIM)
  else()
    set(_out ${KC_SKIN_OUTPUT_DIR}/${rel})
    add_custom_command(OUTPUT ${_out}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KC_SKIN_SOURCE_DIR}/${rel} ${_out}
      DEPENDS ${KC_SKIN_SOURCE_DIR}/${rel}
      VERBATIM)
  endif()
  list(APPEND _kc_skin_outputs ${_out})
endforeach()
add_custom_target(kc_skins ALL DEPENDS ${_kc_skin_outputs})

# kc_link_skins(TARGET): a "gui" link beside the target's executable to the built skin folder.
function(kc_link_skins target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${KC_APP_OUTPUT_DIR}/gui $<TARGET_FILE_DIR:${target}>/gui
    VERBATIM)
  add_dependencies(${target} kc_skins)
endfunction()
