# Puts the bundle together afresh (cmake -P, from the target `bundle` of cmake/Bundle.cmake):
# BUNDLE the bundle's folder, PLIST its Info.plist, ICON its icon.icns, PROGRAMS the programs for
# Contents/MacOS, STAMP the file that says it is done. Whatever an earlier bundle held is gone,
# so the bundle holds exactly these files.

file(REMOVE_RECURSE "${BUNDLE}")
file(MAKE_DIRECTORY "${BUNDLE}/Contents/MacOS" "${BUNDLE}/Contents/Resources")
file(COPY_FILE "${PLIST}" "${BUNDLE}/Contents/Info.plist")
file(COPY_FILE "${ICON}" "${BUNDLE}/Contents/Resources/icon.icns")
foreach(program IN LISTS PROGRAMS)
  get_filename_component(name "${program}" NAME)
  file(COPY "${program}" DESTINATION "${BUNDLE}/Contents/MacOS"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                        WORLD_EXECUTE)
endforeach()
file(TOUCH "${STAMP}")
