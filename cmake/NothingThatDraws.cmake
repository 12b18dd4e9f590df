# mirad_nothing_that_draws(TARGET WHAT)
#
# Stops the configure step when TARGET links a library named Gui or Widgets,
# or when a header or source in the calling folder includes one of Qt's
# drawing headers: what runs without a display must not reach for one, not
# even through a header. WHAT names the target in the message.
function(mirad_nothing_that_draws target what)
    get_target_property(links ${target} LINK_LIBRARIES)
    foreach(library IN LISTS links)
        if(library MATCHES "Gui|Widgets")
            message(FATAL_ERROR "${target} links ${library}: ${what} must not depend on Qt Gui or Widgets")
        endif()
    endforeach()
    file(GLOB sources ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    foreach(source IN LISTS sources)
        file(STRINGS ${source} drawing
             REGEX "#include <(QtGui|QtWidgets|QWidget|QApplication|QGuiApplication|QMessageBox)")
        if(drawing)
            message(FATAL_ERROR "${source} includes a Gui or Widgets header: ${drawing}")
        endif()
    endforeach()
endfunction()
