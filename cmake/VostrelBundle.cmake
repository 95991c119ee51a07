# The shared libraries of the bundle are assembled here, after every area has defined its
# object libraries, so each source is compiled once and lands in exactly one shared object.

# libvostrel_platform.so: the engine, plugins and service adapters, plus the async and
# reactive layers (one copy of the microtask queue per process).
if(VOSTREL_GUI AND TARGET vostrel_engine)
  add_library(vostrel_platform SHARED)
  foreach(part vostrel_async vostrel_reactive vostrel_reactive_gtk vostrel_animation vostrel_animation_gtk vostrel_drawing vostrel_engine vostrel_tray_menu vostrel_plugins vostrel_services vostrel_http)
    if(TARGET ${part})
      target_link_libraries(vostrel_platform PUBLIC ${part})
    endif()
  endforeach()
  target_link_libraries(vostrel_platform PRIVATE vostrel::options)
endif()

# Assets are copied beside the executable as the runner and the project object expect.
if(VOSTREL_GUI)
  add_custom_target(vostrel_assets ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VOSTREL_BUNDLE_DIR}/data/vostrel_assets
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/assets
            ${VOSTREL_BUNDLE_DIR}/data/vostrel_assets/assets
    COMMENT "Copying assets into the bundle")
endif()
