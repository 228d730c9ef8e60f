# The width index of long lines: QtCore, and ICU for bidi levels.
add_library(listar_edit_width STATIC
    ${CMAKE_CURRENT_LIST_DIR}/TextUnits.h
    ${CMAKE_CURRENT_LIST_DIR}/TextUnits.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TChunkMeasurer.h
    ${CMAKE_CURRENT_LIST_DIR}/TLineText.h
    ${CMAKE_CURRENT_LIST_DIR}/TChunkTree.h
    ${CMAKE_CURRENT_LIST_DIR}/TChunkTree.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TAdvanceCache.h
    ${CMAKE_CURRENT_LIST_DIR}/TAdvanceCache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TChunkCuts.h
    ${CMAKE_CURRENT_LIST_DIR}/TChunkCuts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TBidiOrder.h
    ${CMAKE_CURRENT_LIST_DIR}/TBidiOrder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TWidthIndex.h
    ${CMAKE_CURRENT_LIST_DIR}/TWidthIndex.cpp
)
target_include_directories(listar_edit_width PUBLIC ${CMAKE_SOURCE_DIR})
# ICU's bidi algorithm, which Qt itself links: the levels of a right-to-left run longer than one layout.
find_package(ICU 72 REQUIRED COMPONENTS uc)
target_link_libraries(listar_edit_width PUBLIC Qt6::Core PRIVATE ICU::uc)
listar_warnings(listar_edit_width)
