# Lays out the plugins folder: links to the system's programs and the magick wrapper.
file(MAKE_DIRECTORY ${OUT}/ffmpeg ${OUT}/book ${OUT}/poppler ${OUT}/qpdf ${OUT}/exiftool ${OUT}/svg)
foreach(entry ffmpeg/ffmpeg ffmpeg/ffprobe book/ebook-convert book/ebook-meta
              poppler/pdfinfo poppler/pdftoppm qpdf/qpdf exiftool/exiftool
              svg/rsvg-convert)
  get_filename_component(prog ${entry} NAME)
  find_program(found_${prog} ${prog} PATHS /usr/bin /usr/local/bin NO_CACHE)
  if(found_${prog})
    file(REMOVE ${OUT}/${entry})
    file(CREATE_LINK ${found_${prog}} ${OUT}/${entry} SYMBOLIC)
  else()
    message(WARNING "plugins: ${prog} not found")
  endif()
endforeach()
file(COPY ${SRC}/magick DESTINATION ${OUT}
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
