# cmake -DFILES=a;b -DOUT=SHA256SUMS -P WriteChecksums.cmake
# Writes the lines of `sha256sum` for FILES, by their names alone, so that
# `sha256sum -c SHA256SUMS` checks them in the folder where they lie.
set(lines "")
foreach(file IN LISTS FILES)
  file(SHA256 ${file} hash)
  get_filename_component(name ${file} NAME)
  string(APPEND lines "${hash}  ${name}\n")
endforeach()
file(WRITE ${OUT}.tmp "${lines}")
file(RENAME ${OUT}.tmp ${OUT})
